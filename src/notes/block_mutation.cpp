/*
 * Applies one block change to a note under an optimistic revision check. mutate_block checks
 * access, compares the caller's revision with the stored one, then works on the whole block list
 * in memory: the mutation gets its id, is applied to a copy, and the result is compared with what
 * was stored. A real change rewrites blocks, links, snippet and revisions and records the mutation
 * for the outbox, in one transaction; an unchanged list ends early.
 */
#include "notes/block_mutation.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "notes/blocks.h"
#include "notes/note_access.h"
#include "notes/note_links.h"
#include "notes/note_outbox.h"
#include "notes/notes.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"

namespace norvo::db {

namespace {

// The caller supplies the message, so a missing reference block and a missing target block read
// differently. The iterator points into blocks and is invalid once the list is changed.
std::vector<BlockNodeDto>::iterator find_block(std::vector<BlockNodeDto>& blocks, std::string_view id,
                                               std::string_view missing) {
  auto it = std::find_if(blocks.begin(), blocks.end(), [&](const BlockNodeDto& b) { return b.id == id; });
  if (it == blocks.end()) throw not_found_error(std::string(missing));
  return it;
}

constexpr std::string_view kReferenceMissing = "Bloco de referência não encontrado na nota.";
constexpr std::string_view kTargetMissing = "Bloco alvo não encontrado na nota.";

}  // namespace

json::Ordered BlockMutationResultDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["success"] = success;
  o["newContentRevision"] = new_content_revision;
  return o;
}

// A blank id counts as missing. Replace and Delete are left alone because they find their block
// through block_id.
void complete_block_mutation(BlockMutationDto& mutation, const Clock& clock, Random& random) {
  if (mutation.op == BlockMutationOp::Replace || mutation.op == BlockMutationOp::Delete || !mutation.block) return;
  auto& id = mutation.block->id;
  if (!id || trim_white_space(*id).empty()) id = new_block_id(clock, random);
}

// Takes the list by value, so the caller keeps its original for comparison. For operations that
// need a block, value() throws when the mutation has none.
std::vector<BlockNodeDto> apply_block_mutation(std::vector<BlockNodeDto> blocks, const BlockMutationDto& m) {
  switch (m.op) {
    case BlockMutationOp::InsertAfter:
    case BlockMutationOp::InsertBefore: {
      auto at = find_block(blocks, m.block_id, kReferenceMissing);
      // insert places the new block before the iterator, so inserting after B in A, B, C moves on
      // to C and gives A, B, X, C. After the last block the iterator becomes end() and the insert
      // appends.
      if (m.op == BlockMutationOp::InsertAfter) ++at;
      blocks.insert(at, block_row_from_payload(m.block.value()));
      break;
    }
    case BlockMutationOp::Replace: {
      auto at = find_block(blocks, m.block_id, kTargetMissing);
      const BlockPayloadDto& b = m.block.value();
      // A replacement may omit its id but not change it; the row keeps block_id either way.
      if (b.id && *b.id != m.block_id)
        throw validation_error("ID do bloco no payload de replace diverge do targetBlockId.");
      *at = BlockNodeDto{m.block_id, b.type, b.properties, b.content};
      break;
    }
    case BlockMutationOp::Delete:
      blocks.erase(find_block(blocks, m.block_id, kTargetMissing));
      break;
    case BlockMutationOp::Append:
      blocks.push_back(block_row_from_payload(m.block.value()));
      break;
  }
  return blocks;
}

BlockMutationResultDto mutate_block(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                    MutateBlockPayloadDto payload, const Clock& clock) {
  if (payload.expected_content_revision < 1)
    throw validation_error("expectedContentRevision deve ser maior ou igual a 1.");
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_note_write(conn, note_id, space_id, user);

  return with_storage_errors([&] {
    // The revision is read in the same transaction that writes, so the comparison and the update
    // belong together.
    Transaction tx(conn);
    std::int64_t content_revision = 0, sync_revision = 0;
    {
      Statement st(conn, "SELECT content_revision, sync_revision FROM notes WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, note_id).bind(2, space_id);
      if (!st.step()) throw not_found_error("Nota não encontrada.");
      content_revision = st.int64(0);
      sync_revision = st.int64(1);
    }
    // A caller that edited revision 7 while the note stands at 8 gets a conflict, and nothing has
    // been written yet.
    if (content_revision != payload.expected_content_revision)
      throw conflict_error("Conflito de concorrência: expected_content_revision diverge da revisão atual da nota.");

    // The id is settled before the mutation is applied, so the stored block and the mutation
    // recorded below carry the same one.
    complete_block_mutation(payload.mutation, clock);
    const std::vector<BlockNodeDto> stored = load_note_blocks(conn, note_id);
    const std::vector<BlockNodeDto> changed = apply_block_mutation(stored, payload.mutation);
    // Replacing a block with identical content, for example, keeps both revisions and updated_at
    // and records no change.
    if (same_blocks(changed, stored)) {
      tx.commit();
      return BlockMutationResultDto{true, content_revision};
    }

    // Incrementing the largest signed value would be undefined behaviour, so it is refused first.
    if (content_revision == std::numeric_limits<std::int64_t>::max())
      throw validation_error("Overflow na revisão de conteúdo da nota: limite máximo atingido.");
    const std::int64_t new_content = content_revision + 1;
    const std::int64_t new_sync = next_sync_revision(sync_revision);

    // Blocks, links and snippet all derive from the same changed list, so a new step that alters
    // blocks has to come before them.
    write_note_blocks(conn, space_id, note_id, changed);
    rebuild_note_links(conn, space_id, note_id, changed);
    const std::string snippet = note_snippet(changed);
    const std::string now = now_text(clock);

    Statement(conn,
              "UPDATE notes\n         SET snippet = ?1, content_revision = ?2, sync_revision = ?3, updated_at = ?4\n"
              "         WHERE id = ?5 AND workspace_id = ?6")
        .bind(1, snippet)
        .bind(2, new_content)
        .bind(3, new_sync)
        .bind(4, now)
        .bind(5, note_id)
        .bind(6, space_id)
        .run();

    // The outbox gets the mutation itself, not the whole list, along with the sync revisions
    // before and after it.
    json::Value out = json::Value::object();
    out["mutation"] = to_value(payload.mutation);
    record_note_change(conn, space_id, note_id, user, OutboxOperation::Update, sync_revision, new_sync, std::move(out),
                       now, clock);
    tx.commit();
    return BlockMutationResultDto{true, new_content};
  });
}

}  // namespace norvo::db
