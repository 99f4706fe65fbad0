// The record-reading toolkit: Node views over Values and over JSON text
// that remembers positions, Fields, and the reader texts.
#include <cmath>
#include <limits>

#include "core/json.h"
#include "core/json_text.h"

namespace norvo::json {

namespace detail {

struct TextNode {
  Value::value_t kind = Value::value_t::null;
  Value scalar;
  std::size_t start = 0;  // offset of the first byte (containers)
  std::size_t end = 0;    // offset just past the last byte
  std::vector<TextNode> children;                          // items, or member values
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
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return cursor_.fail_here("recursion limit exceeded");
    }
    TextNode& n = place();
    n.kind = kind;
    n.start = cursor_.consumed() - 1;
    stack_.push_back(&n);
    return true;
  }
  bool close() {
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

Type Node::type() const { return detail::type_of(value_ ? value_->type() : text_node_->kind); }

std::size_t Node::end_offset() const { return pinned_ != kNoPin ? pinned_ : text_node_->end; }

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

Node Node::buffered() const {
  if (text_node_ == nullptr || pinned_ != kNoPin) return *this;
  return Node(*text_node_, text_, text_node_->end);
}

std::string Node::unexpected() const {
  const Value& v = value_ ? *value_ : text_node_->scalar;
  switch (type()) {
    case Type::Null: return "null";
    case Type::Boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::Integer:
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
  return value_ ? value_->get<std::string>() : text_node_->scalar.get<std::string>();
}

bool Node::boolean(std::string_view expected) const {
  require(Type::Boolean, expected);
  return value_ ? value_->get<bool>() : text_node_->scalar.get<bool>();
}

namespace {

template <class T>
T integer_in_range(const Node& n, const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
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
  n.fail("invalid value: integer `" + write(v) + "`, expected " + std::string(expected));
}

}  // namespace

std::int64_t Node::int64(std::string_view expected) const {
  require(Type::Integer, expected);
  return integer_in_range<std::int64_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::uint64_t Node::uint64(std::string_view expected) const {
  require(Type::Integer, expected);
  return integer_in_range<std::uint64_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::int32_t Node::int32(std::string_view expected) const {
  require(Type::Integer, expected);
  return integer_in_range<std::int32_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

std::uint32_t Node::uint32(std::string_view expected) const {
  require(Type::Integer, expected);
  return integer_in_range<std::uint32_t>(*this, value_ ? *value_ : text_node_->scalar, expected);
}

double Node::number(std::string_view expected) const {
  Type t = type();
  if (t != Type::Integer && t != Type::Float) invalid_type(expected);
  return value_ ? value_->get<double>() : text_node_->scalar.get<double>();
}

Value Node::value() const { return value_ ? *value_ : detail::to_value(*text_node_); }

Value Node::object(std::string_view expected) const {
  require(Type::Object, expected);
  return value();
}

std::size_t Node::size() const {
  if (value_) return (value_->is_array() || value_->is_object()) ? value_->size() : 0;
  return text_node_->children.size();
}

Node Node::item(std::size_t i) const {
  if (value_) return Node((*value_)[i]);
  return Node(text_node_->children[i], text_, pinned_);
}

void Node::for_items(const std::function<void(Node)>& f) const {
  std::size_t n = size();
  for (std::size_t i = 0; i < n; ++i) f(item(i));
}

void Node::for_members(const std::function<void(const Member&)>& f) const {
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

void Node::Member::fail(std::string_view message) const { value.fail_at(key_end_, std::string(message)); }

std::size_t Node::variant(std::span<const std::string_view> names, std::string_view wrong_type) const {
  if (type() != Type::String) invalid_type(wrong_type);
  const std::string& s = value_ ? value_->get_ref<const std::string&>() : text_node_->scalar.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  if (names.empty()) fail("unknown variant " + backticked(s) + ", there are no variants");
  fail("unknown variant " + backticked(s) + ", expected " + expected_list(names));
}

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

void Fields::read_object() {
  std::vector<bool> seen(fields_.size(), false);
  node_.for_members([&](const Node::Member& m) {
    std::size_t i = 0;
    while (i < fields_.size() && fields_[i].key != m.key) ++i;
    if (i == fields_.size()) {
      if (!deny_unknown_) return;
      if (fields_.empty()) m.fail("unknown field " + backticked(m.key) + ", there are no fields");
      std::vector<std::string_view> names;
      for (const auto& f : fields_) names.push_back(f.key);
      m.fail("unknown field " + backticked(m.key) + ", expected " + expected_list(names));
    }
    if (seen[i]) m.fail("duplicate field " + backticked(m.key));
    seen[i] = true;
    if (fields_[i].kind == Kind::Optional && m.value.is_null()) return;
    fields_[i].handler(m.value);
  });
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].kind == Kind::Required && !seen[i]) node_.fail("missing field " + backticked(fields_[i].key));
  }
}

void Fields::read_array() {
  const std::size_t n = node_.size();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i >= n) {
      if (fields_[i].kind == Kind::Required) {
        node_.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected_) + " with " +
                   std::to_string(fields_.size()) + " elements");
      }
      continue;
    }
    Node item = node_.item(i);
    if (fields_[i].kind == Kind::Optional && item.is_null()) continue;
    fields_[i].handler(item);
  }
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

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node Document::root() const { return Node(*root_, text_, Node::kNoPin); }

}  // namespace norvo::json
