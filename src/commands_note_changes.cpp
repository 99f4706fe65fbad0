// The note commands that change one block or a note's metadata, search the
// notes of a space, and move notes into the trash, out of it and away for
// good. Identifiers are checked before the job; the job holds the database
// lock for the whole operation.
#include <cstdint>
#include <optional>
#include <string>

#include "commands.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"
#include "db/block_mutation.h"
#include "db/mod.h"
#include "db/note_records.h"
#include "db/note_search.h"
#include "db/note_trash.h"
#include "db/note_visibility.h"

namespace norvo {

namespace {

// Handed to c.arg as the reader of "payload", so a payload that does not decode fails together
// with the other arguments, before there is a job to run.
db::MutateBlockPayloadDto read_mutate_payload(const json::Value& v) { return db::read_mutate_block_payload(v); }

// The commands that take a space and a note and answer the note's metadata.
template <class Operation>
Prepare note_command(Operation operation) {
  // The operation is copied into the handler and copied again into each Body, so a Body holds its
  // own values and does not refer back to the Call. The operation is called as (conn, space, note)
  // inside the database job and must return a record that has to_json().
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

void register_note_change_commands(CommandRegistry& r, const CommandEnv& env) {
  // The pointer is copied out of env because the handlers are kept after this function returns,
  // when a captured reference to env could dangle. The clock is not owned here and must outlive
  // the handlers.
  const Clock* clock = env.clock;

  r.async("db_mutate_block", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto payload = c.arg("payload", read_mutate_payload);
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(db::mutate_block(conn, space, note, payload, *clock).to_json());
      });
    };
  });

  r.async("db_search_notes_basic", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto query = c.arg<std::string>("query");
    // An absent limit stays empty all the way into db::search_notes, which decides what that
    // means. The query is free text, so the space is the one value that goes through the id check.
    auto limit = c.arg<std::optional<std::int64_t>>("limit");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space}, [&](sqlite3* conn) {
        return json::write(db::search_notes(conn, space, query, limit).to_json());
      });
    };
  });

  r.async("db_set_note_visibility", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    // Travels as plain text: which values are accepted is left to db::set_note_visibility.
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
    // This is the wanted state and not a toggle, so sending true twice asks for the same result
    // twice.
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
      // The order decides which error the caller sees: a bad space id comes first, then a bad note
      // id, then a missing notebook, then a bad notebook id. All four are settled before the lock
      // is taken.
      parse_uuid_v4(space);
      parse_uuid_v4(note);
      // The argument is decoded as optional so that its absence reaches this line and gets its own
      // message. The check must stay ahead of the dereference below it.
      if (!notebook) throw validation_error("Toda nota fica num caderno: escolha um caderno.");
      parse_uuid_v4(*notebook);
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::move_note(conn, space, note, notebook, *clock).to_json());
      });
    };
  });

  // The three commands from here on differ just in the db function they call; note_command
  // supplies the argument decoding, the id check and the writing of the answer.
  r.async("db_trash_note", note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::trash_note(conn, space, note, *clock);
          }));
  r.async("db_restore_note", note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::restore_note_and_notebook(conn, space, note, *clock);
          }));
  r.async("db_delete_note_permanent",
          note_command([clock](sqlite3* conn, const std::string& space, const std::string& note) {
            return db::delete_note_forever(conn, space, note, *clock);
          }));
}

}  // namespace norvo
