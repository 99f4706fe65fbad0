// Finding the live notes of a space whose title or text holds a query: a
// generous LIKE pass in SQL (it also sees the stored encoding of block
// content), then a pass over the decoded plain text that picks the snippet
// shown and drops hits the encoding alone produced. Title hits rank first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

struct SearchResultItemDto {
  std::string note_id;
  std::string title;
  std::optional<std::string> notebook_id;
  std::optional<std::string> notebook_name;
  std::optional<std::string> snippet;
  std::string match_type;  // "title" or "content"
  std::vector<std::string> tags;
  std::string updated_at;

  json::Ordered to_json() const;
};

struct SearchResponseDto {
  std::vector<SearchResultItemDto> results;
  std::int64_t total = 0;
  std::string query;  // as received, untrimmed

  json::Ordered to_json() const;
};

inline constexpr std::int64_t kDefaultSearchLimit = 20;
inline constexpr std::int64_t kMaxSearchLimit = 100;
inline constexpr std::size_t kSearchSnippetMaxChars = 140;

// Any member of the space may search. Reads only; opens no transaction.
SearchResponseDto search_notes(sqlite3* conn, std::string_view space_id, std::string_view query,
                               std::optional<std::int64_t> limit);

// The first occurrence of the query as [start, end) character positions.
// Characters are equal when their full lower-case mappings are equal; no
// other folding.
std::optional<std::pair<std::size_t, std::size_t>> find_case_insensitive(std::u32string_view text,
                                                                         std::u32string_view query);
std::optional<std::pair<std::size_t, std::size_t>> find_case_insensitive(std::string_view text,
                                                                         std::string_view query);

// The text around the first occurrence of the query, at most about 140
// characters plus "..." marks where it was cut.
std::string search_snippet(std::string_view text, std::string_view query);

// "%" + the query with "%", "_" and "\" escaped by "\" + "%".
std::string search_like_pattern(std::string_view trimmed_query);

}  // namespace norvo::db
