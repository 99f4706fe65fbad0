// Changing one block of a note without sending the whole note: insert a
// block next to another, replace one, delete one or append one. Guarded by
// the note's content revision like a save; rewrites the block rows, links
// and snippet and records the change in the outbox, but records no version
// and leaves title, properties and tags alone.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "notes/block_model.h"
#include "notes/note_records.h"

namespace norvo::db {

struct BlockMutationResultDto {
  bool success = true;
  std::int64_t new_content_revision = 1;

  json::Ordered to_json() const;
};

// Opens its own immediate transaction (a savepoint inside a caller's one).
BlockMutationResultDto mutate_block(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                    MutateBlockPayloadDto payload, const Clock& clock = system_clock());

// Gives an inserted or appended block without a usable id a new one; a
// replacement keeps what it came with.
void complete_block_mutation(BlockMutationDto& mutation, const Clock& clock = system_clock(),
                             Random& random = system_random());

// The note's block list after the mutation. Throws CommandError for a
// missing reference or target and for a replacement that names another id.
std::vector<BlockNodeDto> apply_block_mutation(std::vector<BlockNodeDto> blocks, const BlockMutationDto& mutation);

}  // namespace norvo::db
