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
#include <memory>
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
// A stored JSON array of texts; anything else (unreadable text, another
// type, an element that is no text) is the empty list, never a failure.
std::vector<std::string> text_list_or_empty(std::string_view text);

std::string write(const Value& value);
std::string write(const Ordered& value);
// The same text form laid out for people: two blanks of indentation per
// level, one member or item per line, ": " after a key; an empty array or
// object stays "[]" or "{}".
std::string write_pretty(const Value& value);
void write_to(std::string& out, const Value& value);
void write_to(std::string& out, const Ordered& value);

// Writes one JSON text straight into a string, member by member, in the
// text form above: the same bytes write() gives for the tree of the same
// value, without building the tree. The caller keeps the text well formed
// (a key only directly inside an object, each key followed by one value)
// and the keys in the order the record has (declaration order for a record,
// ascending byte order for a value).
//
//   std::string out;
//   json::Writer w(out);
//   w.begin_object().key("id").string(id).key("tags").begin_array();
//   for (const auto& t : tags) w.string(t);
//   w.end_array().key("extra").value(some_value).end_object();
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& integer(std::int64_t i);
  Writer& number(double d);  // always in float form: 1.0, 1e21
  Writer& null();
  // A text or null.
  Writer& optional_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
  Writer& value(const Value& v);
  Writer& value(const Ordered& v);
  // Text already written in this form (by this module's writers).
  Writer& raw(std::string_view json_text);

  std::string& text() { return out_; }

 private:
  void separate();
  static constexpr int kMaxDepth = 64;
  std::string& out_;
  int depth_ = 0;
  bool after_key_ = false;
  bool has_items_[kMaxDepth] = {};
};

// Equality that keeps integers and floats apart (nlohmann's == says
// 1 == 1.0). Integers compare by value across signed and unsigned.
bool same(const Value& a, const Value& b);

// The member of an object, or nothing (also when the value is no object):
// how answers read from a server are looked into without throwing.
const Value* member(const Value& object, std::string_view name);

// The member when it is a string, or nothing.
std::optional<std::string> text_member(const Value& object, std::string_view name);


// ---------------------------------------------------------------------------
// Record readers.
//
// A record reader is a function of a Node. A Node is a view of one JSON value
// that came either from a Value (command arguments, sync payloads) or from
// JSON text read through read_text() (stored content, snapshots); the same
// reader serves both. Failures throw DecodeError with the reader texts
// ("missing field `id`", "duplicate field `id`", "invalid type: null,
// expected a map", "unknown variant `x`, expected `a` or `b`"); from text
// the error is a ParseError whose what() adds " at line L column C".
//
// Fields reads an object the way the record types expect: members in the
// order they come (text order from text, key order from a Value), unknown
// keys skipped, a declared key given twice refused (only text can hold one),
// then the first absent required field in declaration order named. A record
// given as an array of its field values in declaration order is accepted
// too; trailing optional fields may be left off.
//
//   struct Mark { std::string type; std::optional<Value> attrs; };
//
//   Mark read_mark(Node n) {
//     static constexpr std::string_view kTypes[] = {"bold", "italic"};
//     Mark m;
//     Fields(n, "struct TextMarkDto")
//         .required("type", [&](Node v) { m.type = kTypes[v.variant(kTypes)]; })
//         .defaulted("attrs", [&](Node v) { m.attrs = v.object(); })  // null refused
//         .read();
//     return m;
//   }
//
//   Mark a = read_mark(some_value);                  // DecodeError on failure
//   Mark b = read_text(stored_text, read_mark);      // ParseError on failure
//
// Typed bindings read scalars straight into a member:
//   .required("text", item.text)           // std::string, bool, integers, double, Value
//   .optional("displayText", item.display) // std::optional<...>; absent or null -> nullopt
//
// A field with a check reads the string, checks it and reports the check's
// own text at the value: `if (!ok) v.fail(display_form(error));`.
// An untagged union takes the value whole and tries each form:
//   try { return read_items(v.buffered()); }
//   catch (const DecodeError&) { v.fail("data did not match any variant of untagged enum X"); }
// ---------------------------------------------------------------------------

namespace detail {
struct TextNode;

// One value of a FlatValue. Containers are followed by what they hold: an
// array by its items, an object by key, value, key, value...
struct FlatToken {
  enum class Kind : std::uint8_t { Null, False, True, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool escaped = false;       // a string with escapes, decoded when read
  std::uint32_t start = 0;    // a string's bytes between its quotes
  std::uint32_t length = 0;
  std::uint32_t next = 0;     // the token after this value and all it holds
  std::uint32_t count = 0;    // items of an array, members of an object
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
  } number{};
};
}  // namespace detail

