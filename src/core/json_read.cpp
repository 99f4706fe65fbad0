// The record-reading toolkit: Node views over Values and over JSON text
// that remembers positions, Fields, and the reader texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <limits>

#include "core/json.h"
#include "core/json_text.h"
#include "core/text.h"

namespace norvo::json {

namespace detail {

// Lets record readers take their values through one view, Node, whatever holds the JSON: a Value
// in memory, a TextNode tree that keeps byte offsets, or a flat token list over the text.
// DocumentBuilder fills the tree from parser events, and FlatReader fills the tokens in one pass.
// Node's methods then branch on which of its three pointers is set, and Fields matches members to
// handlers on top of them. Errors pass through Node::fail_at, which adds a position when the Node
// came from a TextNode. Nodes hold pointers and views, so the Value, Document or FlatValue and the
// text behind them must outlive them.
struct TextNode {
  Value::value_t kind = Value::value_t::null;
  // Holds the value of a null, boolean, number or string. It stays null for a container, whose
  // content is in children.
  Value scalar;
  // For a scalar put() sets this to the same offset as end, so it is not where the scalar begins.
  std::size_t start = 0;  // offset of the first byte (containers)
  std::size_t end = 0;    // offset just past the last byte
  std::vector<TextNode> children;                          // items, or member values
  // Runs parallel to children in an object: keys[i] belongs to children[i]. The parser reports a
  // key before its value, so the two lists are equally long again once the value has been added.
  std::vector<std::pair<std::string, std::size_t>> keys;   // member keys and the offset past each
};

namespace {

// Keeps every member of an object in text order, repeats included, so that
// record readers can report "duplicate field" where it happened.
class DocumentBuilder {
 public:
  DocumentBuilder(Cursor& cursor, TextNode& root) : cursor_(cursor), root_(root) {}

  bool null() { return put(Value(nullptr), cursor_.consumed()); }
  bool boolean(bool v) { return put(Value(v), cursor_.consumed()); }
  // The end of a number comes from number_end() rather than consumed(), because a reader has to
  // look at the character after the last digit to know that the number is over.
  bool number_integer(std::int64_t v) { return put(Value(v), cursor_.number_end()); }
  bool number_unsigned(std::uint64_t v) { return put(Value(v), cursor_.number_end()); }
  bool number_float(double v, const std::string&) {
    if (!std::isfinite(v)) return cursor_.fail(cursor_.number_end(), "number out of range");
    return put(Value(v), cursor_.number_end());
  }
  bool string(std::string& v) { return put(Value(std::move(v)), cursor_.consumed()); }
  bool binary(Value::binary_t&) { return cursor_.fail_here("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    stack_.back()->keys.emplace_back(std::move(k), cursor_.consumed());
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    return cursor_.syntax_error(ex);
  }

 private:
  // Gives the node the next value goes into: the root while nothing is open, otherwise a new child
  // of the innermost open container. It appends on each call inside a container, so it must be
  // called once per value.
  TextNode& place() {
    if (stack_.empty()) return root_;
    return stack_.back()->children.emplace_back();
  }
  bool put(Value v, std::size_t end) {
    TextNode& n = place();
    n.kind = v.type();
    n.scalar = std::move(v);
    n.end = end;
    n.start = end;
    return true;
  }
  bool open(Value::value_t kind) {
    // The stack holds the containers already open, so with kMaxDepth at 128 the 128th nested
    // container still opens (127 on the stack) and the 129th is refused. This also bounds the
    // recursion of to_value().
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return cursor_.fail_here("recursion limit exceeded");
    }
    TextNode& n = place();
    n.kind = kind;
    // The opening bracket has just been consumed, so one byte back is the bracket itself.
    n.start = cursor_.consumed() - 1;
    stack_.push_back(&n);
    return true;
  }
  bool close() {
    // The end must be set before the pop, while the top of the stack is still the container being
    // closed.
    stack_.back()->end = cursor_.consumed();
    stack_.pop_back();
    return true;
  }

