/*
 * Checks moving a note to the trash, restoring it and deleting it for good, by the rows left in
 * the database and the outbox records written for them. Repeating a trash or restore must write
 * nothing new, and a refused operation must leave no trace. Restoring can also bring back the
 * note's notebook, and deleting also updates the events the note was linked to, so the cases check
 * which records come along and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fixtures/note_change_fixture.h"
#include "notes/note_trash.h"

namespace norvo::test {
namespace {

constexpr const char* kEvent1 = "e1111111-1111-4111-8111-111111111111";
constexpr const char* kEvent2 = "e2222222-2222-4222-8222-222222222222";

using NoteTrashTest = NoteChangeDb;

TEST_F(NoteTrashTest, TrashTwiceThenRestoreTwice) {
  add_note(kNote1, std::nullopt, "Nota");
  const auto trashed = db::trash_note(conn, space, kNote1, clock);
  EXPECT_TRUE(trashed.is_trashed);
  EXPECT_EQ(trashed.trashed_at, "2026-03-01T10:00:00.000Z");
  // Moves the time on so that a second write would show as 11:00; the repeated call must keep the
  // first trash time.
  clock.advance(std::chrono::hours{1});
  EXPECT_EQ(db::trash_note(conn, space, kNote1, clock).trashed_at, "2026-03-01T10:00:00.000Z");

  const auto restored = db::restore_note_and_notebook(conn, space, kNote1, clock);
  EXPECT_FALSE(restored.is_trashed);
  EXPECT_EQ(restored.trashed_at, std::nullopt);
  EXPECT_EQ(restored.updated_at, "2026-03-01T11:00:00.000Z");
  db::restore_note_and_notebook(conn, space, kNote1, clock);

  // Four calls leave two records, because the second trash and the second restore change nothing.
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].operation, "UPDATE");
  EXPECT_EQ(rows[0].payload, R"({"isTrashed":true,"trashedAt":"2026-03-01T10:00:00.000Z"})");
  EXPECT_EQ(rows[1].operation, "RESTORE");
  EXPECT_EQ(rows[1].payload, R"({"isTrashed":false,"trashedAt":null})");
  // The base is the sync revision before the change: trashing takes it from 1 to 2, and restoring
  // starts from 2 and ends at 3. The content revision stays at 1, since the text was not touched.
  EXPECT_EQ(rows[1].base, 2);
  EXPECT_EQ(note_int(kNote1, "sync_revision"), 3);
  EXPECT_EQ(note_int(kNote1, "content_revision"), 1);

  EXPECT_EQ(error_of([&] { db::trash_note(conn, space, kNote2, clock); }).message, "Nota não encontrada.");
}

TEST_F(NoteTrashTest, RestoreBringsTheNotebookBackLastAndAlone) {
  add_notebook(kBook1, std::nullopt, 0, true);
  add_notebook(kBook2, std::nullopt, 4);
  add_note(kNote1, std::string(kBook1), "Uma");
  add_note(kNote2, std::string(kBook1), "Outra");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-02T00:00:00.000Z'");

  db::restore_note_and_notebook(conn, space, kNote1, clock);
  EXPECT_EQ(count(std::string("SELECT is_trashed FROM notebooks WHERE id = '") + kBook1 + "'"), 0);
  // The notebook does not get its old place 0 back; it goes after the last one, 4 + 1 = 5.
  EXPECT_EQ(count(std::string("SELECT sort_order FROM notebooks WHERE id = '") + kBook1 + "'"), 5);
  // Only the requested note returns; its neighbour in the same notebook stays in the trash.
  EXPECT_EQ(note_int(kNote2, "is_trashed"), 1);
  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  // The notebook's record comes before that of the note inside it.
  EXPECT_EQ(rows[0].entity_type, "NOTEBOOK");
  EXPECT_EQ(rows[0].operation, "RESTORE");
  EXPECT_EQ(rows[0].payload, R"({"isTrashed":false,"sortOrder":5})");
  EXPECT_EQ(rows[1].entity_type, "NOTE");
  EXPECT_EQ(rows[1].operation, "RESTORE");
}

// Restoring touches two rows, so a refusal for the note must not leave its notebook already
// restored. Both the owner rule and the member role are tried.
TEST_F(NoteTrashTest, RefusedRestoreLeavesTheNotebookInTheTrash) {
  add_notebook(kBook1, std::string(kOtherUser), 0, true);
  add_note(kNote1, std::string(kBook1), "Alheia");
  sql("UPDATE notes SET is_trashed = 1, trashed_at = '2026-01-02T00:00:00.000Z'");
  EXPECT_EQ(error_of([&] { db::restore_note_and_notebook(conn, space, kNote1, clock); }).message,
            "Só o dono do caderno move, apaga ou restaura as notas dele.");
  set_member(space, user, "VIEWER");
  // Without an owner the owner rule no longer applies, so this refusal can only come from the
  // viewer role.
  sql("UPDATE notebooks SET owner_id = NULL");
  EXPECT_EQ(error_of([&] { db::restore_note_and_notebook(conn, space, kNote1, clock); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(count("SELECT is_trashed FROM notebooks"), 1);
  EXPECT_TRUE(outbox().empty());
}

TEST_F(NoteTrashTest, OwnerRuleGuardsTrashAndDelete) {
  add_notebook(kBook1, std::string(kOtherUser));
  add_note(kNote1, std::string(kBook1), "Alheia");
  // The unary plus turns each lambda into a plain function pointer, which gives the list the
  // single element type it needs.
  for (auto op : {+[](sqlite3* c, const std::string& s) { db::trash_note(c, s, kNote1); },
                  +[](sqlite3* c, const std::string& s) { db::delete_note_forever(c, s, kNote1); }}) {
    EXPECT_EQ(error_of([&] { op(conn, space); }).message, "Só o dono do caderno move, apaga ou restaura as notas dele.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(NoteTrashTest, DeleteForeverTouchesEachLinkedEventOnceAfterTheNote) {
  add_events({kEvent1, kEvent2});
  add_note(kNote1, std::nullopt, "Sessão um",
           R"([{"id":"blk_s","type":"paragraph","content":"preparar"}])");
  // This link points at the note being deleted, so its note_links row has to disappear although
  // the source note stays.
  add_note(kNote2, std::nullopt, "Fonte",
           std::string(R"([{"id":"blk_l","type":"paragraph","content":[{"type":"internal_link","targetNoteId":")") +
               kNote1 + R"(","targetNoteTitle":"Sessão um"}]}])");
  add_note(kNote3, std::nullopt, "Fica ligada");
  // Two relations to the same event must still give a single outbox record for it. The other event
  // is also linked to a note that stays, and must keep that link.
  link_event(kNote1, kEvent1, "PREPARATION");
  link_event(kNote1, kEvent1, "SUMMARY");
  link_event(kNote1, kEvent2, "LOGISTICS");
  link_event(kNote3, kEvent2, "REFERENCE");
  // A revision other than the default shows that the record's base is read from the event itself:
  // 7 before the change, 8 after it.
  sql(std::string("UPDATE events SET sync_revision = 7 WHERE id = '") + kEvent2 + "'");

  const auto result = db::delete_note_forever(conn, space, kNote1, clock);
  EXPECT_EQ(json::write(result.to_json()), std::string(R"({"success":true,"noteId":")") + kNote1 + "\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id = '" + std::string(kNote1) + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM blocks WHERE note_id = '" + std::string(kNote1) + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_links"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_event_relations"), 1);

  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].entity_type, "NOTE");
  EXPECT_EQ(rows[0].operation, "DELETE");
  EXPECT_EQ(rows[0].payload, "{}");
  // The order of the two event records is left open, so the ids are sorted before comparing; only
  // the note's record has a fixed place, first.
  std::vector<std::string> touched = {rows[1].entity_id, rows[2].entity_id};
  std::sort(touched.begin(), touched.end());
  EXPECT_EQ(touched, (std::vector<std::string>{kEvent1, kEvent2}));
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].entity_type, "EVENT");
    EXPECT_EQ(rows[i].operation, "UPDATE");
    const auto state = json::parse(rows[i].payload);
    EXPECT_EQ(state.size(), 21u);
    const bool second = rows[i].entity_id == kEvent2;
    EXPECT_EQ(rows[i].base, second ? 7 : 1);
    // The payload lists the links as they are after the delete: none for the first event, only the
    // remaining note for the second.
    EXPECT_EQ(json::write(state["noteLinks"]),
              second ? std::string(R"([{"noteId":")") + kNote3 + R"(","relationType":"REFERENCE"}])" : "[]");
  }
  EXPECT_EQ(count(std::string("SELECT sync_revision FROM events WHERE id = '") + kEvent2 + "'"), 8);
  EXPECT_EQ(text(std::string("SELECT updated_at FROM events WHERE id = '") + kEvent2 + "'").substr(0, 4), "2026");
}

TEST_F(NoteTrashTest, DeleteWithoutEventsWritesOneRecordAndKeepsImages) {
  add_asset("0f8fad5b-d9cb-469f-a165-70867728950e");
  add_note(kNote1, std::nullopt, "Com imagem",
           R"([{"id":"blk_i","type":"image","properties":{"file":"0f8fad5b-d9cb-469f-a165-70867728950e.png"}}])");
  db::delete_note_forever(conn, space, kNote1, clock);
  EXPECT_EQ(outbox().size(), 1u);
  // The image's asset row outlives the note that showed it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_assets"), 1);
  // Unlike a repeated trash, a second delete fails, because the row is gone.
  EXPECT_EQ(error_of([&] { db::delete_note_forever(conn, space, kNote1, clock); }).message, "Nota não encontrada.");
}

}  // namespace
}  // namespace norvo::test
