/*
 * Moves notebooks and their notes into the trash, back out of it, or out of the database for good.
 * One clock reading stamps a notebook and the notes that go with it, and restoring matches notes
 * on that stamp. A change is recorded through record_notebook_trash_change first, because the
 * revision it returns is the one written to the row. Emptying a space's trash runs the permanent
 * deletions one by one through delete_or_leave, which decides whether a failure skips an item or
 * ends the batch.
 */
#include "notebooks/notebook_trash.h"

#include "calendar/events.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "notebooks/notebooks.h"
#include "notes/note_trash.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// Also the answer for a notebook of another space, since the lookups match id and space together.
constexpr std::string_view kNotebookNotFound = "Caderno não encontrado neste espaço.";

void require_notebook_owner(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                            std::string_view user_id) {
  // A notebook without an owner passes; the space-level write check is then what decides.
  const auto owner = notebook_owner_id(conn, space_id, notebook_id);
  if (owner && *owner != user_id) {
    throw access_denied_error("Só o dono do caderno move, apaga ou restaura as notas dele.");
  }
}

// The write check of a notebook change, with its time from the clock.
SpaceWriteContext notebook_write_context(sqlite3* conn, std::string_view space_id,
                                         std::string_view notebook_id, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(notebook_id);
  SpaceWriteContext ctx = authorize_space_write(conn, space_id);
  // Read once per operation. Trashing writes this same text to the notebook and its notes, and
  // restore_notebook later compares it for equality, so a second clock reading would part the
  // notes from their notebook.
  ctx.now = now_text(clock);
  require_notebook_owner(conn, space_id, notebook_id, ctx.user_id);
  return ctx;
}

// The notes that go into the trash or come back with their notebook: one
// record each, then `update` with ?1 the time, ?2 the new revision, ?3 the id.
void move_notes_along(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                      const std::vector<std::pair<std::string, std::int64_t>>& notes, OutboxOperation op,
                      const json::Value& payload, std::string_view update) {
  for (const auto& [note_id, revision] : notes) {
    // The record comes first because it yields the revision the row must store. Both belong in the
    // caller's transaction; this helper opens none.
    const std::int64_t next =
        record_notebook_trash_change(conn, ctx, space_id, SyncEntityType::Note, note_id, op, revision, payload);
    Statement(conn, update).bind(1, ctx.now).bind(2, next).bind(3, note_id).run();
  }
}

}  // namespace

json::Ordered TrashedNotebookDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["name"] = name;
  o["trashedAt"] = trashed_at;
  o["noteCount"] = note_count;
  return o;
}

json::Ordered EmptyTrashResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["notebooks"] = notebooks;
  o["notes"] = notes;
  o["events"] = events;
  return o;
}

