// What is derived from a note's blocks whenever they change: its links to
// other notes (the backlink table), its one-line snippet, and the canonical
// JSON of the blocks with its SHA-256, which version snapshots store.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "notes/block_model.h"

namespace norvo::db {

inline constexpr std::size_t kSnippetMaxChars = 140;

// Replaces the note's rows of note_links with the links found in the
// blocks whose target is another note of the same space. Runs inside the
// caller's transaction; throws CommandError (STORAGE_ERROR) on SQLite failure.
void rebuild_note_links(sqlite3* db, std::string_view space_id, std::string_view note_id,
                        const std::vector<BlockNodeDto>& blocks);

// A link found in the blocks before the space test: (target, anchor text).
struct NoteLinkCandidate {
  std::string target_note_id;
  std::string anchor_text;
  bool operator==(const NoteLinkCandidate&) const = default;
};
// Candidates in block order, self links, non-v4 targets and repeats dropped.
std::vector<NoteLinkCandidate> collect_note_links(std::string_view note_id, const std::vector<BlockNodeDto>& blocks);

// The first block text that is not empty once white space is collapsed,
// cut to 140 characters; the empty text when no block has any.
std::string note_snippet(const std::vector<BlockNodeDto>& blocks);

// Drops everything between "<" and ">" (and both signs); a lone ">" is
// dropped too. Character references are left alone.
std::string markup_to_plain_text(std::string_view text);

// Items' texts joined without separator; a link gives its display text when
// that has a non-blank character, else its target's title.
std::string inline_list_plain_text(const InlineList& items);

// Every object of the value with its keys in ascending byte order.
json::Value canonicalize_json_value(const json::Value& v);

struct CanonicalBlocks {
  std::string json;
  std::string sha256_hex;  // 64 lower-case hex digits
};
CanonicalBlocks canonical_blocks_json(const std::vector<BlockNodeDto>& blocks);
// The canonical text alone, of blocks held in several places.
std::string canonical_blocks_text(std::span<const BlockNodeDto* const> blocks);
// A canonical text with its digest.
CanonicalBlocks canonical_of(std::string text);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace norvo::db
