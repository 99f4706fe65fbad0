// Every sharing command of the page is registered here: invitations and
// joining, members, roles, leaving and the editor switches; then the
// calendar shares, and what concerns the account rather than one space
// (handing the account key to a new computer, the organizations). Each that
// waits on the server runs on the pool for outside calls (its table row
// says so).
#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/organizations.h"
#include "dispatch/commands.h"
#include "platform/shell_services.h"
#include "sharing/calendar_share_commands.h"
#include "sharing/calendar_share_round.h"
#include "sharing/device_approval.h"
#include "sharing/invitations.h"
#include "sharing/members.h"
#include "sharing/organizations_join.h"
#include "store/mod.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/server_sharing.h"
#include "sync/sync_engine.h"

namespace norvo {

// The page's commands of calendar shares; the ones that ask the server run
// on the pool for outside calls (their table rows say so).
static void register_calendar_share_commands(CommandRegistry& r, const CommandEnv& env) {
  sharing::install_calendar_share_round();
  // The handlers copy this pointer, not the clock itself, and run after this function has
  // returned, so the environment's Clock has to outlive the registered commands.
  Clock* clock = env.clock;

  // Works in two steps, the pattern of the commands here: the outer function takes the arguments
  // and the shared state out of the Call, and the body it returns carries its own copies of them.
  // The body is run afterwards, so it must not refer back to the Call; the capture by value keeps
  // it that way.
  r.async("sync_share_calendar", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto target = c.arg<std::string>("target");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // Stands ahead of the sharing work, so a signed-out user gets this check's error before the
      // command has sent or written anything.
      sync::require_sync_signed_in(*engine);
      return json::write(sharing::sync_share_calendar(*engine, *db, workspace, target, *clock).to_json());
    };
  });

  r.async("sync_calendar_shares", [clock](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(sharing::sync_calendar_shares(*engine, *db, *clock).to_json());
    };
  });

  r.async("sync_stop_calendar_share", [clock](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto remove_events = c.arg<bool>("removeEvents");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::sync_stop_calendar_share(*engine, *db, share, remove_events, *clock);
      // A body answers with JSON text. A command that has nothing to report therefore says null,
      // since an empty string would not parse as JSON.
      return std::string("null");
    };
  });

  r.async("sync_accept_calendar_share", [clock](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto workspace = c.arg<std::string>("workspaceId");
    auto calendar = c.arg<std::string>("calendarId");
    // May be absent. The empty optional is handed on as it is, so the choice of a color in that
    // case belongs to sync_accept_calendar_share and not to this handler.
    auto color = c.arg<std::optional<std::string>>("color");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(
          sharing::sync_accept_calendar_share(*engine, *db, share, workspace, calendar, color, *clock).to_json());
    };
  });

  // Needs neither the database nor the clock, unlike accepting: the refusal goes through the
  // engine with the share's id alone.
  r.async("sync_decline_calendar_share", [](const Call& c) -> Body {
    auto share = c.arg<std::string>("shareId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::sync_decline_calendar_share(*engine, share);
      return std::string("null");
    };
  });

  // Works on this computer's database and nothing else, so it has no sign-in check and also
  // answers while signed out.
  r.async("db_set_received_calendar_color", [](const Call& c) -> Body {
    auto subscription = c.arg<std::string>("subscriptionId");
    auto color = c.arg<std::optional<std::string>>("color");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // The connection is lent for the length of the callback, so the JSON is written inside it
      // and just the finished text comes out. Capturing by reference is enough here because
      // with_conn gives back the callback's result, which means the callback has ended by then.
      return db->with_conn([&](sqlite3* conn) {
        return json::write(sharing::set_received_calendar_color(conn, subscription, color).to_json());
      });
    };
  });
}

namespace {

account::AccountClient& client_of(const SyncEngine& engine) {
  // An engine without a client is reported as not signed in rather than dereferenced. The caller
  // gets a reference to the client the engine holds, so it uses it at once and does not keep it.
  if (!engine.account_client()) throw account::not_signed_in();
  return *engine.account_client();
}

void tell_page(const std::string& event, const std::string& payload) {
  // Without a window service the event is dropped silently. The command that raised it still gives
  // its answer, so an event can only be a hint to reload and not the sole carrier of a result.
  if (auto* windows = platform_services().windows) windows->emit_all(event, payload);
}

}  // namespace

