// The note commands: reading, listing, creating and saving notes, the
// note's version history, changes of one block or of a note's metadata,
// search, and moving notes into the trash, out of it and away for good.
// Identifiers are checked before the job; the job holds the database lock
// for the whole operation.

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"
#include "dispatch/commands.h"
#include "notes/block_mutation.h"
#include "notes/note_records.h"
#include "notes/note_search.h"
#include "notes/note_trash.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "notes/version_restore.h"
#include "notes/versions.h"
#include "store/mod.h"

namespace norvo {

namespace {

// The payloads that carry a note's blocks are read straight from the call's text.
db::SaveNotePayloadDto read_save_payload(json::Node v) { return db::read_save_note_payload(v); }
db::CreateNotePayloadDto read_create_payload(json::Node v) { return db::read_create_note_payload(v); }

}  // namespace

// Each command is registered in two stages. The outer lambda takes the arguments out of the call,
// and the closure it returns checks the identifiers and does the database work. That closure
// captures by value, so it owns its strings and needs nothing from the Call once it has been
// handed back.
static void register_note_commands(CommandRegistry& r, const CommandEnv& env) {
  // The pointer is copied out of env, so the lambdas below can capture it by value. The Clock
  // itself must outlive every registered command; the env object need not.
  const Clock* clock = env.clock;

  r.async("db_get_note", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The innermost lambda captures by reference, so it has to run before this job returns.
      // Storing it for later would leave it pointing at the job's own copies of space and note.
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return db::load_note_document_json(conn, space, note);
      });
    };
  });

  r.async("db_list_notes", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::optional<std::string>>("notebookId");
    auto favorite = c.arg<std::optional<bool>>("isFavorite");
    auto trashed = c.arg<std::optional<bool>>("isTrashed");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The parsed result is dropped: the call is made for its check alone, and the text goes on
      // to the query as it was sent.
      parse_uuid_v4(space);
      // A list without a notebook is legal. The check is skipped and the empty optional is passed
      // on, so whatever its absence means is settled in list_notes_json.
      if (notebook) parse_uuid_v4(*notebook);
      return state->with_conn([&](sqlite3* conn) {
        return db::list_notes_json(conn, space, notebook, favorite, trashed);
      });
    };
  });

  r.async("db_list_notes_head", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto notebook = c.arg<std::optional<std::string>>("notebookId");
    auto favorite = c.arg<std::optional<bool>>("isFavorite");
    auto trashed = c.arg<std::optional<bool>>("isTrashed");
    auto limit = c.arg<std::int64_t>("limit");
    auto tag = c.arg<std::optional<std::string>>("tag");
    auto hide = c.arg<std::optional<bool>>("hideTrashedWithNotebook");
    auto state = c.state<db::DbState>("state");
    return [=] {
      parse_uuid_v4(space);
      if (notebook) parse_uuid_v4(*notebook);
      // On the reader: the head is what paints first, and must not queue
      // behind a whole list being read on the main connection.
      return state->with_reader([&](sqlite3* conn) {
        // A call that leaves out hideTrashedWithNotebook gives the same result as one that sends
        // false. The other optional filters stay optional and keep "not given" apart from a value.
        return db::list_notes_head_json(conn, space, notebook, favorite, trashed, limit, tag, hide.value_or(false));
      });
    };
  });

  r.async("db_create_note", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    // The reader runs while the call is being unpacked, not in the job. A title that is too long
    // or a malformed block is therefore refused before any database work is set up.
    auto payload = c.record("payload", read_create_payload);
    auto state = c.state<db::DbState>("state");
    return [=] {
      parse_uuid_v4(space);
      // A payload without notebookId passes here. create_note_in_default_notebook then gets it
      // with notebook_id still empty and has to settle the notebook itself.
      if (payload.notebook_id) parse_uuid_v4(*payload.notebook_id);
      return state->with_conn([&](sqlite3* conn) {
        return db::create_note_in_default_notebook(conn, space, payload, *clock).to_json_text();
      });
    };
  });

  r.async("db_save_note", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto payload = c.record("payload", read_save_payload);
    auto state = c.state<db::DbState>("state");
    // The job owns the payload and gives it away to save_note, which spares a copy of all the
    // blocks. That is why the closure is mutable, and also why it can run only once: a second run
    // would save a payload that has already been moved from.
    return [=, payload = std::move(payload)]() mutable {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return db::save_note(conn, space, note, std::move(payload), *clock).to_json_text();
      });
    };
  });

  r.async("db_list_note_versions", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(list_json(db::list_note_versions(conn, space, note)));
      });
    };
  });

  r.async("db_get_note_version", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto version = c.arg<std::string>("versionId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The version id goes through the same check as the other two, and get_note_version receives
      // all three, so the version is looked up together with its note and space.
      return job_after_ids(*state, {space, note, version}, [&](sqlite3* conn) {
        return json::write(db::get_note_version(conn, space, note, version).to_json());
      });
    };
  });

  r.async("db_restore_note_version", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto payload = c.arg<db::RestoreNoteVersionPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The version to restore comes inside the payload and not as an argument of its own. Its id
      // is picked out here so that it is checked along with the space and the note before
      // restore_note_version sees the payload.
      return job_after_ids(*state, {space, note, payload.version_id}, [&](sqlite3* conn) {
        return db::restore_note_version(conn, space, note, payload, *clock).to_json_text();
      });
    };
  });
}

