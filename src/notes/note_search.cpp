/*
 * Answers a search in two passes: SQL picks candidate notes, title hits first, and content hits
 * are then checked against their decoded text. search_notes turns the query into an escaped LIKE
 * pattern, steps through the ranking rows and, for a hit outside the title, has content_snippet
 * decode the matching blocks. Both statements call norvo_block_text, so it has to be registered on
 * the connection before either is prepared. Comparing and cutting work on decoded characters, not
 * bytes, so search_snippet can cut at the positions find_case_insensitive returns.
 */
#include "notes/note_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "notes/note_links.h"
#include "notes/notes.h"
#include "notes/rich_text.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::db {

namespace {

// One character's full lower-case mapping: at most three characters.
struct Folded {
  std::array<char32_t, 3> c{};
  std::uint8_t n = 0;
  bool operator==(const Folded& o) const {
    return n == o.n && std::equal(c.begin(), c.begin() + n, o.c.begin());
  }
};

// ASCII is mapped by arithmetic, 'A' (65) to 'a' (97), without building a string. Other characters
// may map to several: U+0130 becomes 'i' and U+0307, so n is 2.
Folded fold(char32_t ch) {
  Folded f;
  if (ch < 0x80) {
    f.c[0] = (ch >= U'A' && ch <= U'Z') ? ch + 32 : ch;
    f.n = 1;
    return f;
  }
  std::string one;
  append_utf8(one, ch);
  const std::string lower = to_lower_full(one);
  for (std::size_t pos = 0; pos < lower.size() && f.n < f.c.size();) f.c[f.n++] = next_scalar(lower, pos);
  return f;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_scalar(text, pos));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

std::string block_plain_text(const BlockContentDto& content) {
  return content.is_text() ? markup_to_plain_text(content.text()) : inline_list_plain_text(content.items());
}

// SQLite refuses a LIKE pattern longer than its limit with a bare error;
// the query is refused up front instead, naming the limit.
void check_pattern_length(sqlite3* conn, const std::string& pattern) {
  // Passing -1 reads the limit without changing it. The pattern is measured after escaping, so
  // each '%', '_' or '\' in the query counts twice; the 2 in the message stands for the
  // surrounding '%' signs.
  const int limit = sqlite3_limit(conn, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (pattern.size() > static_cast<std::size_t>(limit))
    throw validation_error(fmt::format("A busca é longa demais: o limite é de {} bytes.", limit - 2));
}

// The stored content of a block matches as stored, and also once its
// envelope is set aside (norvo_block_text, below): a query found only in the
// envelope ("NORVO", "type") would otherwise send every block to the
// decoding pass, which drops them all.
constexpr std::string_view kRankingSql =
    "SELECT n.id, n.title, n.notebook_id, nb.name, n.snippet, n.updated_at,\n"
    "       CASE WHEN n.title LIKE ?1 ESCAPE '\\' THEN 1 ELSE 2 END AS rank\n"
    "FROM notes n LEFT JOIN notebooks nb ON nb.id = n.notebook_id\n"
    "WHERE n.workspace_id = ?2 AND n.is_trashed = 0\n"
    "  AND (n.title LIKE ?1 ESCAPE '\\'\n"
    "       OR (n.snippet IS NOT NULL AND n.snippet LIKE ?1 ESCAPE '\\')\n"
    "       OR EXISTS (SELECT 1 FROM blocks b WHERE b.note_id = n.id AND b.content LIKE ?1 ESCAPE '\\'\n"
    "                  AND norvo_block_text(b.content) LIKE ?1 ESCAPE '\\'))\n"
    "ORDER BY rank ASC, n.updated_at DESC, n.id ASC";

// Repeats the two LIKE tests of the EXISTS above, so the same blocks come back. Position order
// offers the earliest one for the snippet first.
constexpr std::string_view kMatchingBlocksSql =
    "SELECT content FROM blocks WHERE note_id = ?1 AND content LIKE ?2 ESCAPE '\\'\n"
    "  AND norvo_block_text(content) LIKE ?2 ESCAPE '\\' ORDER BY position_order ASC";

// The texts of a stored content, still in their stored (escaped) form, with
// the envelope around them set aside: the text of the plain form; the texts,
// link titles and display texts of an item list in the writer's form, one a
// line (a stored text holds no line break, it is escaped); anything else
// whole, as it is matched today.
std::string_view stored_texts(std::string_view content, std::string& joined) {
  static constexpr std::string_view kPlain = R"({"t":"s","c":")";
  static constexpr std::string_view kItems = R"({"t":"i","c":[)";
  if (!content.starts_with(kBlockContentPrefix)) return content;
  const std::string_view rest = content.substr(kBlockContentPrefix.size());
  // In {"t":"s","c":"abc"} the opening takes 14 characters and the closing 2, so 19 - 14 - 2 = 3
  // remain: abc. The size test keeps one quote from serving as both opening and closing, which
  // would wrap the subtraction below zero.
  if (rest.starts_with(kPlain) && rest.ends_with(R"("})") && rest.size() >= kPlain.size() + 2) {
    return rest.substr(kPlain.size(), rest.size() - kPlain.size() - 2);
  }
  if (!rest.starts_with(kItems)) return content;
  // A scan of the writer's JSON: strings, their keys, and what holds them.
  joined.clear();
  char open[16];  // 'o' object, 'a' array
  int depth = 0;
  std::string_view key;
  bool expect_key = false;
  // Whatever the scan cannot follow (an unmatched closer, an unfinished string, a seventeenth
  // level) gives the whole content back, so a block is matched too widely rather than missed.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '{' || c == '[') {
      if (depth == 16) return content;  // deeper than the writer's items: matched whole
      open[depth++] = c == '{' ? 'o' : 'a';
      expect_key = c == '{';
    } else if (c == '}' || c == ']') {
      if (depth == 0) return content;
      --depth;
    } else if (c == ',') {
      expect_key = depth > 0 && open[depth - 1] == 'o';
    } else if (c == '"') {
      const std::size_t start = i + 1;
      // An escape is skipped as a pair, so \" does not end the text. A trailing backslash can push
      // end past the size, hence >= below.
      std::size_t end = start;
      while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
      if (end >= rest.size()) return content;
      const std::string_view text = rest.substr(start, end - start);
      i = end;
      if (expect_key) {
        key = text;
        expect_key = false;
      } else if (depth == 3 && (key == "text" || key == "targetNoteTitle" || key == "displayText")) {
        // Depth 3 is the outer object, its c array and one item: in {"t":"i","c":[{"text":"Oi"}]}
        // only Oi is kept. The line break keeps the end of one text from forming a match with the
        // start of the next.
        if (!joined.empty()) joined.push_back('\n');
        joined.append(text);
      }
    }
  }
  return joined;
}

