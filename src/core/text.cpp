/*
 * Decodes, checks, cuts and compares UTF-8 text, with next_scalar as the shared step for the
 * functions that work by scalar value. They loop while the position is below the size, and since
 * each call moves it by at least one byte, malformed input cannot stall them. The ASCII and
 * hexadecimal helpers work on single bytes, and full lower-casing is handed to ICU. Functions that
 * return views point into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace norvo {

// The position must be below the text's size, as the first byte is read unchecked. The lead byte
// gives the length and the first payload bits, and each continuation byte adds six more: C3 A9
// starts as 3 and becomes (3 << 6) | 0x29 = U+00E9.
char32_t next_scalar(std::string_view text, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t value;
  // The smallest value that needs this length; anything lower is an overlong form, such as E0 80
  // 80, which decodes to 0.
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalidScalar;
  }
  // Subtracting from the size avoids the overflow that adding to the position could bring.
  if (text.size() - pos < len) {
    ++pos;
    return kInvalidScalar;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) {
      // The position has not moved while the continuation bytes were read, so decoding resumes
      // right after the lead byte and a valid character there is not lost.
      ++pos;
      return kInvalidScalar;
    }
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kInvalidScalar;
  }
  pos += len;
  return value;
}

// Picks the shortest form by range and does not check the value, so the caller must pass a real
// scalar value. U+00E9 gives C3 and A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();)
    if (next_scalar(text, pos) == kInvalidScalar) return false;
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  // A lower bound when there are malformed bytes: each grows from one byte to the three of U+FFFD.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (next_scalar(text, pos) == kInvalidScalar)
      append_utf8(out, 0xFFFD);
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

// Bytes outside A to Z are compared as they are, so accented letters must match in case too.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
  return n;
}

std::string_view first_scalars(std::string_view text, std::size_t max_scalars) noexcept {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_scalars && pos < text.size(); ++n) next_scalar(text, pos);
  return text.substr(0, pos);
}

bool is_white_space(char32_t c) noexcept {
  // The ASCII answers of the property, without the table lookup.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  // The marker for malformed input is no code point, so it is kept from ICU and counts as not
  // white space.
  return c != kInvalidScalar && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    if (!is_white_space(next_scalar(text, pos))) break;
    begin = pos;
  }
  // UTF-8 is decoded forwards only, so the end is found by remembering where the last character
  // that is not white space stopped. Text that is all white space leaves end equal to begin,
  // giving an empty view.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(next_scalar(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_white_space(next_scalar(text, pos))) {
      // Two white space characters in a row leave at equal to start, so no empty piece is added.
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = pos;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string to_lower_full(std::string_view text) {
  // ICU works on UTF-16, so the text is converted there and back; malformed bytes come back as
  // U+FFFD.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass only, so "%2541" becomes "%41" and is not decoded again. The result may hold any byte,
// zero and malformed UTF-8 included.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own step passes the third character of the triple.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace norvo
