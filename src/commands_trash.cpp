// The notebook trash, the space trash and its purge, and the copy of a
// notebook to another space.
#include <string>

#include "commands.h"
#include "core/json.h"
#include "db/mod.h"
#include "db/notebook_copy.h"
#include "db/store_failures.h"

namespace norvo {

void register_trash_commands(CommandRegistry& r, const CommandEnv& env) {
  r.async("db_copy_notebook_to_workspace", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto target = c.arg<std::string>("targetWorkspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return db::on_store(*state, [&](sqlite3* conn) {
        return json::write(
            db::copy_notebook_to_workspace(conn, workspace, notebook, target, *env.clock, *env.random)
                .to_json());
      });
    };
  });
}

}  // namespace norvo
