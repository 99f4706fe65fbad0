// Notes, notebooks and events of a space put in the trash at chosen times,
// for the notebook trash and purge tests.
#pragma once

#include <string>
#include <string_view>

#include "core/ids.h"
#include "db/notebooks.h"
#include "note_fixture.h"

namespace norvo::test {

// Notebooks and notes are created through the store's own functions, then marked as trashed by a
// direct UPDATE, which lets a test pick the trash time freely.
class TrashDb : public NoteDb {
 protected:
  // An empty in_space stands for the fixture's own space, here and in the helpers below.
  std::string notebook(std::string_view name, std::string_view in_space = {}) {
    return db::create_notebook(conn, in_space.empty() ? space : in_space, name).id;
  }

  std::string note_in(const std::string& nb, std::string_view in_space = {}) {
    db::CreateNotePayloadDto p;
    p.title = "Nota";
    p.notebook_id = nb;
    return db::create_note(conn, in_space.empty() ? space : in_space, p, clock).id;
  }

  // Puts a row of notes, notebooks or events in the trash at `at`.
  void trashed_at(std::string_view table, const std::string& id, std::string_view at) {
    // Sets both trash columns together on one row. An id that matches nothing changes nothing and
    // raises no error, so a mistyped id goes unnoticed here.
    db::Statement(conn, "UPDATE " + std::string(table) + " SET is_trashed = 1, trashed_at = ?1 WHERE id = ?2")
        .bind(1, at)
        .bind(2, id)
        .run();
  }

  // A trashed event in the space's calendar (made on first use), with one
  // session record.
  std::string trashed_event(std::string_view at, std::string_view in_space = {}) {
    // The calendar id is derived from the space, "cal-ws1" for "ws1", so with OR IGNORE each space
    // gets one calendar that later calls reuse.
    const std::string ws(in_space.empty() ? space : in_space);
    const std::string cal = "cal-" + ws;
    db::Statement(conn,
                  "INSERT OR IGNORE INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, "
                  "created_at, updated_at) VALUES (?1, 'WORKSPACE', ?2, ?3, 'Agenda', 'America/Sao_Paulo', "
                  "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, cal)
        .bind(2, ws)
        .bind(3, user)
        .run();
    // An all-day event, so it has dates instead of local and UTC times, and it is inserted already
    // trashed.
    const std::string id = new_uuid_v4().to_string();
    db::Statement(conn,
                  "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, is_all_day, start_date, "
                  "end_date, is_trashed, trashed_at, created_at, updated_at) VALUES (?1, ?2, ?3, 'Sessão', "
                  "'America/Sao_Paulo', 1, '2026-01-10', '2026-01-10', 1, ?4, '2026-01-01T00:00:00.000Z', "
                  "'2026-01-01T00:00:00.000Z')")
        .bind(1, id)
        .bind(2, cal)
        .bind(3, user)
        .bind(4, at)
        .run();
    // The record points to the event through event_id and uses the event's own day, 2026-01-10, as
    // its original start.
    db::Statement(conn,
                  "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, session_date, "
                  "created_at, updated_at) VALUES (?1, ?2, ?3, '2026-01-10', 'HELD', '2026-01-10', "
                  "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')")
        .bind(1, new_uuid_v4().to_string())
        .bind(2, ws)
        .bind(3, id)
        .run();
    // Only the event's id is returned; the record has to be looked up by event_id.
    return id;
  }

  // Gives 1 while the row exists, trashed or not, and 0 once it is deleted.
  std::int64_t rows(std::string_view table, const std::string& id) {
    return count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE id = '" + id + "'");
  }

  // Returns the same id so that the call can wrap notebook(...) in one expression.
  std::string owned_by_other(const std::string& nb) {
    sql("UPDATE notebooks SET owner_id = 'outra-pessoa' WHERE id = '" + nb + "'");
    return nb;
  }
};

}  // namespace norvo::test
