// The notebook trash, the space trash and its purge, and the copy of a
// notebook to another space.
#include <string>

#include "commands.h"
#include "core/json.h"
#include "db/mod.h"
#include "db/notebook_copy.h"
#include "db/notebook_trash.h"
#include "db/trash.h"

namespace norvo {

namespace {

using NotebookOp = std::int64_t (*)(sqlite3*, std::string_view, std::string_view, const Clock&);

// A command of (workspaceId, notebookId) that answers a count of notes.
void notebook_count_command(CommandRegistry& r, const CommandEnv& env, std::string_view name, NotebookOp op) {
  // env is captured by value, because the handler is kept after the reference passed in here may
  // be gone. The copy still holds plain pointers, so the clock must outlive the handler. The name
  // is copied into a string for the registry.
  r.async(std::string(name), [env, op](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The count is answered as a bare JSON number, not as an object. The strings convert to
        // string_view for the length of this call and are owned by the Body.
        return json::write(json::Value(op(conn, workspace, notebook, *env.clock)));
      });
    };
  });
}

}  // namespace

void register_trash_commands(CommandRegistry& r, const CommandEnv& env) {
  notebook_count_command(r, env, "db_trash_notebook", &db::trash_notebook);
  notebook_count_command(r, env, "db_restore_notebook", &db::restore_notebook);
  notebook_count_command(r, env, "db_delete_notebook_permanent", &db::delete_notebook_forever);

  r.async("db_delete_notebook", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {workspace, notebook}, [&](sqlite3* conn) {
        // This runs the same operation as db_trash_notebook, so the notebook goes to the trash and
        // is not removed for good. The two commands differ in their answer: the count of notes is
        // dropped here. If the call throws, the success object is not built.
        db::trash_notebook(conn, workspace, notebook, *env.clock);
        json::Ordered o = json::Ordered::object();
        o["success"] = true;
        return json::write(o);
      });
    };
  });

  r.async("db_list_trashed_notebooks", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // Answers a list of notebooks in one space; reading needs no clock, so env is not
        // captured.
        return json::write(list_json(db::list_trashed_notebooks(conn, workspace)));
      });
    };
  });

  r.async("db_empty_trash", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // Bound to one space, unlike the purge below. The answer is a record and not a bare count.
        return json::write(db::empty_space_trash(conn, workspace, *env.clock).to_json());
      });
    };
  });

  r.async("db_purge_expired_trash", [env](const Call& c) -> Body {
    // No space is asked for: the purge gets the connection and the clock alone, so what counts as
    // expired is judged against the clock handed in through env.
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::purge_expired_trash(conn, *env.clock).to_json());
      });
    };
  });

  r.async("db_copy_notebook_to_workspace", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    // The second space id, where the copy goes. The source comes first in the call below and the
    // target last; the three ids are all strings, so the compiler would not notice a swap.
    auto target = c.arg<std::string>("targetWorkspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The one command here that also takes the random source, so env.random must be set and
        // outlive the handler just as env.clock must.
        return json::write(
            db::copy_notebook_to_workspace(conn, workspace, notebook, target, *env.clock, *env.random)
                .to_json());
      });
    };
  });
}

}  // namespace norvo