  Cursor& cursor_;
  TextNode& root_;
  // Only the innermost open container gains children, so pointers to the
  // open ones stay valid.
  std::vector<TextNode*> stack_;
};

// Builds the Value by recursion and drops the positions.
Value to_value(const TextNode& n) {
  switch (n.kind) {
    case Value::value_t::array: {
      Value out = Value::array();
      auto& arr = out.get_ref<Value::array_t&>();
      arr.reserve(n.children.size());
      for (const auto& c : n.children) arr.push_back(to_value(c));
      return out;
    }
    case Value::value_t::object: {
      Value out = Value::object();
      // Assigning through operator[] makes a repeated key overwrite the earlier one: {"a":1,"a":2}
      // becomes {"a":2}.
      for (std::size_t i = 0; i < n.children.size(); ++i) out[n.keys[i].first] = to_value(n.children[i]);
      return out;
    }
    default:
      return n.scalar;
  }
}

}  // namespace
}  // namespace detail

namespace {

// Text shown inside a type error, escaped the way debug output escapes it.
std::string debug_quoted(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          // The high digit is written only when it is not zero, which is what keeps leading zeros
          // out.
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string backticked(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

// With no names at all this would give just "one of ", so variant() and Fields::read_object() word
// the empty case themselves before they call it.
std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return backticked(names[0]);
  if (names.size() == 2) return backticked(names[0]) + " or " + backticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += backticked(names[i]);
  }
  return out;
}

// ---- Node ----

namespace {

// The tokens keep true and false apart, and signed and unsigned integers too; both pairs fold into
// one Type here, so callers that need the difference look at the token's kind.
Type flat_type(detail::FlatToken::Kind k) {
  using K = detail::FlatToken::Kind;
  switch (k) {
    case K::Null: return Type::Null;
    case K::False:
    case K::True: return Type::Boolean;
    case K::Int:
    case K::Uint: return Type::Integer;
    case K::Float: return Type::Float;
    case K::String: return Type::String;
    case K::Array: return Type::Array;
    case K::Object: return Type::Object;
  }
  return Type::Null;
}

}  // namespace

const detail::FlatToken& Node::token() const { return flat_->tokens_[index_]; }

// The constructors set exactly one of flat_, value_ and text_node_. Once the first two are ruled
// out, text_node_ can be used without a test, and the other methods lean on the same rule.
Type Node::type() const {
  if (flat_) return flat_type(token().kind);
  return detail::type_of(value_ ? value_->type() : text_node_->kind);
}

std::size_t Node::end_offset() const { return pinned_ != kNoPin ? pinned_ : text_node_->end; }

// Nodes over a Value or a FlatValue have no positions, so the offset is ignored for them and they
// throw a plain DecodeError. From text, a pin set by buffered() takes precedence over the offset
// the caller passes.
void Node::fail_at(std::size_t offset, std::string message) const {
  if (text_node_ == nullptr) throw DecodeError(std::move(message));
  detail::throw_at(text_, pinned_ != kNoPin ? pinned_ : offset, std::move(message));
}

void Node::fail(std::string_view message) const {
  fail_at(text_node_ ? text_node_->end : 0, std::string(message));
}

void Node::invalid_type(std::string_view expected) const {
  std::string message = "invalid type: " + unexpected() + ", expected " + std::string(expected);
  // Like a streaming reader: a scalar has been read when its type is known,
  // a container has not been entered yet.
  std::size_t at = 0;
  if (text_node_) {
    Type t = type();
    at = (t == Type::Array || t == Type::Object) ? text_node_->start : text_node_->end;
  }
  fail_at(at, std::move(message));
}

// An existing pin is kept, so nested calls still report at the end of the outermost buffered
// value. The pin is handed down by item() and for_members(). In the text [1,"x"] a failure at "x"
// would be placed at offset 6; read through buffered() it is placed at offset 7, the end of the
// array.
Node Node::buffered() const {
  if (text_node_ == nullptr || pinned_ != kNoPin) return *this;
  return Node(*text_node_, text_, text_node_->end);
}

std::string Node::unexpected() const {
  // A flat token has no Value to refer to, so one is built here and must live as long as the
  // reference v below. Containers skip this, since they are named by a fixed word and v is not
  // read for them.
  const Value flat = flat_ && !is_array() && !is_object() ? flat_scalar() : Value();
  const Value& v = flat_ ? flat : value_ ? *value_ : text_node_->scalar;
  switch (type()) {
    case Type::Null: return "null";
    case Type::Boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::Integer:
    // The number goes through write(), so a float keeps its fraction in the message: 1.0 is shown
    // as `1.0` and cannot be mistaken for the integer `1`.
    case Type::Float: return (type() == Type::Integer ? "integer `" : "floating point `") + write(v) + "`";
    case Type::String: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "null";
}

void Node::require(Type t, std::string_view expected) const {
  if (type() != t) invalid_type(expected);
}

std::string Node::string(std::string_view expected) const {
  require(Type::String, expected);
  if (flat_) return flat_string();
  return value_ ? value_->get<std::string>() : text_node_->scalar.get<std::string>();
}

bool Node::boolean(std::string_view expected) const {
  require(Type::Boolean, expected);
  if (flat_) return token().kind == detail::FlatToken::Kind::True;
  return value_ ? value_->get<bool>() : text_node_->scalar.get<bool>();
}

namespace {

template <class T>
T integer_in_range(const Node& n, const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    // The comparison is made in 64-bit unsigned, so nothing is cut off before the check; the cast
    // to T follows only once the value is known to fit.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else {
    std::int64_t i = v.get<std::int64_t>();
    if (i >= 0 || std::numeric_limits<T>::is_signed) {
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return static_cast<T>(i);
      }
    }
  }
  // Reached when no branch returned. fail() throws, so the function needs no return value here.
  n.fail("invalid value: integer `" + write(v) + "`, expected " + std::string(expected));
}

}  // namespace

std::int64_t Node::int64(std::string_view expected) const {
  require(Type::Integer, expected);
  // The Value built by flat_scalar() is a temporary that lives until the call is over, which is
  // long enough because the result is a plain integer.
  if (flat_) return integer_in_range<std::int64_t>(*this, flat_scalar(), expected);
  return integer_in_range<std::int64_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::uint64_t Node::uint64(std::string_view expected) const {
  require(Type::Integer, expected);
  if (flat_) return integer_in_range<std::uint64_t>(*this, flat_scalar(), expected);
  return integer_in_range<std::uint64_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::int32_t Node::int32(std::string_view expected) const {
  require(Type::Integer, expected);
  if (flat_) return integer_in_range<std::int32_t>(*this, flat_scalar(), expected);
  return integer_in_range<std::int32_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::uint32_t Node::uint32(std::string_view expected) const {
  require(Type::Integer, expected);
  if (flat_) return integer_in_range<std::uint32_t>(*this, flat_scalar(), expected);
  return integer_in_range<std::uint32_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

// Integers are converted, so those beyond 2^53 may be rounded: 9007199254740993 is read as
// 9007199254740992.
double Node::number(std::string_view expected) const {
  Type t = type();
  if (t != Type::Integer && t != Type::Float) invalid_type(expected);
  if (flat_) return flat_scalar().get<double>();
  return value_ ? value_->get<double>() : text_node_->scalar.get<double>();
}

// Gives an independent copy, so the result may outlive the source. For tokens the tree is built by
// recursion through the Nodes of the items and members.
Value Node::value() const {
  if (flat_) {
    if (is_array()) {
      Value out = Value::array();
      auto& arr = out.get_ref<Value::array_t&>();
      arr.reserve(token().count);
      for_items([&](Node item) { arr.push_back(item.value()); });
      return out;
    }
    if (is_object()) {
      Value out = Value::object();
      // The key is copied into a string because m.key is a view that may end with the callback.
      for_members([&](const Member& m) { out[std::string(m.key)] = m.value.value(); });
      return out;
    }
    return flat_scalar();
  }
  return value_ ? *value_ : detail::to_value(*text_node_);
}

Value Node::object(std::string_view expected) const {
  require(Type::Object, expected);
  return value();
}

// Scalars count as 0 in all three forms; the node of a scalar in a TextNode tree simply has no
// children.
std::size_t Node::size() const {
  if (flat_) return (is_array() || is_object()) ? token().count : 0;
  if (value_) return (value_->is_array() || value_->is_object()) ? value_->size() : 0;
  return text_node_->children.size();
}

// The caller must keep i below size(), as nothing is checked here. Over tokens this hops from item
// to item, so its cost grows with i; a walk over all items belongs in for_items().
Node Node::item(std::size_t i) const {
  if (flat_) {
    std::uint32_t at = index_ + 1;
    // next jumps over an item with all it holds. For [[1,2],3] the tokens are 0 the outer array, 1
    // the inner array, 2 and 3 its numbers, 4 the last number; item(1) starts at 1 and its next
    // leads to 4.
    for (std::size_t k = 0; k < i; ++k) at = flat_->tokens_[at].next;
    return Node(*flat_, at);
  }
  if (value_) return Node((*value_)[i]);
  return Node(text_node_->children[i], text_, pinned_);
}

// Callers make sure of an array first, because size() counts the members of an object as well. The
// token form moves along next once instead of calling item(), which would start over from the
// first item each time.
void Node::for_items(const std::function<void(Node)>& f) const {
  if (flat_) {
    if (!is_array()) return;
    std::uint32_t at = index_ + 1;
    for (std::uint32_t k = 0; k < token().count; ++k) {
      f(Node(*flat_, at));
      at = flat_->tokens_[at].next;
    }
    return;
  }
  std::size_t n = size();
  for (std::size_t i = 0; i < n; ++i) f(item(i));
}

// A key handed to f may point into storage local to this call, as decoded keys do, so f must copy
// a key it wants to keep. Text nodes give members in text order with repeats; the other two forms
// give them in ascending key order.
void Node::for_members(const std::function<void(const Member&)>& f) const {
  if (flat_) {
    if (!is_object()) return;
    // The order of a Value's members: their keys in ascending byte order
    // (the text holds no key twice).
    struct Entry {
      std::string_view key;
      std::uint32_t value;
    };
    const std::uint32_t count = token().count;
    std::forward_list<std::string> decoded;  // keys with escapes, rare; their views stay put
    // Up to eight members are sorted in this array without a heap allocation; larger objects use
    // the vector.
    Entry small[8];
    std::vector<Entry> large;
    Entry* entries = small;
    if (count > 8) {
      large.resize(count);
      entries = large.data();
    }
    std::uint32_t at = index_ + 1;
    for (std::uint32_t k = 0; k < count; ++k) {
      const detail::FlatToken& key = flat_->tokens_[at];
      std::string_view text = flat_->text_.substr(key.start, key.length);
      if (key.escaped) {
        decoded.push_front(Node(*flat_, at).flat_string());
        text = decoded.front();
      }
      // A key is a string token and takes exactly one slot, so its value sits at at + 1, and that
      // value's next is the following key.
      entries[k] = {text, at + 1};
      at = flat_->tokens_[at + 1].next;
    }
    // string_view compares chars as unsigned bytes, which is the order the keys of a Value have.
    // Keys are distinct here, so an unstable sort gives one possible result.
    std::sort(entries, entries + count, [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // The key offset is 0 because a Node over tokens has no positions and fail_at() ignores it.
    for (std::uint32_t k = 0; k < count; ++k) f(Member(entries[k].key, Node(*flat_, entries[k].value), 0));
    return;
  }
  if (value_) {
    if (!value_->is_object()) return;
    for (const auto& [k, v] : value_->get_ref<const Value::object_t&>()) f(Member(k, Node(v), 0));
    return;
  }
  if (text_node_->kind != Value::value_t::object) return;
  for (std::size_t i = 0; i < text_node_->children.size(); ++i) {
    const auto& [k, key_end] = text_node_->keys[i];
    f(Member(k, Node(text_node_->children[i], text_, pinned_), key_end));
  }
}

// The failure goes through the value's Node, which carries the text and any pin, but with the
// offset just past the key instead of the end of the value.
void Node::Member::fail(std::string_view message) const { value.fail_at(key_end_, std::string(message)); }

// The match is byte for byte, with no folding of case. The result is the index in names, so the
// order of that table must agree with what the caller does with the index.
std::size_t Node::variant(std::span<const std::string_view> names, std::string_view wrong_type) const {
  if (type() != Type::String) invalid_type(wrong_type);
  // Holds the decoded text for the token form, so that s has something to refer to; the other two
  // forms are compared in place without a copy.
  const std::string own = flat_ ? flat_string() : std::string();
  const std::string& s = flat_                ? own
                         : value_             ? value_->get_ref<const std::string&>()
                                              : text_node_->scalar.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  if (names.empty()) fail("unknown variant " + backticked(s) + ", there are no variants");
  fail("unknown variant " + backticked(s) + ", expected " + expected_list(names));
}

// Goes through all members even after the tag is found, since only that way can a second tag in
// text be noticed. The repeat is refused before its value is read. A missing tag is reported at
// the end of the object.
std::size_t Node::tag(std::string_view key, std::span<const std::string_view> names,
                      std::string_view expected) const {
  require(Type::Object, expected);
  std::optional<std::size_t> found;
  for_members([&](const Member& m) {
    if (m.key != key) return;
    if (found) m.fail("duplicate field " + backticked(key));
    found = m.value.variant(names, "variant identifier");
  });
  if (!found) fail("missing field " + backticked(key));
  return *found;
}

// ---- Fields ----

void Fields::read() {
  switch (node_.type()) {
    case Type::Object: read_object(); return;
    case Type::Array: read_array(); return;
    default: node_.invalid_type(expected_);
  }
}

// Handlers run in the order the members come, not in the order of declaration, so one handler must
// not count on another having run. Missing fields are looked for only after the last member.
void Fields::read_object() {
  // The flags are char and not bool because SmallList returns a T&, which the std::vector<bool>
  // behind its spill could not give.
  detail::SmallList<char, 16> seen;
  for (std::size_t i = 0; i < fields_.size(); ++i) seen.push_back(false);
  node_.for_members([&](const Node::Member& m) {
    std::size_t i = 0;
    while (i < fields_.size() && fields_[i].key != m.key) ++i;
    if (i == fields_.size()) {
      if (!deny_unknown_) return;
      if (fields_.empty()) m.fail("unknown field " + backticked(m.key) + ", there are no fields");
      std::vector<std::string_view> names;
      for (std::size_t k = 0; k < fields_.size(); ++k) names.push_back(fields_[k].key);
      m.fail("unknown field " + backticked(m.key) + ", expected " + expected_list(names));
    }
    if (seen[i]) m.fail("duplicate field " + backticked(m.key));
    // Set before the null test below, so a null optional field counts as given and a second
    // occurrence of it is still a duplicate.
    seen[i] = true;
    if (fields_[i].kind == Kind::Optional && m.value.is_null()) return;
    fields_[i].handler(m.value);
  });
  // The declared order decides which field is named when several are absent: with `id` declared
  // before `name` and both missing, the message names `id`.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].kind == Kind::Required && !seen[i]) node_.fail("missing field " + backticked(fields_[i].key));
  }
}

// Position decides the field, so the order of the required(), optional() and defaulted() calls is
// part of the data format. With a required `id` and an optional `note`, ["a"] is accepted and the
// handler of `note` is not called.
void Fields::read_array() {
  const std::size_t n = node_.size();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i >= n) {
      if (fields_[i].kind == Kind::Required) {
        node_.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected_) + " with " +
                   std::to_string(fields_.size()) + " elements");
      }
      // The loop goes on rather than stopping, because a required field may be declared after an
      // optional one and its absence must still be refused.
      continue;
    }
    Node item = node_.item(i);
    if (fields_[i].kind == Kind::Optional && item.is_null()) continue;
    fields_[i].handler(item);
  }
  // Surplus items are found only after the handlers of the declared fields have run.
  if (n > fields_.size()) {
    node_.fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  }
}

// ---- Document ----

Document::Document(std::string_view text) : text_(text), root_(std::make_unique<detail::TextNode>()) {
  detail::Cursor cursor(text);
  detail::DocumentBuilder builder(cursor, *root_);
  cursor.run(builder);
}

// Defined here because the header only declares TextNode, and unique_ptr needs the complete type
// to delete it.
Document::~Document() = default;
// A move hands over the same heap node, so Nodes taken before it stay usable as long as the new
// owner lives.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node Document::root() const { return Node(*root_, text_, Node::kNoPin); }

}  // namespace norvo::json

namespace norvo::json {

// ---- FlatValue ----

namespace {

using detail::FlatToken;

// Reads plain valid JSON into tokens. Every doubt ends the reading (false):
// the caller then reads the text with parse(), which has the final word.
class FlatReader {
 public:
  FlatReader(std::string_view text, std::vector<FlatToken>& tokens) : text_(text), tokens_(tokens) {}

