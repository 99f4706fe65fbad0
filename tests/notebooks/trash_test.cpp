/*
 * Tests the purge that deletes for good what has lain in the trash longer than thirty days, on an
 * SQLite database with a clock set by the fixture. The usual path is to create notes, notebooks or
 * events, backdate their trashing time, run the purge, then compare its counts, the rows left and
 * the log. Backdating has to come before the purge, since the cut-off is worked out from the clock
 * when it runs. Refusals for access, a failing delete and the query that picks the candidates have
 * tests of their own.
 */
#include "notebooks/trash.h"

#include "calendar/events.h"
#include "fixtures/trash_fixture.h"
#include "notebooks/notebook_trash.h"
#include "notes/note_trash.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

// The fixture's clock stands at 2026-03-01T10:00:00.000Z; thirty days
// earlier is 2026-01-30T10:00:00.000Z.
constexpr std::string_view kCutoff = "2026-01-30T10:00:00.000Z";

// keep is a notebook that stays out of the trash, so a note trashed inside it is purged as a
// single note and not along with its notebook.
class PurgeTest : public TrashDb {
 protected:
  void SetUp() override {
    TrashDb::SetUp();
    keep = notebook("Fica");
  }
  db::PurgeTrashResultDto purge() { return db::purge_expired_trash(conn, clock); }
  std::string keep;
};

TEST_F(PurgeTest, CutoffIsThirtyDaysOfSecondsBeforeNow) {
  EXPECT_EQ(db::trash_cutoff(clock), kCutoff);
  // The new time is 2026-03-01T10:00:00.123Z, and the 123 milliseconds must survive into the
  // cut-off.
  clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200123)));
  EXPECT_EQ(db::trash_cutoff(clock), "2026-01-30T10:00:00.123Z");
}

TEST_F(PurgeTest, OnlyItemsTrashedBeforeTheCutoffGo) {
  // The comparison is strict: 09:59:59.999 is before the cut-off and goes, while 10:00:00.000
  // equals it and stays.
  struct Case {
    const char* trashed_at;
    bool deleted;
  } cases[] = {
      {"2026-01-30T09:59:59.999Z", true},   // one millisecond before
      {"2026-01-30T09:59:59.000Z", true},   // 30 days and a second ago
      {"2026-01-30T10:00:00.000Z", false},  // exactly at the cut-off
      {"2026-01-31T09:00:00.000Z", false},  // 29 days and 23 hours ago
  };
  // Runs parallel to cases, so ids[i] is the note made for cases[i].
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    ids.push_back(note_in(keep));
    trashed_at("notes", ids.back(), c.trashed_at);
  }
  capture_log();
  const auto r = purge();
  EXPECT_EQ(json::write(r.to_json()), "{\"notebooks\":0,\"notes\":2,\"events\":0}");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(rows("notes", ids[i]), cases[i].deleted ? 0 : 1) << cases[i].trashed_at;
  }
  EXPECT_NE(log_text().find("[INFO] [LIXEIRA] Apagados para sempre depois de 30 dias: 0 caderno(s), 2 nota(s), "
                            "0 evento(s)."),
            std::string::npos);
}

TEST_F(PurgeTest, NotebooksWithTheirNotesThenNotesThenEventsOfEverySpace) {
  const std::string old = "2026-01-01T00:00:00.000Z";
  const std::string nb = notebook("Velho");
  for (int i = 0; i < 3; ++i) note_in(nb);
  db::trash_notebook(conn, space, nb, clock);
  // The notebook was trashed with the fixture's present time, so it and its three notes are moved
  // back past the cut-off by hand.
  sql("UPDATE notebooks SET trashed_at = '" + old + "' WHERE id = '" + nb + "'");
  sql("UPDATE notes SET trashed_at = '" + old + "' WHERE notebook_id = '" + nb + "'");

  // A note trashed alone long before its notebook, which is still recent.
  const std::string recent = notebook("Recente");
  const std::string lone = note_in(recent);
  trashed_at("notes", lone, old);
  trashed_at("notebooks", recent, "2026-02-20T00:00:00.000Z");

  const std::string second = db::create_workspace(conn, "Mesa").id;
  trashed_at("notes", note_in(notebook("Lá", second), second), old);
  const std::string event = trashed_event(old, second);

  // A space where the user only reads is not looked at.
  const std::string reading = db::create_workspace(conn, "Só leitura").id;
  const std::string unread = note_in(notebook("Dela", reading), reading);
  trashed_at("notes", unread, old);
  // The role is lowered last, once the rows of this space exist. The old note there then survives,
  // and the counts leave it out.
  set_member(reading, user, "VIEWER");

  capture_log();
  const auto r = purge();
  EXPECT_EQ(r.notebooks, 1);
  // Three notes of the old notebook, the lone one and the one in the second space: notes that go
  // with their notebook count here too.
  EXPECT_EQ(r.notes, 3 + 1 + 1);
  EXPECT_EQ(r.events, 1);
  EXPECT_EQ(rows("notes", lone) + rows("events", event), 0);
  EXPECT_EQ(rows("notebooks", recent) + rows("notes", unread), 2);
  EXPECT_NE(log_text().find("30 dias: 1 caderno(s), 5 nota(s), 1 evento(s)."), std::string::npos);

  // Nothing left to do: zeros and no second line.
  const auto again = purge();
  EXPECT_EQ(again.notebooks + again.notes + again.events, 0);
  // The outer search starts one character after the first hit, so npos means that the summary was
  // logged once although the purge ran twice.
  EXPECT_EQ(log_text().find("30 dias", log_text().find("30 dias") + 1), std::string::npos);
}

