/*
 * Reads the create, save and block mutation requests for a note from JSON into typed records, and
 * writes a block mutation back to JSON. Each request reader first insists on an object, then
 * converts and checks one field after another and throws at the first problem, so the caller gets
 * a complete record or none. read_mutate_block_payload hands its inner object to
 * read_block_mutation, which in turn hands the block to read_block_payload. Enumerations cross in
 * both directions through the name tables, by index. Where a request has several faults, the order
 * of the checks decides which one is reported.
 */
#include "db/note_records.h"

#include <array>
#include <limits>

#include "core/ids.h"
#include "core/validators.h"
#include "db/decode_text.h"

namespace norvo::db {

namespace {

using namespace decode;

// In this table and the next two, a name's index is the numeric value of its enumerator: to_text
// casts the enumerator to an index, and the readers cast the index back. "noteSwitch" at index 1
// becomes the CheckpointIntent of value 1, so reordering a table without its enumeration would
// silently change meanings.
constexpr std::array<std::string_view, 2> kIntents{"manualSave", "noteSwitch"};
constexpr std::array<std::string_view, 2> kAuthorTypes{"USER", "AGENT"};
constexpr std::array<std::string_view, 5> kOperations{"insert_after", "insert_before", "replace", "delete",
                                                      "append"};
// Used only to word the unknown-field error. The accepted keys are spelled out again in
// read_save_note_payload, so a new key has to be added in both places.
constexpr std::array<std::string_view, 6> kSaveKeys{"expectedContentRevision", "title", "blocks",
                                                    "properties", "tags", "checkpointIntent"};

std::int64_t read_content_revision(const json::Value& v) {
  // Values above the signed range are stopped before the conversion below, where they could no
  // longer be told from negative numbers. 9223372036854775807 passes this line and
  // 9223372036854775808 fails.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    fail("invalid value: integer `" + json::write(v) + "`, expected i64");
  }
  // A fraction or a float such as 3.0, the text "3" and null are refused here rather than
  // converted.
  if (!v.is_number_integer()) wrong_type(v, "i64");
  try {
    return check_content_revision(v.get<std::int64_t>());
  } catch (const CommandError& e) {
    // Only the message is passed on, unlike checked, which uses the display form of the whole
    // command error.
    fail(e.message);
  }
}

// One bad tag fails the whole list. Order and repeated names are kept, and an empty array gives an
// empty list.
std::vector<std::string> read_tags(const json::Value& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  // What is stored is the validator's result, not the text as it arrived.
  for (const auto& t : v) out.push_back(checked([&] { return validate_tag_name(as_string(t)); }));
  return out;
}

// The validator only judges the id; the text is returned exactly as received.
std::string read_mutation_block_id(const json::Value& v) {
  const auto& s = as_string(v);
  checked([&] { validate_block_id(s); return 0; });
  return s;
}

}  // namespace

// These three lookups do no range check, so the argument must be a declared enumerator.
std::string_view to_text(CheckpointIntent i) { return kIntents[static_cast<size_t>(i)]; }
std::string_view to_text(NoteAuthorType t) { return kAuthorTypes[static_cast<size_t>(t)]; }
std::string_view to_text(BlockMutationOp op) { return kOperations[static_cast<size_t>(op)]; }

// The reverse of to_text for author types. Unknown text, including another case such as "user",
// gives an empty result instead of an error, and the caller decides what that means.
std::optional<NoteAuthorType> author_type_from_text(std::string_view s) {
  for (size_t i = 0; i < kAuthorTypes.size(); ++i) {
    if (kAuthorTypes[i] == s) return static_cast<NoteAuthorType>(i);
  }
  return std::nullopt;
}

// All three fields are optional, and null counts as absent, so {} yields a default record. Keys
// not looked up here are ignored, whereas read_save_note_payload rejects unknown ones. Fields are
// read as blocks, notebookId, title, and the first bad one in that order is reported.
CreateNotePayloadDto read_create_note_payload(const json::Value& v) {
  if (!v.is_object()) wrong_type(v, "struct CreateNotePayloadDto");
  CreateNotePayloadDto p;
  if (const auto* blocks = non_null_member(v, "blocks")) p.blocks = read_block_list(*blocks);
  if (const auto* nb = non_null_member(v, "notebookId")) {
    p.notebook_id = as_string(*nb);
    // The parsed UUID is dropped: parsing serves only as the check, and the record keeps the text.
    checked([&] { return parse_uuid_v4(*p.notebook_id); });
  }
  if (const auto* title = non_null_member(v, "title")) {
    p.title = as_string(*title);
    // Only the length is checked and the title is kept as received, while the save reader stores
    // what validate_note_title returns.
    try {
      check_note_title_length(*p.title);
    } catch (const CommandError& e) {
      fail(e.message);
    }
  }
  return p;
}