  bool read() {
    // Offsets and token indices are 32 bits wide. A token uses up at least one byte of text, so
    // limiting the text limits the token count too.
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    skip_space();
    if (!value(0)) return false;
    skip_space();
    // Anything left after the value and its white space, as in `1 2`, makes the reading fail.
    return pos_ == text_.size();
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Answers an index and not a reference, because tokens pushed later may move the vector's
  // storage.
  std::uint32_t push(FlatToken::Kind kind) {
    tokens_.emplace_back();
    tokens_.back().kind = kind;
    return static_cast<std::uint32_t>(tokens_.size() - 1);
  }
  // Must come after everything the value holds has been pushed; next is then the index the
  // following token will get.
  void close(std::uint32_t at) { tokens_[at].next = static_cast<std::uint32_t>(tokens_.size()); }

  bool value(int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true", FlatToken::Kind::True);
      case 'f': return literal("false", FlatToken::Kind::False);
      case 'n': return literal("null", FlatToken::Kind::Null);
      // Whatever starts no other value ends up here, and number() refuses it unless it starts with
      // a digit or a minus sign.
      default: return number();
    }
  }

  // The character after the word is not looked at here. In `truex` the word is taken, and the
  // caller then refuses the x, where it expects a comma, a closing bracket or the end.
  bool literal(std::string_view word, FlatToken::Kind kind) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    close(push(kind));
    return true;
  }

