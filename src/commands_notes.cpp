// The note commands: reading, listing, creating and saving notes, and the
// note's version history. Identifiers are checked before the job; the job
// holds the database lock for the whole operation.
#include <optional>
#include <string>

#include "commands.h"
#include "core/ids.h"
#include "core/json.h"
#include "db/mod.h"
#include "db/note_records.h"
#include "db/notes.h"
#include "db/versions.h"

namespace norvo {

namespace {

// These two are given to c.arg as readers, so a malformed payload is refused while the arguments
// are decoded and its handler returns no Body.
db::SaveNotePayloadDto read_save_payload(const json::Value& v) { return db::read_save_note_payload(v); }
db::CreateNotePayloadDto read_create_payload(const json::Value& v) { return db::read_create_note_payload(v); }

}  // namespace

void register_note_commands(CommandRegistry& r, const CommandEnv& env) {
  // Taken out of env so that the handlers can hold it by value after this function has returned.
  // Commands that just read do not capture it.
  const Clock* clock = env.clock;

  r.async("db_get_note", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(db::load_note_document(conn, space, note).to_json());
      });
    };
  });

  r.async("db_list_notes", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    // Each of the three filters may be absent, and absence is kept apart from false: isTrashed
    // missing and isTrashed false reach db::list_notes as different values.
    auto notebook = c.arg<std::optional<std::string>>("notebookId");
    auto favorite = c.arg<std::optional<bool>>("isFavorite");
    auto trashed = c.arg<std::optional<bool>>("isTrashed");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // Written out instead of using job_after_ids because the notebook id is checked just when
      // there is one. Dereferencing an empty optional here would be undefined behaviour.
      parse_uuid_v4(space);
      if (notebook) parse_uuid_v4(*notebook);
      return state->with_conn([&](sqlite3* conn) {
        return json::write(list_json(db::list_notes(conn, space, notebook, favorite, trashed)));
      });
    };
  });

  r.async("db_create_note", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto payload = c.arg("payload", read_create_payload);
    auto state = c.state<db::DbState>("state");
    return [=] {
      parse_uuid_v4(space);
      // A note may be created without naming a notebook; the empty optional then goes on to
      // db::create_note_in_default_notebook inside the payload. A notebook that is named must have
      // a well-formed id, and that is settled before the lock is taken.
      if (payload.notebook_id) parse_uuid_v4(*payload.notebook_id);
      return state->with_conn([&](sqlite3* conn) {
        return json::write(db::create_note_in_default_notebook(conn, space, payload, *clock).to_json());
      });
    };
  });

  r.async("db_save_note", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto payload = c.arg("payload", read_save_payload);
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The payload was decoded before the Body was made and is held in it by value, so the job
      // under the lock works on finished data and spends no time on parsing the request.
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        return json::write(db::save_note(conn, space, note, payload, *clock).to_json());
      });
    };
  });

  r.async("db_list_note_versions", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return job_after_ids(*state, {space, note}, [&](sqlite3* conn) {
        // Several records are answered here, so list_json builds the array; the commands that
        // answer one record call to_json() on it instead.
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
      // The version id is checked along with the other two, and all three go to the db function,
      // so the version is looked up together with its note and space and not by its own id alone.
      return job_after_ids(*state, {space, note, version}, [&](sqlite3* conn) {
        return json::write(db::get_note_version(conn, space, note, version).to_json());
      });
    };
  });

  r.async("db_restore_note_version", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto note = c.arg<std::string>("noteId");
    // Decoded by type, without a reader function as the create and save payloads have.
    auto payload = c.arg<db::RestoreNoteVersionPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The version id sits inside the payload, so it has to be picked out here to get the same
      // check as the ids that are arguments of their own.
      return job_after_ids(*state, {space, note, payload.version_id}, [&](sqlite3* conn) {
        return json::write(db::restore_note_version(conn, space, note, payload, *clock).to_json());
      });
    };
  });
}

}  // namespace norvo