// Walks the members instead of looking them up, because that is how a key outside the accepted set
// gets noticed.
SaveNotePayloadDto read_save_note_payload(const json::Value& v) {
  if (!v.is_object()) wrong_type(v, "struct SaveNotePayloadDto");
  SaveNotePayloadDto p;
  // Tracks that the key was seen, apart from its value, for the check after the loop.
  bool has_revision = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto& key = it.key();
    const auto& val = it.value();
    // Handled before the null test below, so a null revision does not pass as absent: it fails
    // with "invalid type: null, expected i64".
    if (key == "expectedContentRevision") {
      p.expected_content_revision = read_content_revision(val);
      has_revision = true;
    } else if (key == "title" || key == "blocks" || key == "properties" || key == "tags" ||
               key == "checkpointIntent") {
      // A null optional field is skipped and leaves the record as it would be without the key.
      if (val.is_null()) continue;
      if (key == "title") {
        p.title = checked([&] { return validate_note_title(as_string(val)); });
      } else if (key == "blocks") {
        p.blocks = read_block_list(val);
      } else if (key == "properties") {
        p.properties = read_property_list(val);
      } else if (key == "tags") {
        p.tags = read_tags(val);
      } else {
        p.checkpoint_intent = static_cast<CheckpointIntent>(unit_enum(val, kIntents));
      }
    } else {
      fail(unknown_field_text(key, kSaveKeys));
    }
  }
  // Tested only after the loop, so a bad or unknown field is reported ahead of a missing revision.
  if (!has_revision) missing("expectedContentRevision");
  return p;
}

// The operation decides which other fields are needed. insert_after and insert_before take
// referenceBlockId and block, replace takes targetBlockId and block, delete takes only
// targetBlockId, and append only block. A field the operation does not use is ignored, so a block
// sent along with delete is not even read.
BlockMutationDto read_block_mutation(const json::Value& v) {
  if (!v.is_object()) wrong_type(v, "internally tagged enum BlockMutationDto");
  const auto* op = member(v, "operation");
  if (!op) missing("operation");
  BlockMutationDto m;
  // A null or non-text operation is present, so it fails here as a wrong type and not as a missing
  // field.
  m.op = static_cast<BlockMutationOp>(tag(*op, kOperations));
  const bool inserts = m.op == BlockMutationOp::InsertAfter || m.op == BlockMutationOp::InsertBefore;
  const std::string_view id_key = inserts ? "referenceBlockId" : "targetBlockId";
  const bool has_id = m.op != BlockMutationOp::Append;
  const bool has_block = m.op != BlockMutationOp::Delete;
  // Fields are read in key order: "block" sorts before both id keys.
  const auto* block = has_block ? member(v, "block") : nullptr;
  const auto* id = has_id ? member(v, id_key) : nullptr;
  // Fields that are present are read before absent ones are reported. A replace with a malformed
  // block and no targetBlockId therefore fails on the block; with both absent, the id is named
  // first.
  if (block) m.block = read_block_payload(*block);
  if (id) m.block_id = read_mutation_block_id(*id);
  if (has_id && !id) missing(id_key);
  if (has_block && !block) missing("block");
  return m;
}

// Both fields are required. As in read_block_mutation, present ones are read first, so an invalid
// mutation is reported even when the revision is missing.
MutateBlockPayloadDto read_mutate_block_payload(const json::Value& v) {
  if (!v.is_object()) wrong_type(v, "struct MutateBlockPayloadDto");
  MutateBlockPayloadDto p;
  const auto* rev = member(v, "expectedContentRevision");
  const auto* mutation = member(v, "mutation");
  if (rev) p.expected_content_revision = read_content_revision(*rev);
  if (mutation) p.mutation = read_block_mutation(*mutation);
  if (!rev) missing("expectedContentRevision");
  if (!mutation) missing("mutation");
  return p;
}

// Produces the shape read_block_mutation accepts. The id goes under the key that belongs to the
// operation, and append writes none.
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
  // Written whenever a block is set, whatever the operation; read_block_mutation leaves it unset
  // for delete.
  if (m.block) o["block"] = to_value(*m.block);
  return o;
}

}  // namespace norvo::db
