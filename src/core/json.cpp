/*
 * Turns JSON text into values and values into JSON text, more strictly than nlohmann does by
 * itself. Reading drives a Cursor that hands parse events to a ValueBuilder, which grows the tree
 * in place and stops at the first error; failures are reported by line and column. Writing has two
 * entrances, whole values and the step-by-step Writer, and both share the same string and number
 * routines, so their text agrees. The helpers at the end look up members and compare values by
 * kind as well as by content.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/json_text.h"
#include "core/text.h"

namespace norvo::json {

namespace {

std::string with_position(const std::string& message, std::size_t line, std::size_t column) {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

DecodeError::DecodeError(std::string message)
    : std::runtime_error(message), message_(std::move(message)) {}

// The base class is built first, from a copy of the text, so moving message into message_
// afterwards is sound. message_ keeps the wording without the position.
DecodeError::DecodeError(std::string message, std::size_t line, std::size_t column)
    : std::runtime_error(with_position(message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

namespace detail {

// Signed and unsigned integers are one kind to callers. Binary and discarded values have no kind
// of their own and come out as Null.
Type type_of(Value::value_t t) {
  switch (t) {
    case Value::value_t::boolean: return Type::Boolean;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return Type::Integer;
    case Value::value_t::number_float: return Type::Float;
    case Value::value_t::string: return Type::String;
    case Value::value_t::array: return Type::Array;
    case Value::value_t::object: return Type::Object;
    default: return Type::Null;
  }
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

void throw_at(std::string_view text, std::size_t offset, std::string message) {
  LineColumn lc = line_column(text, offset);
  throw ParseError(std::move(message), lc.line, lc.column);
}

// A number is known to have ended only once the byte after it is read, so that byte is left out of
// the position. For "[1e999]" with 7 bytes consumed the last is "]", and the answer is 6; a number
// ending the text has no such byte and keeps its full count.
std::size_t Cursor::number_end() const {
  std::size_t n = consumed();
  if (n == 0) return 0;
  char last = text_[n - 1];
  bool number_char = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                     last == '+' || last == '-';
  return number_char ? n : n - 1;
}

bool Cursor::syntax_error(const std::exception& ex) {
  // nlohmann writes "[json.exception.parse_error.101] parse error at line 1,
  // column 2: <what went wrong>; last read: '<token>'; expected <...>". The
  // position is ours to give, and the token echoes input (possibly long or
  // secret), so only the description and the expectation are kept.
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&ex) != nullptr) {
    // The grammar was fine but the value does not fit, so the error points at the end of the
    // number.
    return fail(number_end(), "number out of range");
  }
  std::string what = ex.what();
  std::size_t col = what.find("column ");
  // Skips the library's prefix and position: the description begins after the first ": " that
  // follows "column ". If either mark is absent the whole text is kept.
  std::size_t start = col == std::string::npos ? std::string::npos : what.find(": ", col);
  std::string message = start == std::string::npos ? what : what.substr(start + 2);
  std::size_t last_read = message.find("; last read: '");
  if (last_read != std::string::npos) {
    std::string rest;
    // Searched from the end, since the echoed token may itself contain this text. Adding 1 skips
    // only the closing quote, so "; expected ..." joins directly onto the description.
    std::size_t expected = message.rfind("'; expected ");
    if (expected != std::string::npos && expected >= last_read) rest = message.substr(expected + 1);
    message = message.substr(0, last_read) + rest;
  }
  return fail_here(std::move(message));
}

void Cursor::check_bom() const {
  if (text_.size() >= 3 && std::memcmp(text_.data(), "\xEF\xBB\xBF", 3) == 0) {
    throw_at(text_, 1, "expected value");
  }
}

}  // namespace detail

namespace {

// Builds a Value, refusing repeated keys and deep nesting as it goes.
class ValueBuilder {
 public:
  // Each event method returns true to go on or false to stop the parser. The cursor is only
  // referenced and must outlive the builder.
  explicit ValueBuilder(detail::Cursor& cursor) : cursor_(cursor) {}

  // Empties the builder, so call it once, after the run has succeeded.
  Value take() { return std::move(root_); }

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(std::int64_t v) { return put(Value(v)); }
  bool number_unsigned(std::uint64_t v) { return put(Value(v)); }
  bool number_float(double v, const std::string&) {
    // An infinity let in here could not be written back, since write_float refuses it.
    if (!std::isfinite(v)) return cursor_.fail(cursor_.number_end(), "number out of range");
    return put(Value(v));
  }
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return cursor_.fail_here("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The member is created at once, holding null, and slot_ remembers where the coming value
  // belongs. Inserting first makes one lookup serve both the duplicate check and the storing.
  bool key(std::string& k) {
    Value& obj = *stack_.back();
    auto [it, inserted] = obj.get_ref<Value::object_t&>().try_emplace(std::move(k));
    if (!inserted) return cursor_.fail_here("duplicate key `" + it->first + "`");
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    return cursor_.syntax_error(ex);
  }

 private:
  // Stores a value where the parse stands: as the root, at the end of the open array, or in the
  // slot of the last key. The returned pointer lets open() push a container that already sits in
  // its parent.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<Value::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  // At most kMaxDepth containers may be open at once; plain values do not count. This also bounds
  // the recursion of write_json and same over parsed values.
  bool open(Value::value_t t) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return cursor_.fail_here("recursion limit exceeded");
    }
    stack_.push_back(place(Value(t)));
    return true;
  }
  // Only the pointer goes; the finished container is already in its parent.
  bool close() {
    stack_.pop_back();
    return true;
  }

  detail::Cursor& cursor_;
  Value root_;
  // The open containers, outermost first. Growing an array may move its elements, but a container
  // gets no new item while a child of it is open, so the pointers held here stay valid.
  std::vector<Value*> stack_;
  // Inner objects overwrite this, which is harmless: the outer object gets a new key before its
  // next value.
  Value* slot_ = nullptr;
};

// ---- writing ----

// The length of the well-formed UTF-8 sequence starting at p (a byte of
// 0x80 or above), 0 when it is ill-formed; `good` gets the bytes of its
// maximal ill-formed part then.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& good) {
  const Utf8Lead lead = utf8_lead(*p);
  const std::size_t need = lead.continuation;
  good = need == 0 ? 0 : 1;
  if (need == 0) return 0;
  for (std::size_t i = 1; i <= need; ++i) {
    if (p + i >= end) break;
    const unsigned char cc = p[i];
    // The second byte has bounds set by the lead byte, while later ones may be anything from 0x80
    // to 0xBF.
    const unsigned char l = i == 1 ? lead.first_lo : 0x80, h = i == 1 ? lead.first_hi : 0xBF;
    if (cc < l || cc > h) break;
    ++good;
  }
  // A sequence cut short counts as ill-formed: F0 9F 98 followed by a quote needs three
  // continuation bytes but finds two, so the result is 0 with good at 3.
  return good == need + 1 ? good : 0;
}

// Whether every byte passes unchanged: ASCII that needs no escape, or
// well-formed UTF-8.
bool passes_unchanged(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    std::size_t good = 0;
    // Below 0x80 only a control character, a quote or a backslash gets this far, and each needs an
    // escape.
    if (c < 0x80) return false;
    const std::size_t n = utf8_sequence(p, end, good);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Appends s as a quoted JSON string. s must not view out itself, because growing out may move its
// bytes.
void write_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  if (passes_unchanged(s)) {
    // The usual text: the quotes and the bytes in one go.
    const std::size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* d = out.data() + at;
    d[0] = '"';
    std::memcpy(d + 1, s.data(), s.size());
    d[s.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Bytes that pass unchanged (ASCII that needs no escape, well-formed UTF-8)
  // go in whole runs.
  const auto* run = p;
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    std::size_t good = 0;
    if (c >= 0x80) {
      if (const std::size_t n = utf8_sequence(p, end, good)) {
        p += n;
        continue;
      }
    }
    // Flushes the run before the byte that needs treatment. For a, newline, b this appends "a",
    // then the escape, and "b" goes out after the loop.
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (c >= 0x80) {
      // Each maximal ill-formed part becomes one U+FFFD, so writing never
      // fails and never emits bad UTF-8.
      out += "\xEF\xBF\xBD";
      // A byte that cannot start a sequence has good at 0 and is skipped alone, so the loop always
      // moves on.
      p += good == 0 ? 1 : good;
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++p;
    }
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int v) {
  // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes the shortest digits that read back as the same double, always with a fraction or an
// exponent so that the number stays a float when read again.
void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) throw WriteError("a non-finite number cannot be written as JSON");
  if (d == 0) {
    // Comparing with 0 cannot tell the two zeros apart, but same() does, so the sign is written.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars takes a minus sign but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  // k is the number of zeros needed to reach the decimal point, negative when some digits fall
  // after it. 123.45 arrives as 1.2345e+02: digits "12345", n 5, kk 3, k -2.
  const int k = kk - n;
  if (k >= 0 && kk <= 16) {
    // Whole numbers below 1e16: 1500 has digits "15", kk 4 and k 2, giving "1500.0".
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: with kk 3, "12345" becomes "123.45".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions down to 0.00001: 0.00012 has kk -3, so three zeros go between the point and
    // "12".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything else takes an exponent without plus sign or padding: 1e16 has kk 17 and gives
    // "1e16", while 0.00000015 gives "1.5e-7".
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

// Serves both Value and Ordered; members come out in the container's own order. It only appends,
// so after a WriteError out may hold part of the text.
template <class J>
void write_json(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      write_integer(out, v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      // Kept apart from the signed case because values above the int64 maximum would turn negative
      // there.
      write_integer(out, v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      write_float(out, v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const typename J::string_t&>());
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_json(out, item);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  throw WriteError("value has no JSON text form");
}

bool same_integer(const Value& a, const Value& b) {
  // is_number_integer is also true for unsigned values, hence the second test. Without it
  // 18446744073709551615 would read as -1 and equal a real -1.
  bool a_neg = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  bool b_neg = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (a_neg != b_neg) return false;
  if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

Value parse(std::string_view text) {
  detail::Cursor cursor(text);
  ValueBuilder builder(cursor);
  cursor.run(builder);
  return builder.take();
}

// Runs before every key and value and decides on the comma. A value right after its key takes
// none, nor does anything at the top level; otherwise all but the first item of the innermost
// container do. In {"a":1,"b":2} only the key "b" gets one.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_ - 1]) out_.push_back(',');
  has_items_[depth_ - 1] = true;
}

Writer& Writer::begin_object() {
  separate();
  // Arrays and objects share this limit, which keeps the has_items_ index in range. The separator
  // comes first because the new container is itself an item of the one around it.
  if (depth_ == kMaxDepth) throw WriteError("record nested too deep to write");
  out_.push_back('{');
  has_items_[depth_++] = false;
  return *this;
}

// The caller must pair this with its begin_object. The parent's has_items_ entry is already true,
// so its next item gets a comma.
Writer& Writer::end_object() {
  out_.push_back('}');
  --depth_;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  if (depth_ == kMaxDepth) throw WriteError("record nested too deep to write");
  out_.push_back('[');
  has_items_[depth_++] = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  --depth_;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  write_string(out_, k);
  out_.push_back(':');
  // Tells the next separate() that a value follows its key and needs no comma.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  separate();
  write_string(out_, s);
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t i) {
  separate();
  write_integer(out_, i);
  return *this;
}

Writer& Writer::number(double d) {
  separate();
  write_float(out_, d);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  separate();
  // The commas inside v are write_json's own work; to the Writer the whole value is one item.
  write_json(out_, v);
  return *this;
}

Writer& Writer::value(const Ordered& v) {
  separate();
  write_json(out_, v);
  return *this;
}

// The text goes in unchecked, so it must be exactly one complete JSON value.
Writer& Writer::raw(std::string_view json_text) {
  separate();
  out_.append(json_text);
  return *this;
}

// Appends to what out already holds, unlike write, which starts from an empty string.
void write_to(std::string& out, const Value& value) { write_json(out, value); }
void write_to(std::string& out, const Ordered& value) { write_json(out, value); }

std::string write(const Value& value) {
  std::string out;
  write_json(out, value);
  return out;
}

std::string write(const Ordered& value) {
  std::string out;
  write_json(out, value);
  return out;
}

namespace {

// Indents two spaces per level. Empty arrays and objects skip both branches and reach write_json,
// so they stay on one line as [] or {}.
void write_pretty_json(std::string& out, const Value& v, std::size_t depth) {
  const auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(level * 2, ' ');
  };
  if (v.is_array() && !v.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      write_pretty_json(out, item, depth + 1);
    }
    newline(depth);
    out.push_back(']');
    return;
  }
  if (v.is_object() && !v.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      write_string(out, key);
      out += ": ";
      write_pretty_json(out, item, depth + 1);
    }
    newline(depth);
    out.push_back('}');
    return;
  }
  write_json(out, v);
}

}  // namespace

// The text ends without a line break.
std::string write_pretty(const Value& value) {
  std::string out;
  write_pretty_json(out, value, 0);
  return out;
}

// The pointer leads into object and is good only while that member stays in place. A member
// holding JSON null gives a pointer to null, not nullptr, so absent and null can be told apart.
const Value* member(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& object, std::string_view name) {
  const Value* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Kinds must match, so 1 and 1.0 differ, but a signed 5 and an unsigned 5 are the same integer.
bool same(const Value& a, const Value& b) {
  Type t = detail::type_of(a.type());
  if (t != detail::type_of(b.type())) return false;
  switch (t) {
    case Type::Integer: return same_integer(a, b);
    case Type::Float: {
      double x = a.get<double>(), y = b.get<double>();
      // 0.0 and -0.0 compare equal with ==, so the signs are checked too.
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case Type::Array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case Type::Object: {
      // Equal sizes let both iterators advance together without ib passing its end.
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// All or nothing: ["a", 1] gives an empty list, not one with "a". Callers cannot tell a malformed
// text from an empty array.
std::vector<std::string> text_list_or_empty(std::string_view text) {
  try {
    const Value v = parse(text);
    if (!v.is_array()) return {};
    std::vector<std::string> out;
    for (const Value& item : v) {
      if (!item.is_string()) return {};
      out.push_back(item.get<std::string>());
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace norvo::json
