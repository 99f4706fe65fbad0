/*
 * Derives from a note's blocks its outgoing links, its snippet, and a canonical JSON text with a
 * digest. Blocks come in two forms, markup text and lists of inline items, and both the link and
 * the text functions branch on that. Link rebuilding first collects candidates from the blocks
 * alone, then asks the database which targets exist in the space. The canonical text is built
 * first and hashed afterwards, so the digest covers exactly the bytes that are returned.
 */
#include "notes/note_links.h"

#include <openssl/evp.h>

#include <unordered_set>

#include "core/checksum.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/time.h"
#include "notes/images_ref.h"
#include "store/block_sql.h"

namespace norvo::db {

namespace {

bool has_non_blank(std::string_view s) { return !trim_white_space(s).empty(); }

// Returns a reference into the link, so the link must outlive its use. A display text of blanks
// alone falls back to the target's title.
const std::string& link_anchor(const InlineLink& l) {
  return l.display_text && has_non_blank(*l.display_text) ? *l.display_text : l.target_note_title;
}

// The anchor of a markup link: the value of the first of these attributes
// found in the element, up to the next quote of its kind; empty when none
// is there or the chosen one is unclosed. Taken raw, references undecoded.
std::string attribute_value(std::string_view element) {
  static constexpr std::string_view kNames[] = {
      "data-display-text=\"", "data-display-text='", "data-title=\"", "data-title='"};
  // The order of the names decides, not the position in the element: data-display-text wins even
  // if data-title is written before it.
  for (auto name : kNames) {
    const auto at = element.find(name);
    if (at == std::string_view::npos) continue;
    const auto start = at + name.size();
    // Each name ends with its opening quote, so its last character is also the closing quote to
    // look for.
    const auto close = element.find(name.back(), start);
    if (close == std::string_view::npos) return {};
    return std::string(element.substr(start, close - start));
  }
  return {};
}

void scan_markup_links(std::string_view note_id, std::string_view text, std::vector<NoteLinkCandidate>& out) {
  // The text is scanned once for each quote style, so all double-quoted links come before the
  // single-quoted ones, wherever they stand in the block.
  for (char quote : {'"', '\''}) {
    const std::string pattern = std::string("data-note-id=") + quote;
    size_t pos = 0;
    while (true) {
      const auto at = text.find(pattern, pos);
      if (at == std::string_view::npos) break;
      const auto start = at + pattern.size();
      const auto close = text.find(quote, start);
      if (close == std::string_view::npos) break;
      const auto target = text.substr(start, close - start);
      if (target != note_id && is_uuid_v4_text(target)) {
        // The element is taken to run from the last "<" before the id to the first ">" after it.
        // In `<a data-note-id="ID" data-title="Plan">` this covers both attributes, so the anchor
        // is "Plan". If either sign is missing, the text's own start or end is used.
        const auto lt = text.rfind('<', start);
        const size_t el_begin = lt == std::string_view::npos ? 0 : lt;
        const auto gt = text.find('>', start);
        const size_t el_end = gt == std::string_view::npos ? text.size() : gt;
        out.push_back({std::string(target), attribute_value(text.substr(el_begin, el_end - el_begin))});
      }
      // Moving past the closing quote, even for a refused target, is what makes the loop advance.
      pos = close + 1;
    }
  }
}

std::string block_plain_text(const BlockContentDto& c) {
  return c.is_text() ? markup_to_plain_text(c.text()) : inline_list_plain_text(c.items());
}

struct CandidateHash {
  size_t operator()(const NoteLinkCandidate& c) const {
    return std::hash<std::string>()(c.target_note_id) * 31 + std::hash<std::string>()(c.anchor_text);
  }
};

void rebuild_links(sqlite3* db, std::string_view space_id, std::string_view note_id,
                   const std::vector<BlockNodeDto>& blocks) {
  // The old rows go before the blocks are looked at, so a note whose last link was removed ends
  // with no rows and not with stale ones.
  Statement del(db, "DELETE FROM note_links WHERE source_note_id = ?1");
  del.bind(1, note_id);
  del.run();
  const auto links = collect_note_links(note_id, blocks);
  if (links.empty()) return;
  const std::string now = now_text();
  Statement exists(db, "SELECT 1 FROM notes WHERE id = ?1 AND workspace_id = ?2");
  Statement insert(db,
              "INSERT INTO note_links (source_note_id, target_note_id, anchor_text, created_at)\n"
              "             VALUES (?1, ?2, ?3, ?4)");
  for (const auto& link : links) {
    exists.reset();
    exists.bind(1, link.target_note_id);
    exists.bind(2, space_id);
    // A target that is missing or lies in another space is skipped without an error, so a link to
    // such a note leaves no row.
    if (!exists.step()) continue;
    insert.reset();
    insert.bind(1, note_id);
    insert.bind(2, link.target_note_id);
    insert.bind(3, link.anchor_text);
    insert.bind(4, now);
    insert.run();
  }
}

}  // namespace

std::vector<NoteLinkCandidate> collect_note_links(std::string_view note_id, const std::vector<BlockNodeDto>& blocks) {
  std::vector<NoteLinkCandidate> found;
  for (const auto& b : blocks) {
    if (b.content.is_text()) {
      scan_markup_links(note_id, b.content.text(), found);
      continue;
    }
    for (const auto& item : b.content.items()) {
      const auto* l = std::get_if<InlineLink>(&item);
      if (!l || l->target_note_id == note_id || !is_uuid_v4_text(l->target_note_id)) continue;
      found.push_back({l->target_note_id, link_anchor(*l)});
    }
  }
  // Repeats are judged on target and anchor together. Two links to one note with the anchors
  // "Plan" and "the plan" both stay, while a second "Plan" is dropped.
  std::unordered_set<NoteLinkCandidate, CandidateHash> seen;
  std::vector<NoteLinkCandidate> out;
  for (auto& c : found) {
    // The set takes its own copy first, so moving the candidate into the result afterwards leaves
    // the set intact.
    if (seen.insert(c).second) out.push_back(std::move(c));
  }
  return out;
}

void rebuild_note_links(sqlite3* db, std::string_view space_id, std::string_view note_id,
                        const std::vector<BlockNodeDto>& blocks) {
  with_storage_errors([&] { rebuild_links(db, space_id, note_id, blocks); });
}

std::string markup_to_plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // An unclosed "<" hides the rest of the text. For example, "a<b>c</b>d" gives "acd", but "1 < 2"
  // gives only "1 ".
  bool in_markup = false;
  for (char ch : text) {
    if (ch == '<') {
      in_markup = true;
    } else if (ch == '>') {
      in_markup = false;
    } else if (!in_markup) {
      out.push_back(ch);
    }
  }
  return out;
}

