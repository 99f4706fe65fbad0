// The sync commands of the page: setting up sync with a recovery key and
// restoring it on another computer, linking a space, and listing and
// bringing the account's spaces from the server, the sync overview and the
// account's storage, and the notices merges leave. Each runs on the pool:
// most wait on the server and the keyring.
#include <memory>
#include <string>
#include <vector>

#include "dispatch/commands.h"
#include "platform/shell_services.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/sync_notices.h"
#include "sync/spaces/sync_overview.h"

namespace norvo {

namespace {

// The windows service is looked up at each event, not when the emitter is made, so an emitter
// handed to a long task uses whatever service exists at that moment. With no windows service the
// event is dropped without an error, and the sync work that sent it goes on.
sync::SyncEmit page_emitter() {
  return [](const std::string& event, const std::string& payload) {
    if (auto* windows = platform_services().windows) windows->emit_all(event, payload);
  };
}

}  // namespace

// Every command is built in two stages: the outer function reads the arguments and the engine or
// database out of the call, and the body it returns does the work. Bodies capture by value,
// because the call is only a reference and they must not depend on it. A body returns JSON text,
// so a command without a result answers the text null.
void register_sync_commands(CommandRegistry& r, const CommandEnv&) {
  // The one command here registered with sync instead of async: its body just kicks the engine and
  // hands back no outcome of the pass.
  r.sync("sync_kick", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      engine->kick();
      return std::string("null");
    };
  });

  r.async("sync_begin_setup", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] { return json::write(sync::sync_begin_setup(*engine).to_json()); };
  });

  r.async(
      "sync_save_recovery_file",
      [](const Call& c) -> Body {
        auto engine = c.state<SyncEngine>("engine");
        // Copied into a string of its own, so the body owns the window's name when it opens the
        // dialog.
        std::string window(c.window());
        return [=] {
          return json::write(json::Value(sync::sync_save_recovery_file(*engine, platform_services().dialogs, window)));
        };
      },
      [](const std::string&) {
        // The text passed in is ignored: the page gets this one fixed message whatever it said.
        throw CommandError(CommandErrorCode::StorageError, "Não foi possível abrir o diálogo.");
      });

  r.async("sync_finish_setup", [](const Call& c) -> Body {
    auto answers = c.arg<std::vector<std::string>>("answers");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::sync_finish_setup(*engine, *db, answers);
      return std::string("null");
    };
  });

  r.async("sync_restore_with_recovery", [](const Call& c) -> Body {
    auto key = c.arg<std::string>("recoveryKey");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::sync_restore_with_recovery(*engine, *db, key);
      return std::string("null");
    };
  });

  r.async("sync_recovery_still_kept", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("db");
    return [=] {
      sync::mark_recovery_checked(*db);
      return std::string("null");
    };
  });

  r.async("sync_link_workspace", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] {
      // The emitter lets linking send events to the page while the body is still running; the
      // answer itself carries nothing.
      sync::sync_link_workspace(*engine, *db, id, page_emitter());
      return std::string("null");
    };
  });

  r.async("sync_remote_workspaces", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(list_json(sync::sync_remote_workspaces(*engine, *db))); };
  });

  r.async("sync_overview", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(sync::sync_overview(*engine, *db).to_json()); };
  });

  r.async("sync_usage", [](const Call& c) -> Body {
    auto engine = c.state<SyncEngine>("engine");
    return [=] {
      const auto usage = sync::sync_usage(*engine);
      // Usage may be absent, so the page must accept null here as well as an object.
      return usage ? json::write(usage->to_json()) : std::string("null");
    };
  });

  r.async("sync_notices", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(list_json(sync::sync_notices(*db))); };
  });

  r.async("sync_dismiss_notices", [](const Call& c) -> Body {
    auto ids = c.arg<std::vector<std::string>>("ids");
    auto db = c.state<db::DbState>("db");
    return [=] { return json::write(json::Value(sync::sync_dismiss_notices(*db, ids))); };
  });

  r.async("sync_bring_workspace", [](const Call& c) -> Body {
    auto id = c.arg<std::string>("workspaceId");
    auto engine = c.state<SyncEngine>("engine");
    auto db = c.state<db::DbState>("db");
    // Unlike linking, bringing a space has a result of its own, which goes back as the answer
    // besides the events sent through the emitter.
    return [=] { return json::write(json::Value(sync::sync_bring_workspace(*engine, *db, id, page_emitter()))); };
  });
}

}  // namespace norvo