class FlatValue;

enum class Type { Null, Boolean, Integer, Float, String, Array, Object };

class Node {
 public:
  // A view: the Value (or Document) must outlive the Node.
  Node(const Value& value) : value_(&value) {}  // NOLINT: readers take Values directly

  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool from_text() const { return text_node_ != nullptr; }

  // Scalars. A wrong JSON type fails with "invalid type: {found}, expected
  // {expected}"; an integer outside the target type with "invalid value:
  // integer `N`, expected i32" and the like. double() accepts integers.
  std::string string(std::string_view expected = "a string") const;
  bool boolean(std::string_view expected = "a boolean") const;
  std::int64_t int64(std::string_view expected = "i64") const;
  std::uint64_t uint64(std::string_view expected = "u64") const;
  std::int32_t int32(std::string_view expected = "i32") const;
  std::uint32_t uint32(std::string_view expected = "u32") const;
  double number(std::string_view expected = "f64") const;
  // The whole value; from text a repeated key keeps its later value.
  Value value() const;
  // An object taken whole ("a map" when it is anything else).
  Value object(std::string_view expected = "a map") const;

  template <class T>
  T get() const;

  // Arrays: calls f(Node) for each item in order.
  template <class F>
  void each(F&& f, std::string_view expected = "a sequence") const;
  template <class T, class F>
  std::vector<T> list(F&& read_item, std::string_view expected = "a sequence") const;
  std::size_t size() const;  // items of an array, members of an object

  // An enumeration given by its text; returns the index in `names`.
  // Unknown text: "unknown variant `x`, expected ..." listing `names`;
  // another JSON type: invalid type with `wrong_type`.
  std::size_t variant(std::span<const std::string_view> names,
                      std::string_view wrong_type = "string or map") const;
  // The tag of an internally tagged enum: the object's `key` member read as
  // a variant ("variant identifier" for another type). Refuses a non-object
  // with `expected`, a repeated tag with "duplicate field", an absent one
  // with "missing field".
  std::size_t tag(std::string_view key, std::span<const std::string_view> names,
                  std::string_view expected) const;

  // What this value is, as the type errors name it: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string unexpected() const;

  [[noreturn]] void fail(std::string_view message) const;           // at the end of this value
  [[noreturn]] void invalid_type(std::string_view expected) const;  // where the reader meets it
  // The same value, read as if taken whole first: failures inside it are
  // placed at its end.
  Node buffered() const;

  // Object members in reading order (every occurrence of a repeated key).
  struct Member;
  template <class F>
  void members(F&& f) const;  // f(const Member&)

 private:
  friend class Document;
  friend class Fields;
  friend class FlatValue;
  Node(const detail::TextNode& node, std::string_view text, std::size_t pinned)
      : text_node_(&node), text_(text), pinned_(pinned) {}
  Node(const FlatValue& flat, std::uint32_t index) : flat_(&flat), index_(index) {}
  const detail::FlatToken& token() const;
  Value flat_scalar() const;
  std::string flat_string() const;
  [[noreturn]] void fail_at(std::size_t offset, std::string message) const;
  std::size_t end_offset() const;
  Node item(std::size_t i) const;
  void for_members(const std::function<void(const Member&)>& f) const;
  void for_items(const std::function<void(Node)>& f) const;
  void require(Type t, std::string_view expected) const;

  static constexpr std::size_t kNoPin = static_cast<std::size_t>(-1);
  const Value* value_ = nullptr;
  const detail::TextNode* text_node_ = nullptr;
  const FlatValue* flat_ = nullptr;
  std::uint32_t index_ = 0;
  std::string_view text_;
  std::size_t pinned_ = kNoPin;
};

struct Node::Member {
  std::string_view key;
  Node value;
  // Fails at the key ("duplicate field", "unknown field").
  [[noreturn]] void fail(std::string_view message) const;

 private:
  friend class Node;
  Member(std::string_view k, Node v, std::size_t key_end) : key(k), value(v), key_end_(key_end) {}
  std::size_t key_end_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

namespace detail {
// A short list kept inline: record readers build one per record read.
template <class T, std::size_t N>
class SmallList {
 public:
  void push_back(T v) {
    if (size_ < N) {
      inline_[size_] = std::move(v);
    } else {
      spill_.push_back(std::move(v));
    }
    ++size_;
  }
  T& operator[](std::size_t i) { return i < N ? inline_[i] : spill_[i - N]; }
  const T& operator[](std::size_t i) const { return i < N ? inline_[i] : spill_[i - N]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  T inline_[N] = {};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};
}  // namespace detail

class Fields {
 public:
  using Handler = std::function<void(Node)>;

