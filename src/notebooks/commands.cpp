// The notebook and tag commands, the notebook trash, the space trash and
// its purge, the copy of a notebook to another space, the note images
// (adding one, reading it back, saving it to a file the user picks), and
// the creation of a space, which comes with its first notebook. Identifier
// arguments are checked before the job takes the lock; the payload readers
// have already refused bad names, colours and id lists while the arguments
// were decoded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "notebooks/assets.h"
#include "notebooks/notebook_copy.h"
#include "notebooks/notebook_tag_records.h"
#include "notebooks/notebook_trash.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notebooks/trash.h"
#include "notes/images_ref.h"
#include "platform/shell_services.h"
#include "store/mod.h"
#include "store/workspaces.h"

namespace norvo {

namespace {

// Checks the ids, then runs `job` with the connection under the lock and
// writes its record.
template <class Job>
Body on_connection(std::shared_ptr<db::DbState> state, std::vector<std::string> ids, Job job) {
  // The handler returns before this job runs, so the job owns everything it needs: the shared
  // pointer keeps the database state alive, and the ids and the inner job are moved in. A
  // malformed id ends the job here, before with_conn is reached. The result is turned into text
  // while the lock is still held.
  return [state = std::move(state), ids = std::move(ids), job = std::move(job)] {
    for (const std::string& id : ids) parse_uuid_v4(id);
    return state->with_conn([&](sqlite3* conn) { return json::write(job(conn)); });
  };
}

// Adapts a reader that takes a json::Node to the argument decoder, which hands over a json::Value.
// It must be called in the handler itself, not in the job it returns, so that a json::DecodeError
// surfaces as a failed argument.
template <class Reader>
auto payload(const Call& c, Reader reader) {
  return c.arg("payload", [&](const json::Value& v) { return reader(json::Node(v)); });
}

}  // namespace

// The environment goes unused because the operations of notebooks.h and tags.h take no clock or
// random source.
static void register_notebook_commands(CommandRegistry& r, const CommandEnv&) {
  // A space comes with its first notebook, so its creation is registered here.
  r.async("db_create_workspace", [](const Call& c) -> Body {
    auto payload = c.arg<db::CreateWorkspacePayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [state, payload] {
      // Both creations share one hold of the lock, so no other job that goes through with_conn can
      // run between the space and its notebook. If the second one throws, the command fails
      // although the space exists; ensure_notebooks later gives such a space its "Meu caderno".
      return state->with_conn([&](sqlite3* conn) {
        db::WorkspaceDto w = db::create_workspace(conn, payload.name);
        // The space stays even when its first notebook fails.
        db::create_notebook(conn, w.id, "Meu caderno");
        // Only the space is answered; the page learns the notebook's id by listing the notebooks.
        return json::write(w.to_json());
      });
    };
  });

  r.async("db_list_notebooks", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    return on_connection(c.state<db::DbState>("state"), {ws},
                         [ws](sqlite3* conn) { return list_json(db::list_notebooks(conn, ws)); });
  });

  r.async("db_get_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto nb = c.arg<std::string>("notebookId");
    // A notebook in the trash is answered too, so finding one here does not mean that it is live.
    return on_connection(c.state<db::DbState>("state"), {ws, nb},
                         [ws, nb](sqlite3* conn) { return db::load_notebook(conn, ws, nb).to_json(); });
  });

  r.async("db_create_notebook", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    // The name is read before the job exists and the space id is checked inside the job. A call
    // with both a blank name and a malformed workspaceId therefore fails on the name.
    auto p = payload(c, db::read_create_notebook_payload);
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
    // Only the space id is passed for checking, since the reader has already dealt with the list.
    // The list must name every live notebook: with live notebooks A, B and C, sending C, A, B
    // gives them positions 0, 1 and 2, while sending C, A is refused.
    return on_connection(c.state<db::DbState>("state"), {ws}, [ws, p](sqlite3* conn) {
      return list_json(db::reorder_notebooks(conn, ws, p.ordered_notebook_ids));
    });
  });

  r.async("db_ensure_notebooks", [](const Call& c) -> Body {
    // The id list is empty because the work covers every space the user created and writes in, not
    // one named by the page.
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
    return on_connection(c.state<db::DbState>("state"), {ws}, [ws, p](sqlite3* conn) {
      return db::create_space_tag(conn, ws, p).to_json();
    });
  });

  r.async("db_update_workspace_tag", [](const Call& c) -> Body {
    auto ws = c.arg<std::string>("workspaceId");
    auto tag = c.arg<std::string>("tagId");
    auto p = payload(c, db::read_update_tag_payload);
    // The payload is handed over whole because its colour has three states: absent keeps the old
    // colour, present but holding nullopt removes it, and a value sets it. Flattening it to a
    // single optional would lose the difference between keeping and removing.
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

namespace {

using NotebookOp = std::int64_t (*)(sqlite3*, std::string_view, std::string_view, const Clock&);

// A command of (workspaceId, notebookId) that answers a count of notes.
void notebook_count_command(CommandRegistry& r, const CommandEnv& env, std::string_view name, NotebookOp op) {
  // The registry keeps this handler after the registering call has returned, so the environment
  // and the function pointer are captured by value; a captured reference could dangle.
  r.async(std::string(name), [env, op](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // Default arguments do not travel through a function pointer, so the clock must be passed
        // here although the declarations make it optional. The count is the whole answer: trashing
        // a notebook with three live notes answers the bare JSON number 3.
        return json::write(json::Value(op(conn, workspace, notebook, *env.clock)));
      });
    };
  });
}

}  // namespace

