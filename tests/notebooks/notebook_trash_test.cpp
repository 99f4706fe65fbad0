/*
 * Follows notebooks and their notes into the trash, back out of it, and on to permanent deletion.
 * Each test acts through the trash functions, then checks the rows and the sync_outbox records
 * they left, since every change has to be announced as well as stored. Ownership and odd note
 * states are set behind the functions' backs, usually after the trashing, because the functions
 * would refuse someone else's notebook. The clock moves only when a test advances it, which makes
 * trash times comparable as exact text.
 */
#include "notebooks/notebook_trash.h"

#include "core/time.h"
#include "fixtures/trash_fixture.h"
#include "notes/note_trash.h"

namespace norvo::test {
namespace {

class NotebookTrashTest : public TrashDb {
 protected:
  void SetUp() override {
    TrashDb::SetUp();
    // A second live notebook is needed in most tests, because the last live one of a space cannot
    // be trashed.
    keep = notebook("Fica");
    nb = notebook("Campanha");
  }
  std::string keep, nb;
};

TEST_F(NotebookTrashTest, TrashAndRestoreMoveExactlyItsNotes) {
  // The fourth note is trashed on its own, five seconds before the notebook, so its trash time
  // differs from that of the other three.
  const std::string n1 = note_in(nb), n2 = note_in(nb), n3 = note_in(nb), older = note_in(nb);
  db::trash_note(conn, space, older, clock);
  advance_seconds(5);
  const std::string when = now_text(clock);

  EXPECT_EQ(db::trash_notebook(conn, space, nb, clock), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE trashed_at = '" + when + "'"), 3);
  // The notes are announced after their notebook, so the newest record belongs to a note.
  EXPECT_EQ(last_outbox("entity_type"), "NOTE");
  EXPECT_EQ(last_payload(), "{\"isTrashed\":true,\"trashedAt\":\"" + when + "\"}");
  const auto listed = db::list_trashed_notebooks(conn, space);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(json::write(listed[0].to_json()),
            "{\"id\":\"" + nb + "\",\"name\":\"Campanha\",\"trashedAt\":\"" + when + "\",\"noteCount\":3}");

  // A notebook made meanwhile is passed: the restored one comes back last.
  const std::string later = notebook("Depois");
  const std::int64_t last_place = count("SELECT sort_order FROM notebooks WHERE id = '" + later + "'");
  const std::int64_t before = outbox_count();
  EXPECT_EQ(db::restore_notebook(conn, space, nb, clock), 3);
  // One record for the notebook and one for each of the three restored notes.
  EXPECT_EQ(outbox_count(), before + 4);
  EXPECT_EQ(count("SELECT sort_order FROM notebooks WHERE id = '" + nb + "'"), last_place + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE is_trashed = 0 AND id IN ('" + n1 + "','" + n2 + "','" + n3 + "')"), 3);
  // A note that was already in the trash before its notebook stays there on restore.
  EXPECT_EQ(count("SELECT is_trashed FROM notes WHERE id = '" + older + "'"), 1);
  EXPECT_EQ(last_payload(), "{\"isTrashed\":false}");
  // Only the notebook's record carries a new place; the notes' payload above has just the flag.
  EXPECT_EQ(text("SELECT payload_json FROM sync_outbox WHERE entity_type = 'NOTEBOOK' AND operation = 'RESTORE'"),
            "{\"isTrashed\":false,\"sortOrder\":" + std::to_string(last_place + 1) + "}");
  EXPECT_TRUE(db::list_trashed_notebooks(conn, space).empty());
}

TEST_F(NotebookTrashTest, RefusalsChangeNothing) {
  const std::string other = owned_by_other(notebook("Alheio"));
  // Taken after the setup, which may write records of its own, so the comparison covers only the
  // refused calls.
  const std::int64_t before = outbox_count();
  struct Case {
    std::function<void()> run;
    CommandErrorCode code;
    std::string message;
  } cases[] = {
      {[&] { db::restore_notebook(conn, space, nb, clock); }, CommandErrorCode::ValidationError,
       "O caderno não está na lixeira."},
      {[&] { db::delete_notebook_forever(conn, space, nb, clock); }, CommandErrorCode::ValidationError,
       "Só cadernos na lixeira podem ser apagados para sempre."},
      {[&] { db::trash_notebook(conn, space, new_uuid_v4().to_string(), clock); }, CommandErrorCode::ResourceNotFound,
       "Caderno não encontrado neste espaço."},
      {[&] { db::trash_notebook(conn, space, other, clock); }, CommandErrorCode::WorkspaceAccessDenied,
       "Só o dono do caderno move, apaga ou restaura as notas dele."},
      {[&] { db::trash_notebook(conn, space, "x", clock); }, CommandErrorCode::ValidationError,
       "Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122."},
  };
  for (const auto& c : cases) {
    const auto e = error_of(c.run);
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  EXPECT_EQ(outbox_count(), before);

  // The last live notebook stays; a trashed one is not trashed again.
  db::trash_notebook(conn, space, keep, clock);
  db::trash_notebook(conn, space, nb, clock);
  // With another owner the call would be refused for ownership, as in the table above. Clearing
  // the owner lets it reach the rule about the last live notebook.
  sql("UPDATE notebooks SET owner_id = NULL WHERE id = '" + other + "'");
  const auto last = error_of([&] { db::trash_notebook(conn, space, other, clock); });
  EXPECT_EQ(last.code, CommandErrorCode::Conflict);
  EXPECT_EQ(last.message, "Este é o único caderno do espaço. Crie outro antes de mandar este para a lixeira.");
  EXPECT_EQ(error_of([&] { db::trash_notebook(conn, space, nb, clock); }).message, "O caderno já está na lixeira.");
}

TEST_F(NotebookTrashTest, DeleteForeverTakesLiveNotesToo) {
  const std::string live = note_in(nb), gone = note_in(nb);
  db::trash_notebook(conn, space, nb, clock);
  // Puts one note back to live while its notebook stays trashed, so the delete meets both kinds
  // and must count 2.
  sql("UPDATE notes SET is_trashed = 0, trashed_at = NULL WHERE id = '" + live + "'");
  EXPECT_EQ(db::delete_notebook_forever(conn, space, nb, clock), 2);
  // The sum is zero only if the notebook and both notes are gone.
  EXPECT_EQ(rows("notebooks", nb) + rows("notes", live) + rows("notes", gone), 0);
  // The notebook's own record comes last, after any for its notes.
  EXPECT_EQ(last_outbox("entity_type") + "/" + last_outbox("operation"), "NOTEBOOK/DELETE");
  EXPECT_EQ(last_payload(), "{}");

  // Someone else's notebook loses none of its notes.
  const std::string other = notebook("Alheio");
  const std::string kept = note_in(other);
  // Trashed while still ours, then handed over; in the other order the trashing itself would be
  // refused.
  db::trash_notebook(conn, space, other, clock);
  owned_by_other(other);
  EXPECT_EQ(error_of([&] { db::delete_notebook_forever(conn, space, other, clock); }).code,
            CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(rows("notes", kept), 1);
}

TEST_F(NotebookTrashTest, EmptyTrashCountsAndLeavesWhatItMayNotDelete) {
  const auto zero = db::empty_space_trash(conn, space, clock);
  EXPECT_EQ(json::write(zero.to_json()), "{\"notebooks\":0,\"notes\":0,\"events\":0}");

  note_in(nb);
  note_in(nb);
  db::trash_notebook(conn, space, nb, clock);
  // A loose note from a notebook that stays live; with the two notes of the trashed notebook it
  // makes the 3 counted below.
  db::trash_note(conn, space, note_in(keep), clock);
  const std::string event = trashed_event("2026-02-01T00:00:00.000Z");
  const std::string other = notebook("Alheio");
  const std::string their_note = note_in(other);
  db::trash_notebook(conn, space, other, clock);
  // From here on this notebook may not be deleted by the caller. Emptying must pass over it and
  // its note, log a warning, and still delete the rest.
  owned_by_other(other);
  capture_log();
  const std::int64_t before = outbox_count();

  const auto r = db::empty_space_trash(conn, space, clock);
  EXPECT_EQ(r.notebooks, 1);
  EXPECT_EQ(r.notes, 3);
  EXPECT_EQ(r.events, 1);
  EXPECT_EQ(rows("events", event), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_records"), 0);
  // 2 + 1 notes, the notebook, the session record and the event.
  EXPECT_EQ(outbox_count(), before + 6);
  // One notebook row plus one note row: both were left in place.
  EXPECT_EQ(rows("notebooks", other) + rows("notes", their_note), 2);
  EXPECT_NE(log_text().find("[AVISO] [LIXEIRA] Caderno " + other + " ficou na lixeira: Só o dono do caderno"),
            std::string::npos);

  // A reader lists the trash but may not empty it.
  set_member(space, user, "VIEWER");
  // The one listed is the notebook passed over above.
  EXPECT_EQ(db::list_trashed_notebooks(conn, space).size(), 1u);
  EXPECT_EQ(error_of([&] { db::empty_space_trash(conn, space, clock); }).code, CommandErrorCode::WorkspaceAccessDenied);
}

}  // namespace
}  // namespace norvo::test
