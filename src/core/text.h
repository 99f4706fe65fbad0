// Unicode text helpers. Lengths count Unicode scalar values; white space is
// the Unicode White_Space property; lower-casing is the full root-locale
// mapping (one character may become several, final sigma in context).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvo {

inline constexpr char32_t kInvalidScalar = 0xFFFFFFFF;

// Decodes the scalar value at text[pos] and moves pos past it. Malformed
// input (overlong forms, surrogates, values past U+10FFFF, cut sequences)
// answers kInvalidScalar and moves pos past one byte.
char32_t next_scalar(std::string_view text, std::size_t& pos) noexcept;

// A lead byte of well-formed UTF-8 (Unicode's table of well-formed byte
// sequences): how many continuation bytes follow it, and the range its first
// continuation byte must lie in (the others lie in 80..BF). `continuation`
// is 0 for a byte that starts no multi-byte sequence.
struct Utf8Lead {
  unsigned continuation = 0;
  unsigned char first_lo = 0x80;
  unsigned char first_hi = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char c) noexcept {
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

bool is_valid_utf8(std::string_view text) noexcept;

// Malformed bytes become U+FFFD, one per byte.
std::string to_valid_utf8(std::string_view text);

// Number of scalar values; a malformed byte counts as one.
std::size_t scalar_count(std::string_view text) noexcept;

// The first `max_scalars` scalar values of the text (all of it when shorter),
// never splitting a character.
std::string_view first_scalars(std::string_view text, std::size_t max_scalars) noexcept;

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Only the ASCII letters lowered: for names and markers defined in ASCII,
// where the full Unicode mapping would change what is compared.
char ascii_lower(char c) noexcept;
std::string ascii_lower(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c) noexcept;

// Each %XX pair (either case) as its byte; a % without two hexadecimal
// digits after it stays as it is.
std::string percent_decoded(std::string_view text);

// A hexadecimal digit in the lower case that ids and digests are written in.
bool is_lower_hex(char c) noexcept;

// Characters counted by their first byte (a stray continuation byte counts
// as nothing): for text already known to be valid UTF-8.
std::size_t count_chars(std::string_view text) noexcept;

bool is_white_space(char32_t c) noexcept;

// White space removed at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower case in the root locale (U+0130 becomes "i̇",
// a capital sigma that ends a word becomes ς).
std::string to_lower_full(std::string_view text);

}  // namespace norvo
