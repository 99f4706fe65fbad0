// A note's block rows: the one writer that replaces a note's whole block
// list (checks first, then a rewrite through a temporary position range),
// the reader that gives the list back in order, and the block formatting
// rules that writer enforces. Failures are thrown as CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/errors.h"
#include "core/json.h"
#include "notes/block_model.h"

namespace norvo::db {

// Replaces the note's rows by the list, positions 0..n-1 in list order.
// Runs inside the caller's transaction; its own writes sit in a savepoint,
// so a failure midway leaves the note's rows as they were.
void write_note_blocks(sqlite3* db, std::string_view space_id, std::string_view note_id,
                       const std::vector<BlockNodeDto>& blocks);

// One block row as stored.
struct StoredBlockRow {
  std::string id;
  std::int64_t position = 0;
  std::string type, content, properties;
  // Read against a block list: the row holds exactly the block at its place
  // in the list (same id and texts), and its texts were not kept.
  bool same = false;
};

// The note's rows as stored, ordered by position, then id. Given the blocks
// of a save, a row that holds the block at its place (the same id, and the
// texts that block is stored with) is marked `same` instead of being copied:
// a save reads the rows once and compares on their texts.
std::vector<StoredBlockRow> read_block_rows(sqlite3* db, std::string_view note_id,
                                            const std::vector<BlockNodeDto>* blocks = nullptr);

// The block a stored row (not marked `same`) holds; a row that cannot be read
// fails as load_note_blocks fails for it.
BlockNodeDto decode_block_row(const StoredBlockRow& row);

// write_note_blocks with the note's rows already read by read_block_rows in
// this transaction (marked against these blocks or not at all).
void write_note_blocks(sqlite3* db, std::string_view space_id, std::string_view note_id,
                       const std::vector<BlockNodeDto>& blocks, const std::vector<StoredBlockRow>& stored);

// The note's blocks ordered by position, then id. A row that cannot be read
// (unknown type, bad properties, damaged envelope) fails with STORAGE_ERROR.
std::vector<BlockNodeDto> load_note_blocks(sqlite3* db, std::string_view note_id);

// The same blocks written as their ordered records (the bytes of
// write_ordered of load_note_blocks), straight from the rows: a row in the
// writer's plain form is copied as it stands, any other is read first. Fails
// as load_note_blocks fails.
void write_note_blocks_json(json::Writer& w, sqlite3* db, std::string_view note_id);

// The payload's id (checked again), or a fresh one when it has none.
BlockNodeDto block_row_from_payload(const BlockPayloadDto& payload);

// A block list out of a parsed JSON value; throws json::DecodeError.
std::vector<BlockNodeDto> blocks_from_value(const json::Value& v);

// The reason the block's formatting is refused, or nothing. Marks of its
// text items are looked at first, then image rules, then layout keys.
std::optional<std::string> block_format_refusal(const BlockNodeDto& block);

// VALIDATION_ERROR "Formatação inválida no bloco '<id>': <reason>."
norvo::CommandError block_format_error(std::string_view block_id, std::string_view reason);

// True only for a JSON string "#" followed by six of 0-9, a-f.
bool is_hex_color(const json::Value* v);

// The attribute of a mark, or null when the mark has no attrs or no key.
const json::Value* text_mark_attr(const std::optional<json::Value>& attrs, std::string_view key);

}  // namespace norvo::db
