// Checks of single fields that every subsystem applies: names and titles,
// tag names and colours, block identifiers, non-blank texts, the safe-integer
// ranges of the web interface and content revisions. Each fails with a
// VALIDATION_ERROR CommandError (no details) carrying the user's message.
// Names and titles holding U+0000 are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace norvo {

inline constexpr std::size_t kNoteTitleMaxChars = 255;
inline constexpr std::size_t kNotebookNameMaxChars = 255;
inline constexpr std::size_t kTagNameMaxChars = 50;
inline constexpr std::size_t kPropertyKeyMaxChars = 50;
// 2^53 - 1, the largest integer the web interface holds exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

void validate_block_id(std::string_view id);

// Answers the title untrimmed.
std::string validate_note_title(std::string_view title);
// A title given at creation: only the length of the trimmed text is checked.
void check_note_title_length(std::string_view title);
// Answers the trimmed name.
std::string validate_notebook_name(std::string_view name);
// Answers the trimmed key.
std::string validate_property_key(std::string_view key);
// Answers the words joined by single blanks.
std::string validate_tag_name(std::string_view name);
// validate_tag_name, then full lower case.
std::string normalize_tag_name(std::string_view name);
// "#rrggbb", lower-case hexadecimal only.
std::string validate_tag_color(std::string_view color);

void require_non_blank(std::string_view text, std::string_view field);

// 1 to 2^53 - 1.
void check_safe_integer(std::int64_t value, std::string_view field);
// 0 to 2^53 - 1.
void check_non_negative_safe_integer(std::int64_t value, std::string_view field);

// Every element a UUID v4, no exact text twice.
void check_unique_notebook_ids(const std::vector<std::string>& ids);

// An expected content revision below 1 is refused.
std::int64_t check_content_revision(std::int64_t revision);

// Field decoders for record readers: a refused field fails the read
// (json::DecodeError) before any command code runs. Checks that produce a
// command error hand the reader its display form ("[VALIDATION_ERROR] ...");
// the revision readers hand the message alone.

// Reads a string and runs `check` on it, answering what the check answers.
template <class Check>
auto checked_string(json::Node value, Check&& check) {
  const std::string text = value.string();
  try {
    return check(text);
  } catch (const CommandError& e) {
    value.fail(display_form(e));
  }
}

// A JSON integer (no fraction) of at least 1, by the reader's rules.
std::int64_t deserialize_content_revision(json::Node value);
std::int64_t content_revision_from_value(const json::Value& value);
// Null: no title; otherwise validate_note_title.
std::optional<std::string> note_title_from_value(const json::Value& value);
// Null: no tags; otherwise validate_tag_name on each element in order.
std::optional<std::vector<std::string>> tag_names_from_value(const json::Value& value);

}  // namespace norvo