  bool object(int depth) {
    // parse() refuses to open a container inside kMaxDepth open ones.
    if (depth >= kMaxDepth) return false;
    const std::uint32_t at = push(FlatToken::Kind::Object);
    ++pos_;
    skip_space();
    std::uint32_t count = 0;
    // keys_ is shared by all open objects and used as a stack: this object's keys start here, and
    // inner objects cut theirs off again before the next key of this one is added.
    const std::size_t first_key = keys_.size();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_space();
        // After a comma the loop comes back to this test, so a trailing comma as in {"a":1,} is
        // refused.
        if (at_end() || peek() != '"') return false;
        keys_.push_back(static_cast<std::uint32_t>(tokens_.size()));
        if (!string()) return false;
        skip_space();
        if (at_end() || peek() != ':') return false;
        ++pos_;
        skip_space();
        if (!value(depth + 1)) return false;
        ++count;
        skip_space();
        if (at_end()) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != '}') return false;
        ++pos_;
        break;
      }
    }
    tokens_[at].count = count;
    close(at);
    // The check waits for the closing brace, when all keys are known and those of inner objects
    // are gone from keys_.
    const bool ok = distinct(first_key);
    keys_.resize(first_key);
    return ok;
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    const std::uint32_t at = push(FlatToken::Kind::Array);
    ++pos_;
    skip_space();
    std::uint32_t count = 0;
    if (!at_end() && peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        skip_space();
        if (!value(depth + 1)) return false;
        ++count;
        skip_space();
        if (at_end()) return false;
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != ']') return false;
        ++pos_;
        break;
      }
    }
    tokens_[at].count = count;
    close(at);
    return true;
  }

  // parse() refuses a key given twice. The keys of this object are
  // keys_[first...]; records have a handful, compared pair by pair.
  bool distinct(std::size_t first) const {
    const std::size_t n = keys_.size() - first;
    if (n < 2) return true;
    bool escaped = false;
    for (std::size_t i = first; i < keys_.size(); ++i) escaped = escaped || tokens_[keys_[i]].escaped;
    auto raw = [&](std::size_t i) {
      const FlatToken& t = tokens_[keys_[i]];
      return text_.substr(t.start, t.length);
    };
    if (!escaped && n <= 16) {
      for (std::size_t i = first; i < keys_.size(); ++i) {
        for (std::size_t j = i + 1; j < keys_.size(); ++j) {
          if (raw(i) == raw(j)) return false;
        }
      }
      return true;
    }
    std::vector<std::string> texts;
    texts.reserve(n);
    for (std::size_t i = first; i < keys_.size(); ++i) {
      texts.emplace_back(tokens_[keys_[i]].escaped ? unescape(raw(i)) : std::string(raw(i)));
    }
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
  }

  bool hex4(std::size_t at, unsigned& out) const {
    if (at + 4 > text_.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int h = hex_value(text_[at + i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  // One well-formed UTF-8 sequence (the table of Unicode, as parse() checks
  // it); answers its length, 0 when ill-formed.
  std::size_t utf8_length(std::size_t at) const {
    const auto byte = [&](std::size_t i) -> unsigned {
      return at + i < text_.size() ? static_cast<unsigned char>(text_[at + i]) : 0u;
    };
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(byte(0)));
    if (lead.continuation == 0) return 0;
    for (std::size_t i = 1; i <= lead.continuation; ++i) {
      const unsigned b = byte(i);
      if (b < (i == 1 ? lead.first_lo : 0x80u) || b > (i == 1 ? lead.first_hi : 0xBFu)) return 0;
    }
    return lead.continuation + 1;
  }

  // Checks the string and records where it is, but decodes nothing. The position must be at the
  // opening quote. Object keys are read by this method too.
  bool string() {
    const std::uint32_t at = push(FlatToken::Kind::String);
    ++pos_;
    const std::size_t start = pos_;
    bool escaped = false;
    for (;;) {
      // Plain ASCII, the bulk of any text, and well-formed two-byte
      // sequences (accented letters) in one tight loop.
      {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
        const auto* end = reinterpret_cast<const unsigned char*>(text_.data()) + text_.size();
        while (p < end) {
          const unsigned char b = *p;
          if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
            ++p;
          } else if (b >= 0xC2 && b <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
            p += 2;
          } else {
            break;
          }
        }
        pos_ = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text_.data()));
      }
      if (at_end()) return false;
      const unsigned char c = peek();
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (pos_ + 1 >= text_.size()) return false;
        const char e = text_[pos_ + 1];
        if (e == 'u') {
          unsigned unit = 0;
          if (!hex4(pos_ + 2, unit)) return false;
          pos_ += 6;
          // A low surrogate is met here only without a high one before it, because the branch
          // below consumes the second half of a pair.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u' || !hex4(pos_ + 2, low) ||
                low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            pos_ += 6;
          }
          continue;
        }
        // strchr also finds the terminating zero of its string, so a zero byte after the backslash
        // needs the separate test.
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return false;
        pos_ += 2;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const std::size_t n = utf8_length(pos_);
      if (n == 0) return false;
      pos_ += n;
    }
    FlatToken& t = tokens_[at];
    t.start = static_cast<std::uint32_t>(start);
    // Neither quote is included: start is past the opening one and pos_ is still at the closing
    // one. The empty string has length 0.
    t.length = static_cast<std::uint32_t>(pos_ - start);
    t.escaped = escaped;
    ++pos_;
    close(at);
    return true;
  }

  bool number() {
    const std::size_t start = pos_;
    if (!at_end() && peek() == '-') ++pos_;
    if (at_end()) return false;
    // Nothing more is read after a leading zero, so in 01 the 1 is left over and the caller
    // refuses it.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return false;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      const std::size_t digits = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      // At least one digit must follow the point, so `1.` is refused; the exponent has the same
      // rule, which refuses `1e`.
      if (pos_ == digits) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      const std::size_t digits = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      if (pos_ == digits) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const std::uint32_t at = push(FlatToken::Kind::Int);
    FlatToken& t = tokens_[at];
    if (is_float) {
      // parse() keeps what strtod gives; beyond the double range it refuses
      // or flushes, which is left to it.
      double d = 0;
      const auto r = std::from_chars(first, last, d);
      // from_chars reports a result beyond the range in either direction, so both 1e999 and 1e-999
      // end the reading here.
      if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return false;
      t.kind = FlatToken::Kind::Float;
      t.number.d = d;
    } else if (*first == '-') {
      std::int64_t i = 0;
      const auto r = std::from_chars(first, last, i);
      if (r.ec != std::errc() || r.ptr != last) return false;  // parse() would widen it to a float
      t.kind = FlatToken::Kind::Int;
      t.number.i = i;
    } else {
      std::uint64_t u = 0;
      const auto r = std::from_chars(first, last, u);
      // An integer above 18446744073709551615 does not fit and is left to parse(), like a negative
      // one that is too small for 64 bits.
      if (r.ec != std::errc() || r.ptr != last) return false;
      t.kind = FlatToken::Kind::Uint;
      t.number.u = u;
    }
    close(at);
    return true;
  }

 public:
  // The text of a checked string with its escapes decoded.
  static std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = [&](std::size_t at) {
            unsigned v = 0;
            for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<unsigned>(hex_value(raw[at + k]));
            return v;
          };
          unsigned cp = unit(i + 1);
          // Moves from the u to its last hex digit; the loop's own increment then steps past the
          // escape.
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const unsigned low = unit(i + 3);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: out.push_back(e); break;  // " \ /
      }
    }
    return out;
  }

 private:
  std::string_view text_;
  std::vector<FlatToken>& tokens_;
  std::vector<std::uint32_t> keys_;  // the keys of the objects being read
  std::size_t pos_ = 0;
};

}  // namespace