// The sharing commands that concern the account rather than one space:
// handing the account key to a new computer and listing, joining or
// leaving organizations. All wait on the server, on the pool for outside calls.
static void register_sharing_account_commands(CommandRegistry& r, const CommandEnv& env) {
  // Captured as a bare pointer by the organization commands below, with the same demand on the
  // clock's lifetime as for the calendar shares.
  const Clock* clock = env.clock;

  r.async("sync_request_approval", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(sharing::sync_request_approval(*engine).to_json());
    };
  });

  // Has no sign-in check of its own: with no request waiting, sync_check_approval answers "NONE"
  // before it asks for a client, so the page can poll this at any time without getting an error
  // for it.
  r.async("sync_check_approval", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      const std::string status = sharing::sync_check_approval(*engine);
      // By the time "APPROVED" comes back, the account key has been stored and is held by the
      // engine, so a page that reloads on this event finds it ready. If opening or storing the key
      // fails, the call throws and no event goes out.
      if (status == "APPROVED") tell_page("sync://changed", "null");
      // The bare status has to become a JSON string: APPROVED is written with its quotes, as
      // "APPROVED".
      return json::write(json::Value(status));
    };
  });

  // The sign-in check is left out on purpose of the result: sync_pending_approvals gives an empty
  // list when there is no stored session or the key state is not "READY", so the page sees nothing
  // to approve instead of an error.
  r.async("sync_pending_approvals", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(list_json(sharing::sync_pending_approvals(*engine))); };
  });

  r.async("sync_approve_device", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("approvalId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::sync_approve_device(*engine, id);
      return std::string("null");
    };
  });

  // Asks less of this computer than approving does: the account key is not needed, so a signed-in
  // computer that lacks it can still decline.
  r.async("sync_decline_device", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("approvalId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::sync_decline_device(*engine, id);
      return std::string("null");
    };
  });

  // The client is looked up inside the body, when the command runs, and not when it is registered
  // or called; a sign-out in between is then noticed by client_of.
  r.async("sync_redeem_code", [clock](const Call& c) -> Body {
    auto code = c.arg<std::string>("code");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(sharing::sync_redeem_code(client_of(*engine), *db, code, *clock)));
    };
  });

  r.async("sync_leave_organization", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("organizationId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(sharing::sync_leave_organization(client_of(*engine), *db, id, *clock)));
    };
  });

  r.async("sync_organizations", [clock](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(account::fetch_account_organizations(client_of(*engine), *db, *clock)));
    };
  });
}

namespace {

// The JSON text for a command that succeeded with nothing to tell; failures travel as exceptions
// and do not come through here.
std::string null_answer() { return "null"; }

}  // namespace

// Registers the calendar shares first, then the commands of one space, and the account's commands
// last. The names are what the page calls, so renaming one here breaks its callers.
void register_sharing_commands(CommandRegistry& r, const CommandEnv& env) {
  register_calendar_share_commands(r, env);
  // send_space_invite checks that the space id is a version 4 UUID before it sends anything, and
  // trims white space around the target, so " ana " goes out as "ana". The role is sent as the
  // page gave it.
  r.async("sync_invite", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto target = c.arg<std::string>("target");
    auto role = c.arg<std::string>("role");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::send_space_invite(*engine->account_client(), space, target, role);
      return null_answer();
    };
  });

  r.async("sync_workspace_invites", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(sync::list_space_invites(*engine, space)));
    };
  });

  r.async("sync_cancel_invite", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sync::cancel_invite_remote(*engine, space, invite);
      return null_answer();
    };
  });

  r.async("sync_received_invites", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(sync::fetch_received_invites(*engine)));
    };
  });

  // A null answer means that the server accepted and the engine was told to run, not that the
  // space is already here. accept_invite needs the database because it writes a joining record
  // before asking the server: a refusal takes that record back and restores the ones it replaced,
  // while a lost answer leaves it for the passes to finish.
  r.async("sync_accept_invite", [](const Call& c) -> Body {
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::accept_invite(*engine, *db, invite);
      return null_answer();
    };
  });

  // No joining record is involved, so the database is not passed and there is nothing local to
  // undo if the call fails.
  r.async("sync_decline_invite", [](const Call& c) -> Body {
    auto invite = c.arg<std::string>("inviteId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::decline_invite(*engine, invite);
      return null_answer();
    };
  });

  r.async("sync_joining_spaces", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(list_json(sync::read_joining_spaces(*engine, *db))); };
  });

  // Forgetting is done by marking the space as joined, the same end a joining record would
  // otherwise reach. It has no sign-in check.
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
    return [=] {
      sync::require_sync_signed_in(*engine);
      return json::write(list_json(sync::fetch_space_members(*engine, space)));
    };
  });

  r.async("sync_set_role", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto account = c.arg<std::string>("accountId");
    auto role = c.arg<std::string>("role");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::set_member_role_remote(*engine, space, account, role);
      return null_answer();
    };
  });

  // Takes the database along, which changing a role does not: the removal is joined with a
  // rotation and so reaches beyond the one request to the server.
  r.async("sync_remove_member", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto account = c.arg<std::string>("accountId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sync::remove_member_with_rotation(*engine, *db, space, account);
      return null_answer();
    };
  });

  r.async("sync_leave", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      sharing::leave_space_remote(*engine, *db, space);
      return null_answer();
    };
  });

  // Reads the switches from the local database alone, so it answers without a session and shows
  // what this computer last kept.
  r.async("sync_get_space_permissions", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sharing::space_permissions(*db, space).to_json()); };
  });

  r.async("sync_set_space_permissions", [](const Call& c) -> Body {
    // Filled while the Call is at hand and then copied into the body. The three switches travel as
    // one set, so the page sends all of them even when it changes one.
    db::EditorPermissions p;
    auto space = c.arg<std::string>("workspaceId");
    p.editors_add_events = c.arg<bool>("editorsAddEvents");
    p.editors_events = c.arg<bool>("editorsEvents");
    p.editors_polls = c.arg<bool>("editorsPolls");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::require_sync_signed_in(*engine);
      // The page gets the permissions that put_space_permissions answers with, not an echo of what
      // it sent, and should show those.
      return json::write(sync::put_space_permissions(*engine, *db, space, p).to_json());
    };
  });
  register_sharing_account_commands(r, env);
}

}  // namespace norvo