static void register_trash_commands(CommandRegistry& r, const CommandEnv& env) {
  notebook_count_command(r, env, "db_trash_notebook", &db::trash_notebook);
  notebook_count_command(r, env, "db_restore_notebook", &db::restore_notebook);
  notebook_count_command(r, env, "db_delete_notebook_permanent", &db::delete_notebook_forever);

  // Despite its name this moves the notebook to the trash, with the same operation as
  // db_trash_notebook; only db_delete_notebook_permanent deletes it for good. The note count is
  // dropped and the answer is a success object.
  r.async("db_delete_notebook", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {workspace, notebook}, [&](sqlite3* conn) {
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
        return json::write(list_json(db::list_trashed_notebooks(conn, workspace)));
      });
    };
  });

  r.async("db_empty_trash", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // Success does not promise an empty trash: items the user may not delete are left there,
        // while a storage failure undoes the whole run.
        return json::write(db::empty_space_trash(conn, workspace, *env.clock).to_json());
      });
    };
  });

  r.async("db_purge_expired_trash", [env](const Call& c) -> Body {
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The environment's clock sets the cut-off at 30 × 86,400 = 2,592,000 seconds before now.
        // The queries compare with a strict less-than, so an item trashed exactly at the cut-off
        // stays until a later run.
        return json::write(db::purge_expired_trash(conn, *env.clock).to_json());
      });
    };
  });

  r.async("db_copy_notebook_to_workspace", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::string>("notebookId");
    auto target = c.arg<std::string>("targetWorkspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The source space, the notebook and the target space are all plain strings, so the
        // compiler would not notice a swapped pair; keep this order.
        return json::write(
            db::copy_notebook_to_workspace(conn, workspace, notebook, target, *env.clock, *env.random)
                .to_json());
      });
    };
  });
}

namespace {

// An empty result comes from the dialog and is passed on as a normal outcome. A missing dialog
// service and a dialog that throws both fall through to the end, where the cause goes to the log
// and the user gets one general message.
std::optional<platform::ChosenLocation> ask_where_to_save(const platform::SaveFileRequest& request) {
  std::string cause;
  try {
    if (auto* dialogs = platform_services().dialogs) return dialogs->save_file(request);
    cause = "nenhum diálogo de arquivo nesta execução";
  } catch (const std::exception& e) {
    cause = e.what();
  }
  write_log(LogLevel::Erro, "[Norvo Imagens] Falha no diálogo de salvar: " + cause);
  throw storage_error("Não foi possível abrir o Salvar como.");
}

}  // namespace

static void register_asset_commands(CommandRegistry& r, const CommandEnv& env) {
  r.async("db_add_asset", [env](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto payload = c.arg<db::AddAssetPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The answer is a reference to the image, not its bytes; its file value is what
        // db_get_asset and save_asset_as expect.
        return json::write(db::add_asset(conn, workspace, payload, *env.clock, *env.random).to_json());
      });
    };
  });

  r.async("db_get_asset", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto file = c.arg<std::string>("file");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        const db::StoredAsset asset = db::read_asset(conn, workspace, file);
        json::Ordered o = json::Ordered::object();
        o["mime"] = asset.mime;
        // Raw image bytes cannot stand in a JSON string. Base64 writes 4 characters for every 3
        // bytes, rounded up, so the largest image of 10,485,760 bytes becomes 13,981,016
        // characters.
        o["dataBase64"] = db::encode_base64(asset.bytes);
        return json::write(o);
      });
    };
  });

  r.async("save_asset_as", [](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto file = c.arg<std::string>("file");
    auto suggested = c.arg<std::string>("suggestedName");
    auto state = c.state<db::DbState>("state");
    // Copied into a string because the job must not reach back into the call, which is only
    // borrowed by this handler.
    std::string window(c.window());
    return [=] {
      // The lock is held only while the image is read: the dialog waits for
      // the user without it.
      const db::StoredAsset asset =
          state->with_conn([&](sqlite3* conn) { return db::read_asset(conn, workspace, file); });
      // The extension follows the stored kind, not the suggested name, so the dialog's filter
      // matches the extension that proposed_asset_file_name appends.
      const std::string ext(db::image_extension_for_mime(asset.mime));
      platform::SaveFileRequest request{
          .parent_window = window,
          .title = "Salvar imagem",
          .file_name = db::proposed_asset_file_name(suggested, asset.mime),
          .filters = {{"Imagem", {ext}}},
          .start_folder = std::nullopt,
      };
      const auto chosen = ask_where_to_save(request);
      // No choice is answered as JSON null, which the page can tell from a path because a path
      // arrives in quotes. The explicit std::string keeps one return type for the whole lambda, as
      // its deduction requires.
      if (!chosen) return std::string("null");
      if (!chosen->path) throw validation_error("O local escolhido não é um arquivo do computador.");
      // The returned value is an error, so an empty one means the file was written.
      if (auto err = write_file_atomically(*chosen->path, asset.bytes)) {
        write_log(LogLevel::Erro, "[Norvo Imagens] Falha ao gravar a imagem: " + err->message);
        throw storage_error("Não foi possível salvar a imagem nesse local.");
      }
      // Writing the path as JSON escapes it: C:\a.png is sent as "C:\\a.png".
      return json::write(json::Value(chosen->path->string()));
    };
  });
}

void register_notebooks_commands(CommandRegistry& r, const CommandEnv& env) {
  // The notes area reaches choose_default_notebook and bring_notebook_back only through these
  // hooks, so they have to be in place before any command runs.
  db::install_notebook_hooks();
  register_notebook_commands(r, env);
  register_trash_commands(r, env);
  register_asset_commands(r, env);
}

}  // namespace norvo
