// Pieces shared by the two readers of JSON text (parse() and the record
// reader's read_text()): driving nlohmann's SAX parser while knowing how far
// into the text it is, and turning that into line and column.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "core/json.h"

namespace norvo::json::detail {

// nlohmann's SAX events carry no position, so the parser reads through this
// iterator and every step it takes is recorded in *seen.
struct CountingIter {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** seen = nullptr;

  reference operator*() const { return *p; }
  CountingIter& operator++() {
    ++p;
    *seen = p;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIter& o) const { return p == o.p; }
  bool operator!=(const CountingIter& o) const { return p != o.p; }
};

Type type_of(Value::value_t t);

struct LineColumn {
  std::size_t line;
  std::size_t column;
};

// Line counts from 1; column is the number of bytes of that line before
// `offset` (the byte the reader stopped after is column N when it is the
// Nth byte of its line).
LineColumn line_column(std::string_view text, std::size_t offset);

[[noreturn]] void throw_at(std::string_view text, std::size_t offset, std::string message);

// Tracks the reader's progress and the first failure the SAX handler saw.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text), seen_(text.data()) {}

  std::string_view text() const { return text_; }
  std::size_t consumed() const { return static_cast<std::size_t>(seen_ - text_.data()); }
  // The lexer reads one byte past a number before it knows the number has
  // ended; this is where the number itself ends.
  std::size_t number_end() const;

  bool fail(std::size_t offset, std::string message) {
    if (!failed_) {
      failed_ = true;
      error_offset_ = offset;
      error_ = std::move(message);
    }
    return false;
  }
  bool fail_here(std::string message) { return fail(consumed(), std::move(message)); }
  // Stores nlohmann's syntax error in our words.
  bool syntax_error(const std::exception& ex);

  // Runs nlohmann's SAX parser over the text; throws ParseError on failure.
  template <class Sax>
  void run(Sax& sax);

 private:
  [[noreturn]] void raise() const { throw_at(text_, error_offset_, error_); }
  void check_bom() const;

  std::string_view text_;
  const char* seen_;
  bool failed_ = false;
  std::size_t error_offset_ = 0;
  std::string error_;
};

template <class Sax>
void Cursor::run(Sax& sax) {
  check_bom();
  CountingIter first{text_.data(), &seen_};
  CountingIter last{text_.data() + text_.size(), &seen_};
  bool ok = Value::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, true, false);
  if (!ok || failed_) {
    if (!failed_) fail_here("invalid JSON text");
    raise();
  }
}

}  // namespace norvo::json::detail