std::int64_t trash_notebook(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                            const Clock& clock) {
  return with_storage_errors([&] {
    Transaction tx(conn);
    const SpaceWriteContext ctx = notebook_write_context(conn, space_id, notebook_id, clock);
    Statement nb(conn, "SELECT is_trashed, sync_revision FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
    nb.bind(1, notebook_id).bind(2, space_id);
    if (!nb.step()) throw not_found_error(std::string(kNotebookNotFound));
    // Trashing again would replace the trash time and cut the tie to the notes that went along the
    // first time.
    if (nb.int64(0) == 1) throw validation_error("O caderno já está na lixeira.");
    const std::int64_t base = nb.int64(1);
    // The notebook in hand is live and counts itself, so a count of 1 means it is the last one.
    if (count_active_notebooks(conn, space_id) < 2) {
      throw conflict_error("Este é o único caderno do espaço. Crie outro antes de mandar este para a lixeira.");
    }

    // Serves for the notebook and, further down, for each of its notes.
    const json::Value payload = {{"isTrashed", true}, {"trashedAt", ctx.now}};
    const std::int64_t next = record_notebook_trash_change(conn, ctx, space_id, SyncEntityType::Notebook,
                                                           notebook_id, OutboxOperation::Update, base, payload);
    Statement(conn,
              "UPDATE notebooks SET is_trashed = 1, trashed_at = ?1, sync_revision = ?2, updated_at = ?1 "
              "WHERE id = ?3")
        .bind(1, ctx.now)
        .bind(2, next)
        .bind(3, notebook_id)
        .run();

    // Live notes alone. If note A was trashed at 10:00 and the notebook goes at 11:00 with B and
    // C, A keeps 10:00, the answer is 2, and a later restore looks for 11:00 and leaves A in the
    // trash.
    const auto notes = query_id_revisions(
        conn, "SELECT id, sync_revision FROM notes WHERE notebook_id = ?1 AND workspace_id = ?2 AND is_trashed = 0",
        {std::string(notebook_id), std::string(space_id)});
    move_notes_along(conn, ctx, space_id, notes, OutboxOperation::Update, payload,
                     "UPDATE notes SET is_trashed = 1, trashed_at = ?1, sync_revision = ?2, updated_at = ?1 WHERE id = ?3");
    tx.commit();
    return static_cast<std::int64_t>(notes.size());
  });
}

std::int64_t restore_notebook(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                              const Clock& clock) {
  return with_storage_errors([&] {
    Transaction tx(conn);
    const SpaceWriteContext ctx = notebook_write_context(conn, space_id, notebook_id, clock);
    Statement nb(conn, "SELECT trashed_at, sync_revision FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
    nb.bind(1, notebook_id).bind(2, space_id);
    if (!nb.step()) throw not_found_error(std::string(kNotebookNotFound));
    // Has to be read before bring_notebook_back, which sets the column to NULL; the note query
    // below still needs the old value.
    const auto trashed_at = nb.optional_text(0);
    if (!trashed_at) throw validation_error("O caderno não está na lixeira.");
    const std::int64_t base = nb.int64(1);

    bring_notebook_back(conn, ctx, space_id, notebook_id, base);

    // Exactly the notes that went with it share its trash time.
    const auto notes = query_id_revisions(
        conn,
        "SELECT id, sync_revision FROM notes WHERE notebook_id = ?1 AND workspace_id = ?2 AND is_trashed = 1 "
        "AND trashed_at = ?3",
        {std::string(notebook_id), std::string(space_id), *trashed_at});
    // Here ?1 is just the update time: the notes lose their trash time altogether.
    move_notes_along(conn, ctx, space_id, notes, OutboxOperation::Restore, {{"isTrashed", false}},
                     "UPDATE notes SET is_trashed = 0, trashed_at = NULL, sync_revision = ?2, updated_at = ?1 WHERE id = ?3");
    tx.commit();
    return static_cast<std::int64_t>(notes.size());
  });
}

// Checks no rights and opens no transaction, so the caller must have obtained `ctx` from a write
// check and hold a transaction around the call. The notebook does not return to its former place.
std::int64_t bring_notebook_back(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                                 std::string_view notebook_id, std::int64_t current_revision) {
  return with_storage_errors([&] {
    // Live places 0, 1 and 4 give 5; with no live notebook, -1 + 1 gives place 0.
    Statement last(conn, "SELECT COALESCE(MAX(sort_order), -1) FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0");
    last.bind(1, space_id);
    if (!last.step()) throw no_row_error();
    const std::int64_t place = last.int64(0) + 1;
    last.reset();

    // The place travels in the record together with the restore, so the record and the row name
    // the same position.
    const std::int64_t next =
        record_notebook_trash_change(conn, ctx, space_id, SyncEntityType::Notebook, notebook_id,
                                     OutboxOperation::Restore, current_revision, {{"isTrashed", false}, {"sortOrder", place}});
    Statement(conn,
              "UPDATE notebooks SET is_trashed = 0, trashed_at = NULL, sort_order = ?1, sync_revision = ?2, "
              "updated_at = ?3 WHERE id = ?4")
        .bind(1, place)
        .bind(2, next)
        .bind(3, ctx.now)
        .bind(4, notebook_id)
        .run();
    return place;
  });
}

std::int64_t delete_notebook_forever(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                                     const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(notebook_id);
  // Each note goes in a transaction of its own, a step of this one: a
  // failure halfway leaves the notebook with all its notes.
  Transaction whole(conn);
  // A live notebook is refused: it has to pass through the trash first, where the rule about the
  // last notebook is applied.
  with_storage_errors([&] {
    Statement nb(conn, "SELECT is_trashed FROM notebooks WHERE id = ?1 AND workspace_id = ?2");
    nb.bind(1, notebook_id).bind(2, space_id);
    if (!nb.step()) throw not_found_error(std::string(kNotebookNotFound));
    if (nb.int64(0) != 1) throw validation_error("Só cadernos na lixeira podem ser apagados para sempre.");
  });
  // Checked before any note goes: a refusal must not leave the notebook
  // half emptied.
  require_notebook_owner(conn, space_id, notebook_id, current_user_id(conn));

  // query_id_revisions yields pairs of id and revision. delete_note_forever takes the id alone, so
  // a constant 0 fills the second column.
  const auto notes = query_id_revisions(conn, "SELECT id, 0 FROM notes WHERE notebook_id = ?1 AND workspace_id = ?2",
                                        {std::string(notebook_id), std::string(space_id)});
  for (const auto& note : notes) delete_note_forever(conn, space_id, note.first, clock);

  // The notebook goes last. If the write check or the record throws here, `whole` has not been
  // committed and the notes deleted above come back.
  with_storage_errors([&] {
    Transaction tx(conn);
    SpaceWriteContext ctx = authorize_space_write(conn, space_id);
    ctx.now = now_text(clock);
    Statement rev(conn, "SELECT sync_revision FROM notebooks WHERE id = ?1");
    rev.bind(1, notebook_id);
    if (!rev.step()) throw no_row_error();
    record_notebook_trash_change(conn, ctx, space_id, SyncEntityType::Notebook, notebook_id, OutboxOperation::Delete,
                                 rev.int64(0), json::Value::object());
    // Ends the read of this row before the row itself is deleted.
    rev.reset();
    Statement(conn, "DELETE FROM notebooks WHERE id = ?1").bind(1, notebook_id).run();
    tx.commit();
    // `tx` is a step inside `whole`, so nothing is final until this second commit.
    whole.commit();
  });
  return static_cast<std::int64_t>(notes.size());
}

// The note count uses the same trash-time match as restore_notebook. Notes trashed on their own
// before the notebook went are not in it, although delete_notebook_forever would remove them too.
std::vector<TrashedNotebookDto> list_trashed_notebooks(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  require_space_role(conn, current_user_id(conn), space_id, AccessMode::Read);
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT nb.id, nb.name, nb.trashed_at, "
                 "(SELECT COUNT(*) FROM notes n WHERE n.notebook_id = nb.id AND n.is_trashed = 1 "
                 "AND n.trashed_at = nb.trashed_at) "
                 "FROM notebooks nb WHERE nb.workspace_id = ?1 AND nb.is_trashed = 1 "
                 "ORDER BY nb.trashed_at DESC, nb.id");
    st.bind(1, space_id);
    return collect_rows(st, [](const Statement& row) {
      return TrashedNotebookDto{row.text(0), row.text(1), row.text(2), row.int64(3)};
    });
  });
}

