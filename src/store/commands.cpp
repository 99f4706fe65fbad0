// The local store's commands: the storage check, the first-start bootstrap,
// the spaces and the local profile.
#include <optional>
#include <string>

#include "core/db_error.h"
#include "core/json.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "store/profile.h"
#include "store/storage_check.h"
#include "store/workspaces.h"

namespace norvo {

// Each command works in two steps. The handler takes the arguments and the state out of the Call,
// then returns a body that does the database work. The body captures them by value, so it doesn't
// depend on the Call after the handler has returned.
void register_store_commands(CommandRegistry& r, const CommandEnv&) {
  r.async("check_local_storage", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [state] {
      // There are three outcomes: an empty result rejects the command, while true and false are
      // both normal answers, sent as the JSON texts "true" and "false".
      std::optional<bool> ok = db::check_local_storage(*state);
      if (!ok) throw TextRejection(std::string(db::kStorageUnavailable));
      return std::string(*ok ? "true" : "false");
    };
  }, [](const std::string& cause) {
    // The cause goes to the log only; the caller gets the same fixed text as for an empty check
    // result.
    write_log(LogLevel::Erro, "[Norvo Storage] Falha ao verificar armazenamento local: " +
                                  DbError(DbError::TaskJoinError{cause}).display());
    throw TextRejection(std::string(db::kStorageUnavailable));
  });

  r.async("db_bootstrap_local", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [state] {
      // bootstrap_local begins its own transaction, so none may be open on this connection when it
      // is called.
      return state->with_conn([](sqlite3* conn) {
        return json::write(db::bootstrap_local(conn).to_json());
      });
    };
  });

  r.async("db_list_workspaces", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [state] {
      return state->with_conn([](sqlite3* conn) {
        return json::write(list_json(db::list_workspaces(conn)));
      });
    };
  });

  r.async("db_rename_workspace", [](const Call& c) -> Body {
    auto workspace_id = c.arg<std::string>("workspaceId");
    auto payload = c.arg<db::CreateWorkspacePayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [state, workspace_id, payload] {
      // Capturing by reference works because the enclosing body owns workspace_id and payload
      // while with_conn runs.
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::rename_workspace(conn, workspace_id, payload.name).to_json());
      });
    };
  });

  r.async("db_delete_workspace", [](const Call& c) -> Body {
    auto workspace_id = c.arg<std::string>("workspaceId");
    auto confirm = c.arg<std::string>("confirmName");
    auto state = c.state<db::DbState>("state");
    return [state, workspace_id, confirm] {
      // Fetched before with_conn, so the callback uses only the connection and values already at
      // hand.
      const std::filesystem::path backups = state->backups_dir();
      return state->with_conn([&](sqlite3* conn) {
        db::delete_workspace(conn, workspace_id, confirm, backups);
        // The deletion has no value to give back, so the answer is the JSON text null, in the same
        // string form as the other commands.
        return std::string("null");
      });
    };
  });

  r.async("profile_get", [](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [state] {
      return state->with_conn([](sqlite3* conn) { return json::write(db::profile_read(conn).to_json()); });
    };
  });

  r.async("profile_complete_welcome", [](const Call& c) -> Body {
    auto payload = c.arg<db::CompleteWelcomePayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [state, payload] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::complete_welcome(conn, payload.display_name).to_json());
      });
    };
  });
}

}  // namespace norvo
