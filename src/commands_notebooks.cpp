// The notebook and tag commands. Identifier arguments are checked before
// the job takes the lock; the payload readers have already refused bad
// names, colours and id lists while the arguments were decoded.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "core/ids.h"
#include "core/json.h"
#include "db/mod.h"
#include "db/notebook_tag_records.h"
#include "db/notebooks.h"
#include "db/tags.h"

namespace norvo {

namespace {

// Checks the ids, then runs `job` with the connection under the lock and
// writes its record.
template <class Job>
Body on_connection(std::shared_ptr<db::DbState> state, std::vector<std::string> ids, Job job) {
  // The Body owns everything it needs: the shared pointer keeps the DbState alive until the job is
  // done, and the ids and the job are moved in. The lambda is not mutable, so `job` must be
  // callable as const.
  return [state = std::move(state), ids = std::move(ids), job = std::move(job)] {
    // The parsed value is dropped, as the call is made for its refusal of a malformed id. Ids are
    // checked in the order given, so with {ws, nb} a bad space id is reported before a bad
    // notebook id. An empty list goes straight to the lock.
    for (const std::string& id : ids) parse_uuid_v4(id);
    // The job must return JSON that json::write takes, not a record; that is why the jobs below
    // end in to_json() or list_json().
    return state->with_conn([&](sqlite3* conn) { return json::write(job(conn)); });
  };
}

template <class Reader>
auto payload(const Call& c, Reader reader) {
  // The db readers used here take a json::Node while c.arg hands out a json::Value, so this wraps
  // one in the other. The result has the reader's own return type, and decoding happens at once,
  // before on_connection builds the Body.
  return c.arg("payload", [&](const json::Value& v) { return reader(json::Node(v)); });
}

}  // namespace

void register_notebook_commands(CommandRegistry& r, const CommandEnv&) {
  r.async("db_list_notebooks", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    // The id is copied twice on purpose: once into the list that is checked, once into the job
    // that uses it. An id added to a job must be added to the list as well, since on_connection
    // does not look inside the job.
    return on_connection(c.state<db::DbState>("state"), {ws},
                         [ws](sqlite3* conn) { return list_json(db::list_notebooks(conn, ws)); });
  });

  r.async("db_get_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto nb = c.arg<std::string>("notebookId");
    return on_connection(c.state<db::DbState>("state"), {ws, nb},
                         [ws, nb](sqlite3* conn) { return db::load_notebook(conn, ws, nb).to_json(); });
  });

  r.async("db_create_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto p = payload(c, db::read_create_notebook_payload);
    // Just the space id is listed, as the new notebook has no id yet. The payload is captured
    // whole, though the job uses its name alone.
    return on_connection(c.state<db::DbState>("state"), {ws}, [ws, p](sqlite3* conn) {
      return db::create_notebook(conn, ws, p.name).to_json();
    });
  });

  r.async("db_rename_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto nb = c.arg<std::string>("notebookId");
    auto p = payload(c, db::read_rename_notebook_payload);
    return on_connection(c.state<db::DbState>("state"), {ws, nb}, [ws, nb, p](sqlite3* conn) {
      return db::rename_notebook(conn, ws, nb, p.name).to_json();
    });
  });

  r.async("db_claim_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto nb = c.arg<std::string>("notebookId");
    return on_connection(c.state<db::DbState>("state"), {ws, nb},
                         [ws, nb](sqlite3* conn) { return db::claim_notebook(conn, ws, nb).to_json(); });
  });

  r.async("db_reorder_notebooks", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto p = payload(c, db::read_reorder_notebooks_payload);
    // The ids inside the payload are not in this list: they went through the payload reader when
    // the arguments were decoded. The answer is a list of notebooks, built from what
    // db::reorder_notebooks returns.
    return on_connection(c.state<db::DbState>("state"), {ws}, [ws, p](sqlite3* conn) {
      return list_json(db::reorder_notebooks(conn, ws, p.ordered_notebook_ids));
    });
  });

  r.async("db_ensure_notebooks", [](const Call& c) -> Body {
    // Takes no arguments, so the id list is empty and the work covers whatever
    // db::ensure_notebooks finds through the connection, not one chosen space.
    return on_connection(c.state<db::DbState>("state"), {},
                         [](sqlite3* conn) { return db::ensure_notebooks(conn).to_json(); });
  });

  r.async("db_list_workspace_tags", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    return on_connection(c.state<db::DbState>("state"), {ws},
                         [ws](sqlite3* conn) { return list_json(db::list_space_tags(conn, ws)); });
  });

  r.async("db_create_workspace_tag", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto p = payload(c, db::read_create_tag_payload);
    // Here the whole payload goes to the db function, unlike the notebook commands, which pass
    // single fields of theirs. A field added to the tag payload therefore reaches
    // db::create_space_tag without a change here.
    return on_connection(c.state<db::DbState>("state"), {ws}, [ws, p](sqlite3* conn) {
      return db::create_space_tag(conn, ws, p).to_json();
    });
  });

  r.async("db_update_workspace_tag", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto tag = c.arg<std::string>("tagId");
    auto p = payload(c, db::read_update_tag_payload);
    // Both the space and the tag are passed on, so the db function can tell which space the tag is
    // expected in.
    return on_connection(c.state<db::DbState>("state"), {ws, tag}, [ws, tag, p](sqlite3* conn) {
      return db::update_space_tag(conn, ws, tag, p).to_json();
    });
  });

  r.async("db_delete_workspace_tag", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto tag = c.arg<std::string>("tagId");
    return on_connection(c.state<db::DbState>("state"), {ws, tag}, [ws, tag](sqlite3* conn) {
      return db::delete_space_tag(conn, ws, tag).to_json();
    });
  });
}

}  // namespace norvo
