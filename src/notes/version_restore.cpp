/*
 * Puts a note back to the title and blocks of one of its versions. After the id and access checks,
 * a single transaction reads the note and the version, refuses a stale caller, verifies the
 * snapshot, and only then rewrites blocks, links and the note row. The same transaction inserts a
 * new version and queues the change in the outbox, so history, note and sync agree once it
 * commits. The answer is loaded from the database after that.
 */
#include "notes/version_restore.h"

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <date/date.h>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/validators.h"
#include "notes/blocks.h"
#include "notes/notes.h"
#include "notes/note_access.h"
#include "notes/note_links.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

NoteDocumentDto restore_note_version(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                     const RestoreNoteVersionPayloadDto& payload, const Clock& clock) {
  // Called only for the throw: a malformed id stops here, before any query runs.
  parse_uuid_v4(space_id);
  parse_uuid_v4(note_id);
  parse_uuid_v4(payload.version_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_note_write(conn, note_id, space_id, user);

  with_storage_errors([&] {
    Transaction tx(conn);
    struct NoteRow {
      std::string title;
      std::int64_t content_revision, current_version;
      std::int64_t sync_revision;
    };
    std::optional<NoteRow> note;
    {
      Statement st(conn,
                   "SELECT title, content_revision, current_version, snippet, is_trashed, sync_revision\n"
                   "         FROM notes\n"
                   "         WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, note_id).bind(2, space_id);
      if (st.step()) note = NoteRow{st.text(0), st.int64(1), st.int64(2), st.int64(5)};
    }
    if (!note) throw not_found_error("Nota não encontrada.");
    auto version = find_version(conn, note_id, payload.version_id);
    if (!version) throw not_found_error("Versão não encontrada.");
    // Optimistic lock: if the caller last saw revision 7 and the note is at 8, the restore is
    // refused before anything is written.
    if (payload.expected_content_revision != note->content_revision) {
      throw conflict_error("Conflito de concorrência: expected_content_revision diverge da revisão atual da nota.");
    }
    // The new number is current_version + 1, which is free only if current_version is the highest
    // number in use.
    check_current_version_is_max(conn, note_id, note->current_version);
    ValidatedVersion restored = read_note_version(*version);
    const CanonicalBlocks current = canonical_blocks_json(load_note_blocks(conn, note_id));
    // This return leaves only the lambda, before any write or commit. Restoring identical content
    // therefore adds no version, revision or outbox entry, and the caller still gets the document
    // loaded below.
    if (note->title == version->title_snapshot && current.sha256_hex == version->content_hash) return;

    const std::int64_t number = next_version_number(note->current_version);
    // Tested before the addition, because overflowing a signed integer is undefined behaviour.
    if (payload.expected_content_revision == std::numeric_limits<std::int64_t>::max()) {
      throw validation_error("Overflow na revisão de conteúdo da nota: limite máximo atingido.");
    }
    const std::int64_t content_revision = payload.expected_content_revision + 1;
    const std::string device = local_device_id(conn);
    const std::int64_t sync_revision = next_sync_revision(note->sync_revision);

    write_note_blocks(conn, space_id, note_id, restored.blocks);
    rebuild_note_links(conn, space_id, note_id, restored.blocks);
    const std::string snippet = note_snippet(restored.blocks);
    // One canonical text serves both the version row and the outbox payload, so they cannot
    // differ.
    const CanonicalBlocks canonical = canonical_blocks_json(restored.blocks);
    const std::string now = now_text(clock);
    // The row takes the new number while the summary names the source: restoring version 3 of a
    // note at version 9 inserts version 10, "Restauração da versão 3".
    insert_note_version(conn, note_id, number, version->title_snapshot, canonical.sha256_hex, canonical.json, user,
                        "Restauração da versão " + std::to_string(version->version_number), now);
    update_note_content(conn, space_id, note_id,
                        {version->title_snapshot, snippet, content_revision, number, sync_revision, now});
    // The value form, keys in byte order; its blocks are the canonical text.
    std::string out;
    json::Writer w(out);
    w.begin_object().key("blocks").raw(canonical.json).key("restoredFromVersion").integer(version->version_number);
    w.key("title").string(version->title_snapshot).end_object();
    insert_outbox_text(conn,
                       OutboxChange{new_uuid_v7(clock).to_string(), std::string(space_id), device, user,
                                    SyncEntityType::Note, std::string(note_id), OutboxOperation::Restore,
                                    note->sync_revision, sync_revision, json::Value(), now},
                       out);
    tx.commit();
  });
  return load_note_document(conn, space_id, note_id);
}

}  // namespace norvo::db
