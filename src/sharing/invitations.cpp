#include "sharing/invitations.h"

#include "core/db_error.h"
#include "core/ids.h"
#include "core/text.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/server_sharing.h"

namespace norvo::sharing {

void send_space_invite(account::AccountClient& client, std::string_view workspace_id, std::string_view target,
                       std::string_view role) {
  parse_uuid_v4(workspace_id);
  json::Value body = json::Value::object();
  body["target"] = std::string(trim_white_space(target));
  body["role"] = std::string(role);
  client.authorized_call("POST", "/sync/workspaces/" + std::string(workspace_id) + "/invites", body);
}

namespace {

template <class F>
void update_joining(db::DbState& db, F&& change) {
  db::locked(db, [&](sqlite3* c) {
    auto list = sync::load_joining_spaces(c);
    change(list);
    sync::store_joining_spaces(c, list);
  });
}

}  // namespace

void accept_invite(SyncEngine& engine, db::DbState& db, std::string_view invite_id) {
  parse_uuid_v4(invite_id);
  std::optional<sync::ReceivedInviteDto> invite;
  for (auto& r : sync::fetch_received_invites(engine))
    if (r.invite_id == invite_id) invite = std::move(r);
  if (!invite) throw CommandError(CommandErrorCode::ResourceNotFound, "Este convite não existe mais.");
  sync::require_sync_ready(engine);
  const std::string account = sync::require_sync_session(engine);
  // The joining record goes first: when the server accepts but its answer
  // is lost (or this process ends meanwhile), the passes still bring the
  // space, while the invitation no longer shows to be accepted again.
  std::vector<sync::JoiningSpaceDto> replaced;
  update_joining(db, [&](std::vector<sync::JoiningSpaceDto>& list) {
    for (const auto& e : list)
      if (e.workspace_id == invite->workspace_id) replaced.push_back(e);
    std::erase_if(list, [&](const sync::JoiningSpaceDto& e) { return e.workspace_id == invite->workspace_id; });
    list.push_back({invite->workspace_id, invite->inviter_name, account});
  });
  try {
    engine.account_client()->authorized_call("POST", "/sync/invites/" + std::string(invite_id) + "/accept");
  } catch (const CommandError& e) {
    // Only a refusal the server answered says nothing was accepted; with no
    // answer the record stays for the passes.
    const bool answered = e.details && e.details->is_object() && e.details->contains("status");
    if (answered) {
      update_joining(db, [&](std::vector<sync::JoiningSpaceDto>& list) {
        std::erase_if(list, [&](const sync::JoiningSpaceDto& j) {
          return j.workspace_id == invite->workspace_id && j.account_id == account;
        });
        for (const auto& r : replaced) list.push_back(r);
      });
    }
    throw;
  }
  engine.kick();
}

void decline_invite(SyncEngine& engine, std::string_view invite_id) {
  parse_uuid_v4(invite_id);
  engine.account_client()->authorized_call("POST", "/sync/invites/" + std::string(invite_id) + "/decline");
}

}  // namespace norvo::sharing
