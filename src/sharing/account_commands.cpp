// The sharing commands that concern the account rather than one space:
// handing the account key to a new computer and joining or leaving
// organizations. All wait on the server, on the pool for outside calls.
#include <memory>
#include <string>

#include "account/account_client.h"
#include "dispatch/commands.h"
#include "platform/shell_services.h"
#include "sharing/device_approval.h"
#include "sharing/organizations_join.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo {

namespace {

// Called inside the command bodies, so a signed-out account is reported when the work runs, not
// when the command is received.
account::AccountClient& client_of(const SyncEngine& engine) {
  if (!engine.account) throw account::not_signed_in();
  return *engine.account;
}

// Without a window service the event is dropped silently. The payload is JSON text already, hence
// "null" as a string.
void tell_page(const std::string& event, const std::string& payload) {
  if (auto* windows = platform_services().windows) windows->emit_all(event, payload);
}

}  // namespace

// Each handler reads its arguments and state from the Call at once and returns a body that
// captures them by value, so the body does not depend on the Call. The clock is captured as a bare
// pointer and must outlive the registered commands.
void register_sharing_account_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("sync_request_approval", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(sharing::sync_request_approval(*engine).to_json()); };
  });

  r.async("sync_check_approval", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      const std::string status = sharing::sync_check_approval(*engine);
      // Pages are told only on approval; any other status just goes back to the caller. Every
      // check that answers APPROVED sends the event again.
      if (status == "APPROVED") tell_page("sync://changed", "null");
      return json::write(json::Value(status));
    };
  });

  r.async("sync_pending_approvals", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(list_json(sharing::sync_pending_approvals(*engine))); };
  });

  r.async("sync_approve_device", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("approvalId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::sync_approve_device(*engine, id);
      // The command has no result to give, so it answers with the JSON text null.
      return std::string("null");
    };
  });

  r.async("sync_decline_device", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("approvalId");
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      sharing::sync_decline_device(*engine, id);
      return std::string("null");
    };
  });

  r.async("sync_redeem_code", [clock](const Call& c) -> Body {
    auto code = c.arg<std::string>("code");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    // The argument, engine and database are fetched beforehand; only the sign-in check and the
    // join itself are left to the body.
    return [=] { return json::write(list_json(sharing::sync_redeem_code(client_of(*engine), *db, code, *clock))); };
  });

  r.async("sync_leave_organization", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("organizationId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    // Answers with the list that the leave call returns, written as JSON in the same way as for
    // sync_redeem_code.
    return [=] {
      return json::write(list_json(sharing::sync_leave_organization(client_of(*engine), *db, id, *clock)));
    };
  });
}

}  // namespace norvo