std::string inline_list_plain_text(const InlineList& items) {
  std::string out;
  for (const auto& item : items) {
    if (const auto* t = std::get_if<InlineText>(&item)) {
      out += t->text;
    } else {
      out += link_anchor(std::get<InlineLink>(item));
    }
  }
  return out;
}

std::string note_snippet(const std::vector<BlockNodeDto>& blocks) {
  for (const auto& b : blocks) {
    const std::string plain = block_plain_text(b.content);
    std::string joined;
    for (auto piece : split_white_space(plain)) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(piece);
    }
    if (joined.empty()) continue;
    size_t pos = 0;
    // The limit counts characters while pos counts bytes, so the cut never falls inside a UTF-8
    // character. 140 characters of two bytes each leave a snippet of 280 bytes.
    for (size_t n = 0; n < kSnippetMaxChars && pos < joined.size(); ++n) next_scalar(joined, pos);
    joined.resize(pos);
    return joined;
  }
  return {};
}

json::Value canonicalize_json_value(const json::Value& v) {
  // A Value's objects are ordered maps over std::string, whose comparison
  // is bytewise: the canonical order is the order the value already has.
  return v;
}

std::string sha256_hex(std::string_view bytes) {
  // The norvo:: prefix is needed: without it the name would find this very function and call
  // itself.
  auto hex = norvo::sha256_hex(bytes);
  if (!hex) throw validation_error("Falha ao calcular SHA-256.");
  return *hex;
}

std::string canonical_blocks_text(std::span<const BlockNodeDto* const> blocks) {
  // The sorted form of a block is already canonical: its text is written
  // straight, never through a tree.
  std::string text;
  // The size is only a starting estimate to save reallocations, such as 962 bytes for 10 blocks.
  // Longer blocks still fit, because the string grows.
  text.reserve(blocks.size() * 96 + 2);
  try {
    json::Writer w(text);
    w.begin_array();
    for (const BlockNodeDto* b : blocks) write_value(w, *b);
    w.end_array();
  } catch (const std::exception& e) {
    throw validation_error(std::string("Falha ao serializar JSON canônico de blocos: ") + e.what());
  }
  return text;
}

CanonicalBlocks canonical_blocks_json(const std::vector<BlockNodeDto>& blocks) {
  // The list holds pointers into blocks, which is enough because the text is finished before this
  // function returns.
  std::vector<const BlockNodeDto*> list;
  list.reserve(blocks.size());
  for (const auto& b : blocks) list.push_back(&b);
  return canonical_of(canonical_blocks_text(list));
}

CanonicalBlocks canonical_of(std::string text) {
  // The digest must be taken before the text is moved into the result; the other way round it
  // would hash a moved-from string.
  auto digest = sha256_hex(text);
  return {std::move(text), std::move(digest)};
}

}  // namespace norvo::db