void block_text_function(sqlite3_context* ctx, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) {
    sqlite3_result_value(ctx, args[0]);
    return;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string_view content(data, static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
  // The result may point into joined or into the argument, so joined has to outlive the call
  // below, where SQLITE_TRANSIENT makes SQLite take its own copy.
  std::string joined;
  const std::string_view texts = stored_texts(content, joined);
  sqlite3_result_text64(ctx, texts.data(), texts.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The search's SQL function, added to a connection the first time it
// searches (adding it again would expire every prepared statement).
void ensure_block_text_function(sqlite3* conn) {
  // Preparing this probe fails while the connection does not know the function, and that failure
  // leads on to the registration.
  try {
    Statement(conn, "SELECT norvo_block_text('')").run();
    return;
  } catch (const SqliteError&) {
  }
  const int rc = sqlite3_create_function_v2(conn, "norvo_block_text", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            block_text_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError::from_code(rc, conn);
}

// The snippet of a content hit, or nothing when only the stored encoding
// held the query.
std::optional<std::string> content_snippet(Statement& blocks, std::string_view note_id, const std::string& pattern,
                                           const std::optional<std::string>& stored_snippet,
                                           std::string_view query) {
  // One prepared statement serves each content hit in turn; SQLite refuses new bindings until a
  // statement in mid-result is reset.
  std::vector<std::string> contents = with_storage_errors([&] {
    blocks.reset();
    blocks.bind(1, note_id).bind(2, pattern);
    return collect_text_rows(blocks);
  });
  // A LIKE match on stored text can still be false: a line break is stored as the escape \n, so a
  // query of n matches it although the decoded text has no n there. Only decoded text that holds
  // the query gives a snippet.
  for (const std::string& stored : contents) {
    const std::string text = trimmed(block_plain_text(decode_block_content(stored)));
    if (find_case_insensitive(text, query)) return search_snippet(text, query);
  }
  // The ranking also admits a note on its stored snippet alone, so that is tried after the blocks.
  if (stored_snippet && find_case_insensitive(*stored_snippet, query)) return search_snippet(*stored_snippet, query);
  return std::nullopt;
}

}  // namespace

json::Ordered SearchResultItemDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["noteId"] = note_id;
  o["title"] = title;
  o["notebookId"] = notebook_id ? json::Ordered(*notebook_id) : json::Ordered(nullptr);
  o["notebookName"] = notebook_name ? json::Ordered(*notebook_name) : json::Ordered(nullptr);
  if (snippet) o["snippet"] = *snippet;
  o["matchType"] = match_type;
  o["tags"] = tags;
  o["updatedAt"] = updated_at;
  return o;
}

json::Ordered SearchResponseDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  json::Ordered list = json::Ordered::array();
  for (const auto& r : results) list.push_back(r.to_json());
  o["results"] = std::move(list);
  o["total"] = total;
  o["query"] = query;
  return o;
}

std::optional<std::pair<std::size_t, std::size_t>> find_case_insensitive(std::u32string_view text,
                                                                         std::u32string_view query) {
  // An empty query finds nothing, where std::search would report a match at 0.
  if (query.empty() || query.size() > text.size()) return std::nullopt;
  // Folding goes character by character, so index i still means character i of the text even where
  // a mapping is longer. The end is therefore start plus the query's length: mundo in Olá Mundo
  // gives [4, 9).
  std::vector<Folded> q(query.size());
  std::transform(query.begin(), query.end(), q.begin(), fold);
  std::vector<Folded> t(text.size());
  std::transform(text.begin(), text.end(), t.begin(), fold);
  const auto at = std::search(t.begin(), t.end(), q.begin(), q.end());
  if (at == t.end()) return std::nullopt;
  const auto start = static_cast<std::size_t>(at - t.begin());
  return std::pair{start, start + query.size()};
}

std::optional<std::pair<std::size_t, std::size_t>> find_case_insensitive(std::string_view text,
                                                                         std::string_view query) {
  return find_case_insensitive(decode(text), decode(query));
}

std::string search_snippet(std::string_view text, std::string_view query) {
  const std::u32string chars = decode(text);
  const std::size_t len = chars.size();
  if (len <= kSearchSnippetMaxChars) return trimmed(text);
  const auto found = find_case_insensitive(chars, decode(query));
  if (!found) return encode(std::u32string_view(chars).substr(0, kSearchSnippetMaxChars)) + "...";
  const auto [s, e] = *found;
  // Up to 60 characters are kept on each side. With 300 characters and a match at [100, 105),
  // start is 40 and end0 is 165: 125 characters, marked at both ends.
  std::size_t start = s < 60 ? 0 : s - 60;
  // A cut that would hide 15 characters or fewer is not made: a match at 70 gives start 10, which
  // becomes 0, and with 170 characters an end0 of 160 becomes 170.
  if (start < 16) start = 0;
  const std::size_t end0 = std::min(e + 60, len);
  const bool cut_end = end0 + 15 < len;
  const std::size_t end = cut_end ? end0 : len;
  std::string out = start >= 16 ? "..." : "";
  out += trimmed(encode(std::u32string_view(chars).substr(start, end - start)));
  if (cut_end) out += "...";
  return out;
}

// 50%_a becomes %50\%\_a%, which compares the query's own wildcards literally, but only in a LIKE
// that says ESCAPE '\'.
std::string search_like_pattern(std::string_view trimmed_query) {
  std::string p = "%";
  for (char c : trimmed_query) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

SearchResponseDto search_notes(sqlite3* conn, std::string_view space_id, std::string_view query,
                               std::optional<std::int64_t> limit) {
  // The role check comes before the query is looked at, so an empty search needs read access too.
  parse_uuid_v4(space_id);
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Read);

  SearchResponseDto response;
  response.query = std::string(query);
  const std::string q = trimmed(query);
  // An empty query would become the pattern %%, which matches every title.
  if (q.empty()) return response;

  const std::string pattern = search_like_pattern(q);
  check_pattern_length(conn, pattern);
  // No limit gives 20, a limit of 0 gives 1, and 500 gives 100.
  const std::int64_t max = std::clamp<std::int64_t>(limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);

  // Must come before the statements below: SQL that names an unknown function cannot be prepared.
  with_storage_errors([&] { ensure_block_text_function(conn); });
  Statement ranking = with_storage_errors([&] { return Statement(conn, kRankingSql); });
  Statement blocks = with_storage_errors([&] { return Statement(conn, kMatchingBlocksSql); });
  with_storage_errors([&] { ranking.bind(1, pattern).bind(2, space_id); });
  // The SQL has no LIMIT because content hits may be dropped below; counting the kept results lets
  // later rows take their place.
  while (static_cast<std::int64_t>(response.results.size()) < max) {
    SearchResultItemDto item;
    std::optional<std::string> stored_snippet;
    std::int64_t rank = 0;
    const bool row = with_storage_errors([&] {
      if (!ranking.step()) return false;
      item.note_id = ranking.text(0);
      item.title = ranking.text(1);
      item.notebook_id = ranking.optional_text(2);
      item.notebook_name = ranking.optional_text(3);
      stored_snippet = ranking.optional_text(4);
      item.updated_at = ranking.text(5);
      rank = ranking.int64(6);
      return true;
    });
    if (!row) break;
    if (rank == 1) {
      item.match_type = "title";
      // A title hit shows the stored snippet even if the query is not in it.
      const bool has_text = stored_snippet && !trim_white_space(*stored_snippet).empty();
      item.snippet = has_text ? *stored_snippet : "Nota: " + item.title;
    } else {
      item.match_type = "content";
      item.snippet = content_snippet(blocks, item.note_id, pattern, stored_snippet, q);
      if (!item.snippet) continue;
    }
    item.tags = note_tag_names(conn, item.note_id);
    response.results.push_back(std::move(item));
  }
  // Counts the results returned, after the limit and the dropped hits.
  response.total = static_cast<std::int64_t>(response.results.size());
  return response;
}

}  // namespace norvo::db