// The callable must undo its own partial work when it throws, because after a false the caller
// carries on and commits the surrounding transaction. Exceptions other than CommandError pass
// straight through.
bool delete_or_leave(std::string_view what, std::string_view id, const std::function<void()>& deletion) {
  try {
    deletion();
    return true;
  } catch (const CommandError& e) {
    // These three codes do not concern the item at hand, so going on to the next one is not
    // attempted.
    if (e.code == CommandErrorCode::StorageError || e.code == CommandErrorCode::NoActiveSession ||
        e.code == CommandErrorCode::NotInitialized) {
      throw;
    }
    write_log(LogLevel::Aviso, "[LIXEIRA] " + std::string(what) + " " + std::string(id) +
                                   " ficou na lixeira: " + e.message);
    return false;
  }
}

EmptyTrashResultDto empty_space_trash(sqlite3* conn, std::string_view space_id, const Clock& clock) {
  parse_uuid_v4(space_id);
  require_space_role(conn, current_user_id(conn), space_id, AccessMode::Write);
  const std::vector<std::string> params{std::string(space_id)};
  EmptyTrashResultDto out;
  // Every item is one step of this transaction: one the user may not delete
  // is left as it was and the others go; a storage failure leaves the trash
  // as it was.
  Transaction whole(conn);

  // The ids are collected into a vector before the loop starts, so deleting rows does not disturb
  // the listing.
  for (const auto& row :
       query_id_revisions(conn, "SELECT id, 0 FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 1", params)) {
    const std::string& notebook_id = row.first;  // not a structured binding: clang 14 cannot capture those
    // Assigned when the deletion returns normally and added to the total just in that case.
    std::int64_t notes = 0;
    if (delete_or_leave("Caderno", notebook_id,
                        [&] { notes = delete_notebook_forever(conn, space_id, notebook_id, clock); })) {
      ++out.notebooks;
      out.notes += notes;
    }
  }
  // Queried after the notebooks are done, so notes deleted with them no longer appear. What
  // remains are notes trashed on their own and notes of a notebook that was left in the trash. A
  // notebook with 3 notes and 2 separate trashed notes make out.notes 5.
  for (const auto& row :
       query_id_revisions(conn, "SELECT id, 0 FROM notes WHERE workspace_id = ?1 AND is_trashed = 1", params)) {
    const std::string& note_id = row.first;
    if (delete_or_leave("Nota", note_id, [&] { delete_note_forever(conn, space_id, note_id, clock); })) ++out.notes;
  }
  // Events are tied to a space through their calendar, hence the join.
  for (const auto& row : query_id_revisions(
           conn,
           "SELECT e.id, 0 FROM events e JOIN calendars c ON c.id = e.calendar_id "
           "WHERE c.workspace_id = ?1 AND e.is_trashed = 1",
           params)) {
    const std::string& event_id = row.first;
    if (delete_or_leave("Evento", event_id, [&] { calendar::delete_event_forever(conn, space_id, event_id, clock); })) {
      ++out.events;
    }
  }
  with_storage_errors([&] { whole.commit(); });
  return out;
}

}  // namespace norvo::db