namespace {

db::MutateBlockPayloadDto read_mutate_payload(json::Node v) { return db::read_mutate_block_payload(v); }

// The commands that take a space and a note and answer the note's metadata.
template <class Operation>
Prepare note_command(Operation operation) {
  // The operation is copied into this lambda and again into each job, where it is called through a
  // const closure. It must therefore be copyable and callable as const, take the connection, space
  // and note in that order, and return something with to_json().
  return [operation](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note},
                           [&](sqlite3* conn) { return json::write(operation(conn, space, note).to_json()); });
    };
  };
}

}  // namespace

// Trash, restore and permanent delete share note_command. The commands that need one more argument
// are written out, because note_command has no place to read one.
static void register_note_change_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("db_mutate_block", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto payload = c.record("payload", read_mutate_payload);
    auto state = c.state<db::DbState>("state");
    // Unlike the job of db_save_note, this one is not mutable: the payload stays const in the
    // closure and is passed to mutate_block without being moved.
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(db::mutate_block(conn, space, note, payload, *clock).to_json());
      });
    };
  });

  r.async("db_search_notes_basic", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto query = c.arg<std::string>("query");
    auto limit = c.arg<std::optional<std::int64_t>>("limit");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // Only the space is an identifier here. The query is free text and goes to search_notes as
      // typed; a missing limit is passed on as an empty optional, so no default is chosen at this
      // level.
      return job_after_ids(*state, {space}, [&](sqlite3* conn) {
        return json::write(db::search_notes(conn, space, query, limit).to_json());
      });
    };
  });

  r.async("db_set_note_visibility", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto visibility = c.arg<std::string>("visibility");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::set_note_visibility(conn, space, note, visibility, *clock).to_json());
      });
    };
  });

  r.async("db_set_note_favorite", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    // The wanted state is sent, not a request to flip it, so repeating the same call asks for the
    // same result.
    auto favorite = c.arg<bool>("isFavorite");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(db::set_note_favorite(conn, space, note, favorite, *clock).to_json());
      });
    };
  });

  r.async("db_set_note_notebook", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto notebook = c.arg<std::optional<std::string>>("notebookId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      parse_uuid_v4(space);
      parse_uuid_v4(note);
      // The notebook is read as an optional so that a call without one gets this message, which
      // tells the user what to do. The test comes after the space and note checks, so a malformed
      // note id is reported first, and before the dereference below, which needs a value.
      if (!notebook) throw validation_error("Toda nota fica num caderno: escolha um caderno.");
      parse_uuid_v4(*notebook);
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::move_note(conn, space, note, notebook, *clock).to_json());
      });
    };
  });

  // By the time this operation runs, note_command has checked both identifiers. The lambda only
  // adds the clock, which note_command does not pass.
  r.async("db_trash_note", note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::trash_note(conn, space, note, *clock);
          }));
  r.async("db_restore_note", note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::restore_note_and_notebook(conn, space, note, *clock);
          }));
  // Like the other two operations, delete_note_forever has to return a record with to_json(),
  // since note_command writes the command's answer from it.
  r.async("db_delete_note_permanent",
          note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::delete_note_forever(conn, space, note, *clock);
          }));
}

// The two groups register different command names, so the order of these calls does not matter.
void register_notes_commands(CommandRegistry& r, const CommandEnv& env) {
  register_note_commands(r, env);
  register_note_change_commands(r, env);
}

}  // namespace norvo
