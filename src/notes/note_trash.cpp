/*
 * Moves a note between live and trashed or deletes it for good, writing each change and its outbox
 * record in one transaction. Trashing and restoring share set_note_trashed, which reads the
 * current state and revision, stops if nothing would change, and otherwise writes the row and its
 * record with the next revision. Restoring together with the notebook first brings a trashed
 * notebook back through the notebook hooks. Each action checks the user's rights before it writes.
 */
#include "notes/note_trash.h"

#include <cstdint>
#include <optional>

#include "calendar/event_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "notes/note_access.h"
#include "notes/note_outbox.h"
#include "notes/notebook_hooks.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

constexpr std::string_view kNoteNotFound = "Nota não encontrada.";

// The write role and the notebook-owner rule; answers the current user.
std::string authorize_note_owner_action(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  // The role is checked first, then the notebook's ownership. The user is returned so that the
  // callers can name the same one in the outbox record.
  std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_notebook_owner_for_note(conn, note_id, space_id, user);
  return user;
}

// Moves the note into or out of the trash; nothing when it already is there.
NoteMetadataDto set_note_trashed(sqlite3* conn, std::string_view space_id, std::string_view note_id, bool trashed,
                                 const Clock& clock) {
  const std::string user = authorize_note_owner_action(conn, space_id, note_id);
  with_storage_errors([&] {
    Transaction tx(conn);
    Statement st(conn, "SELECT is_trashed, sync_revision FROM notes WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, note_id).bind(2, space_id);
    if (!st.step()) throw not_found_error(std::string(kNoteNotFound));
    const bool is_trashed = st.int64(0) == 1;
    const std::int64_t base = st.int64(1);
    // Ends the read before the row it stands on is updated or the transaction closes.
    st.reset();
    if (is_trashed == trashed) return;  // rolled back: nothing was written

    const std::int64_t next = next_sync_revision(base);
    const std::string now = now_text(clock);
    json::Value payload = json::Value::object();
    if (trashed) {
      Statement(conn,
                "UPDATE notes SET is_trashed = 1, trashed_at = ?1, sync_revision = ?2, updated_at = ?3 "
                "WHERE id = ?4 AND workspace_id = ?5")
          .bind(1, now)
          .bind(2, next)
          .bind(3, now)
          .bind(4, note_id)
          .bind(5, space_id)
          .run();
      payload["isTrashed"] = true;
      payload["trashedAt"] = now;
    } else {
      Statement(conn,
                "UPDATE notes SET is_trashed = 0, trashed_at = NULL, sync_revision = ?1, updated_at = ?2 "
                "WHERE id = ?3 AND workspace_id = ?4")
          .bind(1, next)
          .bind(2, now)
          .bind(3, note_id)
          .bind(4, space_id)
          .run();
      payload["isTrashed"] = false;
      // An explicit null records that the time was cleared; a missing key would say nothing about
      // it.
      payload["trashedAt"] = nullptr;
    }
    // Trashing is recorded as an Update, bringing back as a Restore. The record is written before
    // the commit, so row and record are kept or dropped together.
    record_note_change(conn, space_id, note_id, user, trashed ? OutboxOperation::Update : OutboxOperation::Restore,
                       base, next, std::move(payload), now, clock);
    tx.commit();
  });
  // Read after the transaction, so a call that changed nothing gets its answer here too.
  return get_note_metadata(conn, space_id, note_id);
}

// Brings a trashed notebook back after every live notebook of the space.
void restore_trashed_notebook(sqlite3* conn, std::string_view space_id, std::string_view notebook_id) {
  // The revision is read in the same transaction in which the hook uses it, so another connection
  // cannot move it in between.
  with_storage_errors([&] {
    Transaction tx(conn);
    const SpaceWriteContext ctx = authorize_space_write(conn, space_id);
    Statement rev(conn, "SELECT sync_revision FROM notebooks WHERE id = ?1");
    rev.bind(1, notebook_id);
    if (!rev.step()) throw no_row_error();
    notebook_hooks().bring_notebook_back(conn, ctx, space_id, notebook_id, rev.int64(0));
    tx.commit();
  });
}

}  // namespace