// Nodes keep a pointer to the FlatValue itself, so take them from the object in its final place
// and do not move it while they are in use.
std::optional<FlatValue> FlatValue::read(std::string_view text) {
  FlatValue v;
  v.text_ = text;
  // A first guess at the token count, 104 for 800 bytes, to save regrowth; the vector still grows
  // when there are more.
  v.tokens_.reserve(text.size() / 8 + 4);
  if (!FlatReader(text, v.tokens_).read()) return std::nullopt;
  return v;
}

// Searches in text order without sorting, so it costs less than for_members() for a single key. In
// {"a":[1],"b":2} the keys are tokens 1 and 4: the array at 2 has next 4, and the value of "b" is
// token 5. A root that is no object gives nothing.
std::optional<Node> FlatValue::member(std::string_view key) const {
  if (tokens_.empty() || tokens_[0].kind != FlatToken::Kind::Object) return std::nullopt;
  std::uint32_t at = 1;
  for (std::uint32_t k = 0; k < tokens_[0].count; ++k) {
    const FlatToken& t = tokens_[at];
    const std::string_view raw = text_.substr(t.start, t.length);
    // Only a key with escapes is decoded for the comparison; other keys are compared in place.
    if (t.escaped ? FlatReader::unescape(raw) == key : raw == key) return Node(*this, at + 1);
    at = tokens_[at + 1].next;
  }
  return std::nullopt;
}

std::string Node::flat_string() const {
  const FlatToken& t = token();
  const std::string_view raw = flat_->text_.substr(t.start, t.length);
  return t.escaped ? FlatReader::unescape(raw) : std::string(raw);
}

// Signed and unsigned integers keep their storage form, which integer_in_range() uses to choose
// its branch. Containers give a null Value, so callers deal with arrays and objects before they
// come here.
Value Node::flat_scalar() const {
  const FlatToken& t = token();
  switch (t.kind) {
    case FlatToken::Kind::Null: return Value(nullptr);
    case FlatToken::Kind::False: return Value(false);
    case FlatToken::Kind::True: return Value(true);
    case FlatToken::Kind::Int: return Value(t.number.i);
    case FlatToken::Kind::Uint: return Value(t.number.u);
    case FlatToken::Kind::Float: return Value(t.number.d);
    case FlatToken::Kind::String: return Value(flat_string());
    default: return Value();
  }
}

}  // namespace norvo::json
