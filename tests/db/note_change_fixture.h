// Notebooks, notes, images and events written straight into the tables of
// the notes fixture's space, and a reader of the outbox in append order, for
// the tests of the operations that change notes after they exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "db/block_model.h"
#include "db/blocks.h"
#include "db/note_links.h"
#include "db/rows.h"
#include "db/note_fixture.h"

namespace norvo::test {

// base is optional so that a NULL base_sync_revision stays distinct from revision 0.
struct OutboxRow {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  std::optional<std::int64_t> base;
  std::int64_t resulting = 0;
  std::string payload;
};

// Inserts rows with ids picked by the test and fixed timestamps, so expected values can be written
// out literally. The helpers use conn, space and user, which are filled in by the SetUp of the
// base fixtures.
class NoteChangeDb : public NoteDb {
 protected:
  // Hides the add_notebook of NoteDb, which generates its id and returns it; here the caller
  // supplies the id. is_trashed and trashed_at are set as a pair: 0 with NULL, or 1 with a fixed
  // time.
  void add_notebook(std::string_view id, std::optional<std::string> owner = std::nullopt, int sort_order = 0,
                    bool trashed = false) {
    db::Statement(conn,
                  "INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at, owner_id, "
                  "is_trashed, trashed_at) VALUES (?1, ?2, 'Caderno', ?3, '2026-01-01T00:00:00.000Z', "
                  "'2026-01-01T00:00:00.000Z', ?4, ?5, ?6)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, sort_order)
        .bind(4, owner)
        .bind(5, trashed ? 1 : 0)
        .bind(6, trashed ? std::optional<std::string>("2026-01-02T00:00:00.000Z") : std::nullopt)
        .run();
  }

  // The blocks are given as JSON text of a BlockNodeDto list.
  void add_note(std::string_view id, std::optional<std::string> notebook, std::string_view title,
                std::string_view blocks_json = "[]", std::string_view visibility = "EDITABLE",
                std::string_view updated_at = "2026-01-01T00:00:00.000Z") {
    // Parsed once, before the insert, because the snippet column is computed from the same blocks
    // that are stored below.
    const auto blocks = db::read_block_list_text(blocks_json);
    db::Statement(conn,
                  "INSERT INTO notes (id, workspace_id, notebook_id, title, snippet, created_at, updated_at, "
                  "visibility) VALUES (?1, ?2, ?3, ?4, ?5, '2026-01-01T00:00:00.000Z', ?6, ?7)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, notebook)
        .bind(4, title)
        .bind(5, db::note_snippet(blocks))
        .bind(6, updated_at)
        .bind(7, visibility)
        .run();
    // Blocks and links come from the list that gave the snippet, so the three describe the same
    // content. The note row is already in place when they are written.
    db::write_note_blocks(conn, space, id, blocks);
    db::rebuild_note_links(conn, space, id, blocks);
  }

  // The data is the single byte x'00', in agreement with byte_size 1. The sha256 column is not a
  // digest of that byte but a filler derived from the id, which gives assets with different ids
  // different values.
  void add_asset(std::string_view id, std::optional<std::string> private_owner = std::nullopt) {
    db::Statement(conn,
                  "INSERT INTO note_assets (id, workspace_id, mime, byte_size, sha256, data, created_at, "
                  "private_owner) VALUES (?1, ?2, 'image/png', 1, ?3, x'00', '2026-01-01T00:00:00.000Z', ?4)")
        .bind(1, id)
        .bind(2, space)
        .bind(3, hex_of(id) + hex_of(id))
        .bind(4, private_owner)
        .run();
  }

  // Drops the hyphens: a UUID of 36 characters leaves 32 hex digits, and add_asset joins two
  // copies to get the 64 characters of a SHA-256 in hex.
  static std::string hex_of(std::string_view uuid) {
    std::string h;
    for (char c : uuid)
      if (c != '-') h += c;
    return h;
  }

  // A calendar of the space with one timed event per id.
  void add_events(const std::vector<std::string>& event_ids) {
    // The calendar has a fixed id and OR IGNORE, so later calls add events to the same one. Ids
    // are pasted into the SQL text and must not contain quotes. Local and UTC times agree at
    // UTC-3: 19:00 is 22:00Z, and the end at 22:00 is 01:00Z on the next day.
    sql("INSERT OR IGNORE INTO calendars (id, scope, workspace_id, owner_id, name, timezone_id, created_at, "
        "updated_at) VALUES ('c0000000-0000-4000-8000-000000000001', 'WORKSPACE', '" + space + "', '" + user +
        "', 'Agenda', 'America/Sao_Paulo', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    for (const auto& id : event_ids)
      sql("INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, start_local, end_local, start_utc, "
          "end_utc, created_at, updated_at) VALUES ('" + id + "', 'c0000000-0000-4000-8000-000000000001', '" + user +
          "', 'Sessão', 'America/Sao_Paulo', '2026-02-01T19:00:00', '2026-02-01T22:00:00', '2026-02-01T22:00:00Z', "
          "'2026-02-02T01:00:00Z', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  }

  // The relation text is stored as given, with no mapping or check in this helper.
  void link_event(std::string_view note, std::string_view event, std::string_view relation) {
    db::Statement(conn,
                  "INSERT INTO note_event_relations (note_id, event_id, relation_type, created_at) "
                  "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z')")
        .bind(1, note)
        .bind(2, event)
        .bind(3, relation)
        .run();
  }

  std::vector<OutboxRow> outbox() {
    // Leaves out WORKSPACE rows so that tests see the entries of other entities only. Reading
    // removes nothing: each call returns the whole outbox so far, including entries from earlier
    // steps of the test.
    db::Statement st(conn,
                     "SELECT entity_type, entity_id, operation, base_sync_revision, resulting_sync_revision, "
                     "payload_json FROM sync_outbox WHERE entity_type <> 'WORKSPACE' ORDER BY local_sequence");
    // Column numbers follow the SELECT list, and the values fill OutboxRow in field order; a
    // change to one needs the same change in the others.
    return db::collect_rows(st, [](const db::Statement& r) {
      return OutboxRow{r.text(0), r.text(1), r.text(2), r.optional_int64(3), r.int64(4), r.text(5)};
    });
  }

  // A column name cannot be a bound parameter, so it is joined into the query. count returns the
  // first column of the first row, which makes it work for any integer column; the note must
  // exist.
  std::int64_t note_int(std::string_view note, std::string_view column) {
    return count("SELECT " + std::string(column) + " FROM notes WHERE id = '" + std::string(note) + "'");
  }

};

// The ids have the form of version 4 UUIDs and sort as text in the order kNote1, kNote2, kNote3,
// kBook1, kBook2.
inline constexpr const char* kNote1 = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kNote2 = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kNote3 = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kBook1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline constexpr const char* kBook2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// Just an id: this header inserts no users row for it.
inline constexpr const char* kOtherUser = "99999999-9999-4999-8999-999999999999";

}  // namespace norvo::test
