// The sharing commands of the page: invitations and joining, members,
// roles, leaving and the editor switches. Each waits on the server, so
// each runs on the pool for outside calls.
#include <string>

#include "dispatch/commands.h"
#include "sharing/invitations.h"
#include "sharing/members.h"
#include "store/mod.h"
#include "sync/joining.h"
#include "sync/server_sharing.h"
#include "sync/sync_engine.h"

namespace norvo {

void register_calendar_share_commands(CommandRegistry& registry, const CommandEnv& env);

namespace {

std::string null_answer() { return "null"; }

}  // namespace

void register_sharing_commands(CommandRegistry& r, const CommandEnv& env) {
  register_calendar_share_commands(r, env);
  r.async("sync_invite", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto target = c.arg<std::string>("target");
    auto role = c.arg<std::string>("role");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::send_space_invite(*engine->account, space, target, role);
      return null_answer();
    };
  });

  r.async("sync_workspace_invites", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(list_json(sync::list_space_invites(*engine, space))); };
  });

  r.async("sync_cancel_invite", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::cancel_invite_remote(*engine, space, invite);
      return null_answer();
    };
  });

  r.async("sync_received_invites", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(list_json(sync::fetch_received_invites(*engine))); };
  });

  r.async("sync_accept_invite", [](const Call& c) -> Body {
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sharing::accept_invite(*engine, *db, invite);
      return null_answer();
    };
  });

  r.async("sync_decline_invite", [](const Call& c) -> Body {
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::decline_invite(*engine, invite);
      return null_answer();
    };
  });

  r.async("sync_joining_spaces", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(list_json(sync::read_joining_spaces(*engine, *db))); };
  });

  r.async("sync_forget_joining", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::mark_space_joined(*engine, *db, space);
      return null_answer();
    };
  });

  r.async("sync_members", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(list_json(sync::fetch_space_members(*engine, space))); };
  });

  r.async("sync_set_role", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto account = c.arg<std::string>("accountId");
    auto role = c.arg<std::string>("role");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::set_member_role_remote(*engine, space, account, role);
      return null_answer();
    };
  });

  r.async("sync_remove_member", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto account = c.arg<std::string>("accountId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::remove_member_with_rotation(*engine, *db, space, account);
      return null_answer();
    };
  });

  r.async("sync_leave", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sharing::leave_space_remote(*engine, *db, space);
      return null_answer();
    };
  });

  r.async("sync_get_space_permissions", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sharing::space_permissions(*db, space).to_json()); };
  });

  r.async("sync_set_space_permissions", [](const Call& c) -> Body {
    db::EditorPermissions p;
    auto space = c.arg<std::string>("workspaceId");
    p.editors_add_events = c.arg<bool>("editorsAddEvents");
    p.editors_events = c.arg<bool>("editorsEvents");
    p.editors_polls = c.arg<bool>("editorsPolls");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sync::put_space_permissions(*engine, *db, space, p).to_json()); };
  });
}

}  // namespace norvo