json::Ordered DeleteNoteResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["success"] = success;
  o["noteId"] = note_id;
  return o;
}

NoteMetadataDto trash_note(sqlite3* conn, std::string_view space_id, std::string_view note_id, const Clock& clock) {
  return set_note_trashed(conn, space_id, note_id, true, clock);
}

NoteMetadataDto restore_note(sqlite3* conn, std::string_view space_id, std::string_view note_id, const Clock& clock) {
  return set_note_trashed(conn, space_id, note_id, false, clock);
}

NoteMetadataDto restore_note_and_notebook(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                          const Clock& clock) {
  // Empty when the note is missing, is in no notebook (the inner join yields no row) or its
  // notebook is live. A missing note is left for restore_note to report.
  const std::optional<std::string> trashed_notebook = with_storage_errors([&]() -> std::optional<std::string> {
    Statement st(conn,
                 "SELECT nb.id, nb.is_trashed FROM notes n JOIN notebooks nb ON nb.id = n.notebook_id "
                 "WHERE n.id = ?1 AND n.workspace_id = ?2");
    st.bind(1, note_id).bind(2, space_id);
    if (!st.step() || st.int64(1) != 1) return std::nullopt;
    return st.text(0);
  });
  if (trashed_notebook) {
    // The checks of the note's own restore come first, so a refused restore
    // brings nothing back.
    authorize_note_owner_action(conn, space_id, note_id);
    // Ends before the note's own transaction starts; the two are undone together only if a
    // caller's transaction surrounds them.
    restore_trashed_notebook(conn, space_id, *trashed_notebook);
  }
  return restore_note(conn, space_id, note_id, clock);
}

DeleteNoteResultDto delete_note_forever(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                        const Clock& clock) {
  const std::string user = authorize_note_owner_action(conn, space_id, note_id);
  with_storage_errors([&] {
    Transaction tx(conn);
    const std::int64_t base = [&] {
      Statement st(conn, "SELECT sync_revision FROM notes WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, note_id).bind(2, space_id);
      if (!st.step()) throw not_found_error(std::string(kNoteNotFound));
      return st.int64(0);
    }();
    const std::int64_t next = next_sync_revision(base);
    // Called before the events are touched: this order puts the note's Delete ahead of their
    // Updates.
    record_note_change(conn, space_id, note_id, user, OutboxOperation::Delete, base, next, json::Value::object(),
                       now_text(clock), clock);

    // Has to run while the links still exist, since it finds the events through them. DISTINCT
    // makes an event linked to the note more than once move a single revision; events in another
    // space's calendars are left out.
    const auto events = query_id_revisions(
        conn,
        "SELECT DISTINCT r.event_id, e.sync_revision FROM note_event_relations r\n"
        "JOIN events e ON e.id = r.event_id JOIN calendars c ON c.id = e.calendar_id\n"
        "WHERE r.note_id = ?1 AND c.workspace_id = ?2",
        {std::string(note_id), std::string(space_id)});
    // The write context is needed only for touching events, so a note without any skips it.
    if (!events.empty()) {
      const SpaceWriteContext ctx = authorize_space_write(conn, space_id);
      Statement(conn, "DELETE FROM note_event_relations WHERE note_id = ?1").bind(1, note_id).run();
      for (const auto& [event_id, revision] : events) calendar::touch_event_revision(conn, ctx, space_id, event_id, revision);
    }
    Statement(conn, "DELETE FROM notes WHERE id = ?1 AND workspace_id = ?2").bind(1, note_id).bind(2, space_id).run();
    tx.commit();
  });
  // Failures leave by exception, so reaching this point means the deletion went through.
  return DeleteNoteResultDto{true, std::string(note_id)};
}

}  // namespace norvo::db