  // `expected` names the record in type errors: "struct BlockNodeDto".
  Fields(Node node, std::string_view expected) : node_(node), expected_(expected) {}

  // Absent: "missing field `key`". Null is handed to the handler.
  Fields& required(std::string_view key, Handler h) { return add(key, Kind::Required, std::move(h)); }
  // Absent or null: the handler is not called.
  Fields& optional(std::string_view key, Handler h) { return add(key, Kind::Optional, std::move(h)); }
  // Absent: the handler is not called; null is handed to it (and usually
  // refused by it), as for a field that has a default but no null.
  Fields& defaulted(std::string_view key, Handler h) { return add(key, Kind::Defaulted, std::move(h)); }

  template <class T>
    requires(!std::is_invocable_v<T&, Node>)
  Fields& required(std::string_view key, T& out) {
    return required(key, [&out](Node v) { out = v.get<T>(); });
  }
  template <class T>
  Fields& optional(std::string_view key, std::optional<T>& out) {
    return optional(key, [&out](Node v) { out = v.get<T>(); });
  }

  // Keys that are not declared fail with "unknown field `k`, expected ...".
  Fields& deny_unknown() {
    deny_unknown_ = true;
    return *this;
  }

  void read();

 private:
  enum class Kind { Required, Optional, Defaulted };
  struct Field {
    std::string_view key;
    Kind kind = Kind::Required;
    Handler handler;
  };
  Fields& add(std::string_view key, Kind kind, Handler h) {
    fields_.push_back({key, kind, std::move(h)});
    return *this;
  }
  void read_object();
  void read_array();

  Node node_;
  std::string_view expected_;
  detail::SmallList<Field, 8> fields_;
  bool deny_unknown_ = false;
};

// JSON text held for record reading: remembers where every value, key and
// repeated key was. The text must outlive the document and its Nodes.
class Document {
 public:
  explicit Document(std::string_view text);  // ParseError when malformed
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Node root() const;

 private:
  std::string_view text_;
  std::unique_ptr<detail::TextNode> root_;
};

// JSON text read the way parse() reads it, without building a tree: a Node
// of it behaves exactly as a Node of the Value parse() would give (members
// in key order, failures without a position), so command arguments read
// straight into their records. Only plain valid JSON is taken: for anything
// else (malformed text, a key given twice, nesting beyond the limit, a number
// parse() would widen or refuse) read() answers nothing and the caller reads
// the text with parse(), which gives its usual value or failure. The text
// must outlive the FlatValue and its Nodes.
class FlatValue {
 public:
  static std::optional<FlatValue> read(std::string_view text);

  Node root() const { return Node(*this, 0); }
  // The member of the root object with exactly this key.
  std::optional<Node> member(std::string_view key) const;

 private:
  friend class Node;
  FlatValue() = default;
  std::string_view text_;
  std::vector<detail::FlatToken> tokens_;
};

// Reads a record from JSON text; every failure is a ParseError with position.
template <class F>
auto read_text(std::string_view text, F&& reader) {
  Document doc(text);
  return reader(doc.root());
}

template <class T>
T Node::get() const {
  if constexpr (std::is_same_v<T, std::string>) return string();
  else if constexpr (std::is_same_v<T, bool>) return boolean();
  else if constexpr (std::is_same_v<T, std::int64_t>) return int64();
  else if constexpr (std::is_same_v<T, std::uint64_t>) return uint64();
  else if constexpr (std::is_same_v<T, std::int32_t>) return int32();
  else if constexpr (std::is_same_v<T, std::uint32_t>) return uint32();
  else if constexpr (std::is_same_v<T, double>) return number();
  else if constexpr (std::is_same_v<T, Value>) return value();
  else static_assert(sizeof(T) == 0, "Node::get: read this type with a handler");
}

template <class F>
void Node::each(F&& f, std::string_view expected) const {
  require(Type::Array, expected);
  for_items([&](Node item) { f(item); });
}

template <class T, class F>
std::vector<T> Node::list(F&& read_item, std::string_view expected) const {
  std::vector<T> out;
  require(Type::Array, expected);
  out.reserve(size());
  for_items([&](Node item) { out.push_back(read_item(item)); });
  return out;
}

template <class F>
void Node::members(F&& f) const {
  for_members([&](const Member& m) { f(m); });
}

}  // namespace norvo::json
