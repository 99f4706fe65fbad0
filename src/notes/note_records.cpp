/*
 * Reads the JSON payloads of the create, save and block mutation calls into typed records, and
 * writes a block mutation back to JSON. Each reader lists its fields with a function that checks
 * and stores the value, and the final read() goes through them. Optional fields that are absent
 * leave the record's member as it was constructed. The enum values are converted by their position
 * in the name tables, in both directions.
 */
#include "notes/note_records.h"

#include <array>
#include <limits>

#include "core/ids.h"
#include "core/validators.h"
#include "store/field_checks.h"

namespace norvo::db {

namespace {

using json::Fields;
using json::Node;

// The position in each of these tables is the enum's numeric value. Reordering or inserting a name
// without the same change in the enum would silently give values the wrong text.
constexpr std::array<std::string_view, 2> kIntents{"manualSave", "noteSwitch"};
constexpr std::array<std::string_view, 2> kAuthorTypes{"USER", "AGENT"};
constexpr std::array<std::string_view, 5> kOperations{"insert_after", "insert_before", "replace", "delete",
                                                      "append"};

std::int64_t read_content_revision(Node v) {
  // The number is read outside the check, so check_field deals only with the revision rule and not
  // with a value that is no integer.
  const auto n = v.int64();
  return check_field(v, [&] { return check_content_revision(n); }, true);
}

std::vector<std::string> read_tags(Node v) {
  return v.list<std::string>(
      [](Node t) { return checked_string(t, [](const std::string& s) { return validate_tag_name(s); }); });
}

}  // namespace

std::string_view to_text(CheckpointIntent i) { return kIntents[static_cast<size_t>(i)]; }
std::string_view to_text(NoteAuthorType t) { return kAuthorTypes[static_cast<size_t>(t)]; }
std::string_view to_text(BlockMutationOp op) { return kOperations[static_cast<size_t>(op)]; }

std::optional<NoteAuthorType> author_type_from_text(std::string_view s) {
  // The comparison is exact, so "user" in lower case matches nothing and gives an empty result.
  for (size_t i = 0; i < kAuthorTypes.size(); ++i) {
    if (kAuthorTypes[i] == s) return static_cast<NoteAuthorType>(i);
  }
  return std::nullopt;
}

CreateNotePayloadDto read_create_note_payload(Node n) {
  CreateNotePayloadDto p;
  Fields(n, "struct CreateNotePayloadDto")
      .optional("title",
                [&](Node v) {
                  p.title = v.string();
                  // On creation the title is kept as sent and only its length is checked. Saving
                  // instead stores what checked_string returns.
                  check_field(v, [&] { check_note_title_length(*p.title); }, true);
                })
      .optional("notebookId",
                [&](Node v) {
                  p.notebook_id = read_uuid_v4_text(v);
                })
      .optional("blocks", [&](Node v) { p.blocks = read_block_list(v); })
      .read();
  return p;
}

SaveNotePayloadDto read_save_note_payload(Node n) {
  SaveNotePayloadDto p;
  // Of the payload readers here, this is the one that denies unknown fields, so a misspelled name
  // is refused instead of being taken as an absent field.
  Fields(n, "struct SaveNotePayloadDto")
      .required("expectedContentRevision", [&](Node v) { p.expected_content_revision = read_content_revision(v); })
      .optional("title",
                [&](Node v) {
                  p.title = checked_string(v, [](const std::string& s) { return validate_note_title(s); });
                })
      .optional("blocks", [&](Node v) { p.blocks = read_block_list(v); })
      .optional("properties", [&](Node v) { p.properties = read_property_list(v); })
      .optional("tags", [&](Node v) { p.tags = read_tags(v); })
      .optional("checkpointIntent",
                [&](Node v) { p.checkpoint_intent = static_cast<CheckpointIntent>(v.variant(kIntents)); })
      .deny_unknown()
      .read();
  return p;
}

BlockMutationDto read_block_mutation(Node n) {
  BlockMutationDto m;
  // The operation is read first because it decides which other fields are required.
  m.op = static_cast<BlockMutationOp>(n.tag("operation", kOperations, "internally tagged enum BlockMutationDto"));
  Fields fields(n.buffered(), "internally tagged enum BlockMutationDto");
  auto id = [&](Node v) { m.block_id = read_block_id(v); };
  auto block = [&](Node v) { m.block = read_block_payload(v); };
  // block_id serves two roles: for the inserts it is the block to insert next to, for replace and
  // delete the block acted upon. Append has no id and delete no block, so those members stay as
  // constructed.
  switch (m.op) {
    case BlockMutationOp::InsertAfter:
    case BlockMutationOp::InsertBefore:
      fields.required("referenceBlockId", id).required("block", block);
      break;
    case BlockMutationOp::Replace:
      fields.required("targetBlockId", id).required("block", block);
      break;
    case BlockMutationOp::Delete:
      fields.required("targetBlockId", id);
      break;
    case BlockMutationOp::Append:
      fields.required("block", block);
      break;
  }
  fields.read();
  return m;
}

MutateBlockPayloadDto read_mutate_block_payload(Node n) {
  MutateBlockPayloadDto p;
  Fields(n, "struct MutateBlockPayloadDto")
      .required("expectedContentRevision", [&](Node v) { p.expected_content_revision = read_content_revision(v); })
      .required("mutation", [&](Node v) { p.mutation = read_block_mutation(v); })
      .read();
  return p;
}

// The inverse of read_block_mutation, which must use the same field name for each operation. A
// delete of block X becomes {"operation": "delete", "targetBlockId": "X"}.
json::Value to_value(const BlockMutationDto& m) {
  json::Value o = json::Value::object();
  o["operation"] = to_text(m.op);
  switch (m.op) {
    case BlockMutationOp::InsertAfter:
    case BlockMutationOp::InsertBefore:
      o["referenceBlockId"] = m.block_id;
      break;
    case BlockMutationOp::Replace:
    case BlockMutationOp::Delete:
      o["targetBlockId"] = m.block_id;
      break;
    case BlockMutationOp::Append:
      break;
  }
  // This depends on the block being present and not on the operation, so a delete that was read
  // from JSON writes none.
  if (m.block) o["block"] = to_value(*m.block);
  return o;
}

}  // namespace norvo::db
