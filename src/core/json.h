// Every JSON rule of the program lives here: the strict reader, the two
// writers with their one fixed text form, and the toolkit that record
// readers are written with. Exact JSON text is a protocol (snapshots are
// hashed, outbox payloads travel to other devices), so feature code never
// calls nlohmann's parse or dump directly.
//
// Values:
//   Value   - a value built in memory; objects keep keys in ascending byte
//             order, and that is the order write() produces.
//   Ordered - a record written as text; objects keep insertion
//             (declaration) order.
//
// Text form (both writers): compact UTF-8; only `"`, `\` and characters
// below U+0020 are escaped (\b \f \n \r \t, otherwise \u00XX in lower-case
// hex); solidus and non-ASCII pass unchanged. Integers are written as
// integers (signed and unsigned 64-bit). Floats use the shortest digits that
// read back to the same double, laid out in fixed notation when
// 1e-5 <= |x| < 1e16 and in scientific notation otherwise, with no plus sign
// or leading zeros in the exponent: 1e21, 1.5e-7, 0.001, 123.25. A float
// with an integral value always carries a fraction or an exponent ("1.0",
// "-0.0", "1e16") so it reads back as a float, never as an integer.
// Non-finite floats cannot be written (WriteError). Bytes of a string that
// are not valid UTF-8 are written as U+FFFD.
//
// Reader (parse, read_text): one JSON text with nothing after it but white
// space; no byte-order mark, no comments, valid UTF-8 only (lone surrogate
// escapes refused), nesting at most 128 arrays/objects deep, numbers kept
// apart as integer or float exactly as written (1 and 1.0 differ), numbers
// beyond the double range refused. Every failure names the line (first line
// 1) and column (bytes into the line up to where the reader stopped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvo::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 128;

// A record or value could not be read. message() is the reader's text
// ("missing field `id`"); what() adds the position when there is one.
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(std::string message);
  DecodeError(std::string message, std::size_t line, std::size_t column);
  const std::string& message() const noexcept { return message_; }
  bool has_position() const noexcept { return line_ != 0; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// A failure reading JSON text. Always carries a position: what() is
// message() + " at line L column C".
class ParseError : public DecodeError {
 public:
  ParseError(std::string message, std::size_t line, std::size_t column)
      : DecodeError(std::move(message), line, column) {}
};

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict reader. A key given twice anywhere is refused ("duplicate key
// `k`"); record readers that must report "duplicate field" read through
// read_text() instead.
Value parse(std::string_view text);

std::string write(const Value& value);
std::string write(const Ordered& value);
void write_to(std::string& out, const Value& value);
void write_to(std::string& out, const Ordered& value);

// Equality that keeps integers and floats apart (nlohmann's == says
// 1 == 1.0). Integers compare by value across signed and unsigned.
bool same(const Value& a, const Value& b);

}  // namespace norvo::json
