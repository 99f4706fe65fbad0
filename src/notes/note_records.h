// The payloads of the note commands that change content (create, save, one
// block mutation) and the two small enumerations that note and version
// records carry. The agents' tools build the same payloads as JSON values,
// so their changes pass the same checks. Readers throw json::DecodeError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "notes/block_model.h"

namespace norvo::db {

enum class CheckpointIntent { ManualSave, NoteSwitch };
enum class NoteAuthorType { User, Agent };

std::string_view to_text(CheckpointIntent i);
std::string_view to_text(NoteAuthorType t);
std::optional<NoteAuthorType> author_type_from_text(std::string_view s);

struct CreateNotePayloadDto {
  std::optional<std::string> title;  // untrimmed
  std::optional<std::string> notebook_id;
  std::optional<std::vector<BlockNodeDto>> blocks;
};

struct SaveNotePayloadDto {
  std::int64_t expected_content_revision = 1;
  std::optional<std::string> title;  // untrimmed
  std::optional<std::vector<BlockNodeDto>> blocks;
  std::optional<std::vector<NotePropertyDto>> properties;
  std::optional<std::vector<std::string>> tags;  // white space collapsed
  std::optional<CheckpointIntent> checkpoint_intent;
};

enum class BlockMutationOp { InsertAfter, InsertBefore, Replace, Delete, Append };

std::string_view to_text(BlockMutationOp op);

struct BlockMutationDto {
  BlockMutationOp op = BlockMutationOp::Append;
  // referenceBlockId of the inserts, targetBlockId of replace and delete;
  // empty for append.
  std::string block_id;
  // Present for every operation but delete.
  std::optional<BlockPayloadDto> block;
};

struct MutateBlockPayloadDto {
  std::int64_t expected_content_revision = 1;
  BlockMutationDto mutation;
};

CreateNotePayloadDto read_create_note_payload(json::Node n);
SaveNotePayloadDto read_save_note_payload(json::Node n);
MutateBlockPayloadDto read_mutate_block_payload(json::Node n);
BlockMutationDto read_block_mutation(json::Node n);

// {"operation":…, the variant's fields…} as a sorted value.
json::Value to_value(const BlockMutationDto& m);

}  // namespace norvo::db