TEST_F(PurgeTest, AnItemRefusedForAccessStaysAndThePurgeGoesOn) {
  const std::string theirs = notebook("Alheio");
  const std::string their_note = note_in(theirs);
  owned_by_other(theirs);
  trashed_at("notebooks", theirs, "2026-01-01T00:00:00.000Z");
  trashed_at("notes", their_note, "2026-01-01T00:00:00.000Z");
  const std::string mine = note_in(keep);
  // Dated a day after the refused note; its deletion shows that the refusal did not stop the run.
  trashed_at("notes", mine, "2026-01-02T00:00:00.000Z");
  capture_log();

  const auto r = purge();
  EXPECT_EQ(r.notebooks, 0);
  EXPECT_EQ(r.notes, 1);
  EXPECT_EQ(rows("notebooks", theirs) + rows("notes", their_note), 2);
  EXPECT_EQ(rows("notes", mine), 0);
  EXPECT_NE(log_text().find("[AVISO] [LIXEIRA] Caderno " + theirs), std::string::npos);
  EXPECT_NE(log_text().find("[AVISO] [LIXEIRA] Nota " + their_note), std::string::npos);
}

TEST_F(PurgeTest, AStorageFailureEndsThePurge) {
  const std::string a = note_in(keep), b = note_in(keep);
  trashed_at("notes", a, "2026-01-01T00:00:00.000Z");
  trashed_at("notes", b, "2026-01-02T00:00:00.000Z");
  // The trigger aborts the delete of note a alone. Unlike a refusal for access, this error leaves
  // purge() itself, and note b, which nothing blocks, is still there afterwards.
  sql("CREATE TEMP TRIGGER no_delete BEFORE DELETE ON notes WHEN old.id = '" + a +
      "' BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  EXPECT_EQ(error_of([&] { purge(); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(rows("notes", a) + rows("notes", b), 2);
}

TEST_F(PurgeTest, EventsFollowTheSpaceRuleOnChangingEvents) {
  const std::string old = "2026-01-01T00:00:00.000Z";
  const std::string event = trashed_event(old);
  const std::string note = note_in(keep);
  trashed_at("notes", note, old);
  set_member(space, user, "EDITOR");
  // With events at 0 an EDITOR may still delete notes but not events, so the purge takes the note
  // and passes over the equally old event.
  link_space(space, nullptr, 1, /*events=*/0);

  const auto r = purge();
  EXPECT_EQ(r.notes, 1);
  EXPECT_EQ(r.events, 0);
  EXPECT_EQ(rows("events", event), 1);

  const auto refused = error_of([&] { calendar::delete_event_forever(conn, space, event, clock); });
  EXPECT_EQ(refused.message, "Neste espaço, só quem administra muda e apaga eventos.");
  sql("UPDATE events SET is_trashed = 0, trashed_at = NULL WHERE id = '" + event + "'");
  // As ADMIN the caller gets past the role check, so the refusal that follows comes from the event
  // no longer being in the trash.
  set_member(space, user, "ADMIN");
  EXPECT_EQ(error_of([&] { calendar::delete_event_forever(conn, space, event, clock); }).message,
            "Só eventos na lixeira podem ser apagados para sempre.");
  EXPECT_EQ(error_of([&] { calendar::delete_event_forever(conn, space, new_uuid_v4().to_string(), clock); }).message,
            "Evento não encontrado neste espaço.");
}

TEST_F(PurgeTest, CandidateQueryFailuresAreStorageErrors) {
  const std::string a = note_in(keep), b = note_in(keep);
  trashed_at("notes", a, "2026-01-01T00:00:00.000Z");
  trashed_at("notes", b, "2026-01-01T00:00:00.000Z");
  const auto pairs = db::collect_expired_trash_pairs(conn, db::kExpiredNotesQuery, user, kCutoff);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_LT(pairs[0].second, pairs[1].second);  // same time: by id
  EXPECT_EQ(pairs[0].first, space);

  // Two values are passed, for ?1 and ?2. In turn the queries take one parameter, take three,
  // yield NULL where an id is expected, and name an unknown column. The third matches both notes
  // because ?2 = ?2 holds, so its NULL is sure to be met.
  for (const char* bad : {"SELECT id, id FROM notes WHERE id = ?1",
                          "SELECT id, id FROM notes WHERE id IN (?1, ?2, ?3)",
                          "SELECT NULL, id FROM notes WHERE workspace_id <> ?1 OR ?2 = ?2",
                          "SELECT nope FROM notes WHERE ?1 = ?2"}) {
    EXPECT_EQ(error_of([&] { db::collect_expired_trash_pairs(conn, bad, "x", "y"); }).code,
              CommandErrorCode::StorageError)
        << bad;
  }
}

}  // namespace
}  // namespace norvo::test
