/*
 * Turns block documents into JSON and back. The readers check shapes while decoding; the writers
 * exist twice, once building trees through templates over the JSON type and once streaming text,
 * and the two must stay in step field by field. Enumerations travel as texts through tables whose
 * positions are the enumerator values, shared by both directions. Stored block content has a
 * tagged form of its own, with a shortcut for plain text that skips the JSON parser.
 */
#include "notes/block_model.h"

#include <array>
#include <type_traits>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/validators.h"
#include "store/field_checks.h"

namespace norvo::db {

namespace {

using json::DecodeError;
using json::Fields;
using json::Node;

// Positions must follow the enumerators of BlockType, because readers and writers cast between
// index and enumerator: "heading" stands at 1, as does BlockType::Heading. Inserting a text here
// without the same change in the enumeration shifts the meaning of the entries after it.
constexpr std::array<std::string_view, 13> kBlockTypes{
    "paragraph", "heading", "bullet_list_item", "ordered_list_item", "task_item", "code_block", "callout",
    "blockquote", "divider", "table", "table_row", "table_cell", "image"};
// Same order as TextMarkType, for the same casts.
constexpr std::array<std::string_view, 13> kMarkTypes{
    "bold", "italic", "strike", "code", "link", "internal_link", "underline",
    "superscript", "subscript", "text_color", "highlight", "font", "font_size"};
constexpr std::array<std::string_view, 5> kPropertyTypes{"text", "number", "boolean", "date", "select"};
// read_item compares the position with 0, so "text" has to stay first.
constexpr std::array<std::string_view, 2> kInlineTags{"text", "internal_link"};
// read_physical_content takes position 0 as a plain string and the other as a list of inline
// items.
constexpr std::array<std::string_view, 2> kPhysicalTags{"s", "i"};

// A linear search whose result is cast straight to an enumerator by the callers; an unknown text
// gives nullopt rather than a default type.
template <size_t N>
std::optional<size_t> index_of(const std::array<std::string_view, N>& table, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == s) return i;
  }
  return std::nullopt;
}

// Absent attrs leave the optional empty, and the writers then omit the key instead of writing an
// empty object.
TextMarkDto read_mark(Node n) {
  TextMarkDto m;
  Fields(n, "struct TextMarkDto")
      .required("type", [&](Node v) { m.type = static_cast<TextMarkType>(v.variant(kMarkTypes)); })
      .defaulted("attrs", [&](Node v) { m.attrs = v.object(); })
      .read();
  return m;
}

// Internally tagged: the tag is read where it stands, the variant's fields
// from the item taken whole, so their failures sit at the item's end.
InlineContentDto read_item(Node n) {
  const auto variant = n.tag("type", kInlineTags, "internally tagged enum InlineContentDto");
  const Node item = n.buffered();
  // 0 is the position of "text" in kInlineTags; the remaining position is the internal link.
  if (variant == 0) {
    InlineText t;
    Fields(item, "internally tagged enum InlineContentDto")
        .required("text", t.text)
        .defaulted("marks", [&](Node v) { t.marks = v.list<TextMarkDto>(read_mark); })
        .read();
    return t;
  }
  // The target must read as a version 4 UUID, while the title is taken as it comes. Whether the
  // target note exists is not looked at here.
  InlineLink l;
  Fields(item, "internally tagged enum InlineContentDto")
      .required("targetNoteId", [&](Node v) { l.target_note_id = read_uuid_v4_text(v); })
      .required("targetNoteTitle", l.target_note_title)
      .defaulted("displayText", [&](Node v) { l.display_text = v.string(); })
      .read();
  return l;
}

InlineList read_items(Node v) { return v.list<InlineContentDto>(read_item); }

// The form is picked by JSON type alone, since no tag tells the two apart. A string becomes text,
// an array becomes inline items, and null, numbers and objects fall through to the failure at the
// end.
BlockContentDto read_content(Node v) {
  if (v.is_string()) return BlockContentDto(v.string());
  if (v.is_array()) {
    // A bad item inside the array loses its own message: the decode error is swallowed and the
    // general one below is raised in its place. Other exception types still pass through.
    try {
      return BlockContentDto(read_items(v.buffered()));
    } catch (const DecodeError&) {
    }
  }
  v.fail("data did not match any variant of untagged enum BlockContentDto");
}

// The four fields shared by BlockNodeDto and BlockPayloadDto.
struct BlockFields {
  // Stays empty when a payload carries no id; read_block_node dereferences it and so depends on
  // id_required being true.
  std::optional<std::string> id;
  BlockType type = BlockType::Paragraph;
  json::Value properties = json::Value::object();
  BlockContentDto content;
};

// One reader for both records, which differ only in the name given to Fields and in whether a
// missing id is a failure. Missing properties stay an empty object and missing content stays an
// empty text, from the defaults of BlockFields.
BlockFields read_block_fields(Node n, std::string_view record, bool id_required) {
  BlockFields f;
  auto id = [&](Node v) { f.id = read_block_id(v); };
  Fields fields(n, record);
  if (id_required) {
    fields.required("id", id);
  } else {
    fields.defaulted("id", id);
  }
  fields.required("type", [&](Node v) { f.type = static_cast<BlockType>(v.variant(kBlockTypes)); })
      .defaulted("properties", [&](Node v) { f.properties = v.object(); })
      .defaulted("content", [&](Node v) { f.content = read_content(v); })
      .read();
  return f;
}

}  // namespace

// The index is not range checked, so the value must be a real enumerator. Each enumeration and its
// table have to grow together.
std::string_view to_text(BlockType t) { return kBlockTypes[static_cast<size_t>(t)]; }
std::string_view to_text(TextMarkType t) { return kMarkTypes[static_cast<size_t>(t)]; }
std::string_view to_text(NotePropertyType t) { return kPropertyTypes[static_cast<size_t>(t)]; }

// The inverse of to_text: "divider" gives index 8 and so BlockType::Divider, while an unknown text
// gives nullopt.
std::optional<BlockType> block_type_from_text(std::string_view s) {
  auto i = index_of(kBlockTypes, s);
  return i ? std::optional(static_cast<BlockType>(*i)) : std::nullopt;
}
std::optional<TextMarkType> mark_type_from_text(std::string_view s) {
  auto i = index_of(kMarkTypes, s);
  return i ? std::optional(static_cast<TextMarkType>(*i)) : std::nullopt;
}
std::optional<NotePropertyType> property_type_from_text(std::string_view s) {
  auto i = index_of(kPropertyTypes, s);
  return i ? std::optional(static_cast<NotePropertyType>(*i)) : std::nullopt;
}

// ---- writers ---------------------------------------------------------
// One writer for both forms: an Ordered keeps the insertion order below
// (declaration order), a Value sorts every object as it is built.

namespace {

// Copies a free-form object into the target tree. The value form is returned unchanged, so a null
// stays null there, while the ordered form starts from an object and a null ends up as {}.
template <class J>
J free_object(const json::Value& obj) {
  if constexpr (std::is_same_v<J, json::Value>) {
    return obj;
  } else {
    // A Value's keys are sorted, so the copy keeps ascending order.
    J out = J::object();
    for (auto it = obj.begin(); it != obj.end(); ++it) out[it.key()] = J(it.value());
    return out;
  }
}

// For the ordered form the sequence of assignments is the key order of the output, so moving a
// line in these builders changes the written text. The streaming writers further down have to
// follow.
template <class J>
J mark_json(const TextMarkDto& m) {
  J o = J::object();
  o["type"] = to_text(m.type);
  if (m.attrs) o["attrs"] = free_object<J>(*m.attrs);
  return o;
}

template <class J>
J item_json(const InlineContentDto& item) {
  J o = J::object();
  if (auto* t = std::get_if<InlineText>(&item)) {
    o["type"] = "text";
    o["text"] = t->text;
    // An absent list and an empty one are kept apart: absent writes no key, empty writes
    // "marks":[], so reading the result back compares equal to the original.
    if (t->marks) {
      J marks = J::array();
      for (const auto& m : *t->marks) marks.push_back(mark_json<J>(m));
      o["marks"] = std::move(marks);
    }
  } else {
    const auto& l = std::get<InlineLink>(item);
    o["type"] = "internal_link";
    o["targetNoteId"] = l.target_note_id;
    o["targetNoteTitle"] = l.target_note_title;
    if (l.display_text) o["displayText"] = *l.display_text;
  }
  return o;
}

// The text form becomes a bare JSON string and the item form an array, which is the distinction
// read_content uses to tell them apart.
template <class J>
J content_json(const BlockContentDto& c) {
  if (c.is_text()) return J(c.text());
  J arr = J::array();
  for (const auto& item : c.items()) arr.push_back(item_json<J>(item));
  return arr;
}

// A null id leaves the key out, which is how a payload whose id is still open is written; block
// nodes pass the address of their own id.
template <class J>
J block_json(const std::string* id, BlockType type, const json::Value& properties, const BlockContentDto& content) {
  J o = J::object();
  if (id) o["id"] = *id;
  o["type"] = to_text(type);
  o["properties"] = free_object<J>(properties);
  o["content"] = content_json<J>(content);
  return o;
}

template <class J>
J property_json(const NotePropertyDto& p) {
  J o = J::object();
  if (p.id) o["id"] = *p.id;
  o["key"] = p.key;
  o["type"] = to_text(p.type);
  o["value"] = p.value;
  return o;
}

// J is named by the caller while T and F are deduced. Starting from an array makes an empty list
// come out as [] and not null.
template <class J, class T, class F>
J list_json(const std::vector<T>& list, F&& one) {
  J arr = J::array();
  for (const auto& x : list) arr.push_back(one(x));
  return arr;
}

}  // namespace

json::Ordered to_ordered(const TextMarkDto& m) { return mark_json<json::Ordered>(m); }
json::Ordered to_ordered(const InlineContentDto& item) { return item_json<json::Ordered>(item); }
json::Ordered to_ordered(const BlockContentDto& c) { return content_json<json::Ordered>(c); }
json::Ordered to_ordered(const BlockNodeDto& b) {
  return block_json<json::Ordered>(&b.id, b.type, b.properties, b.content);
}
json::Ordered to_ordered(const NotePropertyDto& p) { return property_json<json::Ordered>(p); }
// The lambda picks the overload for one block, since the bare name to_ordered is an overload set
// and cannot be deduced as F.
json::Ordered to_ordered(const std::vector<BlockNodeDto>& blocks) {
  return list_json<json::Ordered>(blocks, [](const BlockNodeDto& b) { return to_ordered(b); });
}
json::Ordered to_ordered(const std::vector<NotePropertyDto>& props) {
  return list_json<json::Ordered>(props, property_json<json::Ordered>);
}

json::Value to_value(const TextMarkDto& m) { return mark_json<json::Value>(m); }
json::Value to_value(const InlineContentDto& item) { return item_json<json::Value>(item); }
json::Value to_value(const BlockContentDto& c) { return content_json<json::Value>(c); }
json::Value to_value(const BlockNodeDto& b) { return block_json<json::Value>(&b.id, b.type, b.properties, b.content); }
// The pointer refers to the id inside b, so nothing is copied until block_json writes it.
json::Value to_value(const BlockPayloadDto& b) {
  return block_json<json::Value>(b.id ? &*b.id : nullptr, b.type, b.properties, b.content);
}
json::Value to_value(const NotePropertyDto& p) { return property_json<json::Value>(p); }
json::Value to_value(const std::vector<BlockNodeDto>& blocks) {
  return list_json<json::Value>(blocks, [](const BlockNodeDto& b) { return to_value(b); });
}
json::Value to_value(const std::vector<NotePropertyDto>& props) {
  return list_json<json::Value>(props, property_json<json::Value>);
}

// ---- text writers ------------------------------------------------------
// Field for field the trees above, in their key orders: declaration order
// for the ordered form, ascending bytes for the value form.

namespace {

// The writer emits keys as they are called and cannot sort afterwards, so each place has to be
// chosen here: "attrs" comes before "type" in byte order but after it in declaration order.
void write_mark(json::Writer& w, const TextMarkDto& m, bool sorted) {
  w.begin_object();
  if (sorted && m.attrs) w.key("attrs").value(*m.attrs);
  w.key("type").string(to_text(m.type));
  if (!sorted && m.attrs) w.key("attrs").value(*m.attrs);
  w.end_object();
}

void write_marks(json::Writer& w, const std::vector<TextMarkDto>& marks, bool sorted) {
  w.key("marks").begin_array();
  for (const auto& m : marks) write_mark(w, m, sorted);
  w.end_array();
}

void write_item(json::Writer& w, const InlineContentDto& item, bool sorted) {
  w.begin_object();
  if (const auto* t = std::get_if<InlineText>(&item)) {
    if (sorted) {
      if (t->marks) write_marks(w, *t->marks, true);
      w.key("text").string(t->text).key("type").string("text");
    } else {
      w.key("type").string("text").key("text").string(t->text);
      if (t->marks) write_marks(w, *t->marks, false);
    }
  } else {
    const auto& l = std::get<InlineLink>(item);
    if (sorted) {
      if (l.display_text) w.key("displayText").string(*l.display_text);
      w.key("targetNoteId").string(l.target_note_id).key("targetNoteTitle").string(l.target_note_title);
      w.key("type").string("internal_link");
    } else {
      w.key("type").string("internal_link").key("targetNoteId").string(l.target_note_id);
      w.key("targetNoteTitle").string(l.target_note_title);
      if (l.display_text) w.key("displayText").string(*l.display_text);
    }
  }
  w.end_object();
}

// Passes the sorted flag down to the items; a plain text has no keys, so both forms write it
// alike.
void write_content(json::Writer& w, const BlockContentDto& c, bool sorted) {
  if (c.is_text()) {
    w.string(c.text());
    return;
  }
  w.begin_array();
  for (const auto& item : c.items()) write_item(w, item, sorted);
  w.end_array();
}

void write_property(json::Writer& w, const NotePropertyDto& p) {
  // Declaration order and byte order agree for these four keys.
  w.begin_object();
  if (p.id) w.key("id").string(*p.id);
  w.key("key").string(p.key).key("type").string(to_text(p.type)).key("value").string(p.value);
  w.end_object();
}

}  // namespace

void write_ordered(json::Writer& w, const BlockContentDto& c) { write_content(w, c, false); }

void write_ordered(json::Writer& w, const BlockNodeDto& b) {
  w.begin_object().key("id").string(b.id).key("type").string(to_text(b.type));
  // The ordered tree copies the properties member by member: null gives {}.
  if (b.properties.is_null()) {
    w.key("properties").raw("{}");
  } else {
    w.key("properties").value(b.properties);
  }
  w.key("content");
  write_content(w, b.content, false);
  w.end_object();
}

void write_ordered(json::Writer& w, const std::vector<BlockNodeDto>& blocks) {
  w.begin_array();
  for (const auto& b : blocks) write_ordered(w, b);
  w.end_array();
}

// Can share the value writer because the property keys come in the same order in both forms.
void write_ordered(json::Writer& w, const std::vector<NotePropertyDto>& props) { write_value(w, props); }

// Keys go in byte order: content, id, properties, type. Null properties are written as null here,
// unlike in the ordered writer, because the value tree keeps them as they are.
void write_value(json::Writer& w, const BlockNodeDto& b) {
  w.begin_object().key("content");
  write_content(w, b.content, true);
  w.key("id").string(b.id).key("properties").value(b.properties).key("type").string(to_text(b.type));
  w.end_object();
}

void write_value(json::Writer& w, const std::vector<BlockNodeDto>& blocks) {
  w.begin_array();
  for (const auto& b : blocks) write_value(w, b);
  w.end_array();
}

void write_value(json::Writer& w, const NotePropertyDto& p) { write_property(w, p); }

void write_value(json::Writer& w, const std::vector<NotePropertyDto>& props) {
  w.begin_array();
  for (const auto& p : props) write_property(w, p);
  w.end_array();
}

namespace {

// Nearly every stored block is plain text; its envelope is written and read
// here without building a JSON tree. Anything but the writer's exact form of
// a text with nothing to escape goes through the general reader.
constexpr std::string_view kPlainHead = R"({"t":"s","c":")";
// The head ends with the opening quote of the text and the tail begins with the closing one, so
// what lies between them is the body without quotes.
constexpr std::string_view kPlainTail = R"("})";

// Returns a view into the argument, valid only as long as that text lives. With {"t":"s","c":"oi"}
// the head takes 14 bytes and the tail 2 of 18, leaving the 2 bytes of oi.
std::optional<std::string_view> plain_text_body(std::string_view text) {
  // The length test matters even when both ends match. In {"t":"s","c":"} the head and the tail
  // share one quote; its 15 bytes are fewer than the 16 needed, and the body length computed below
  // would wrap around.
  if (text.size() < kPlainHead.size() + kPlainTail.size() || !text.starts_with(kPlainHead) ||
      !text.ends_with(kPlainTail)) {
    return std::nullopt;
  }
  const auto body = text.substr(kPlainHead.size(), text.size() - kPlainHead.size() - kPlainTail.size());
  // A quote in the body could end the string early and let further fields follow, a backslash
  // starts an escape that must be decoded, and raw control characters are not allowed in JSON
  // strings. The unsigned type keeps UTF-8 bytes from 0x80 up from looking negative and failing
  // the last test.
  for (const unsigned char c : body) {
    if (c == '"' || c == '\\' || c < 0x20) return std::nullopt;
  }
  // Malformed UTF-8 is left to the general reader instead of being passed on as text.
  if (!is_valid_utf8(body)) return std::nullopt;
  return body;
}

}  // namespace

std::string physical_content_json(const BlockContentDto& c) {
  if (c.is_text()) {
    std::string out;
    // The 8 spare bytes hold the closing quote and brace and a few escapes; a text with more
    // escapes only makes the string grow.
    out.reserve(kPlainHead.size() + c.text().size() + 8);
    // The head's last quote is dropped because write_to writes the text with its own quotes and
    // escapes. The result has to begin exactly with kPlainHead, or plain_text_body no longer
    // recognises it.
    out.append(kPlainHead.substr(0, kPlainHead.size() - 1));
    json::write_to(out, json::Value(c.text()));
    out.push_back('}');
    return out;
  }
  // Inline items are stored with keys in declaration order, the unsorted form.
  std::string out;
  json::Writer w(out);
  w.begin_object().key("t").string("i").key("c");
  write_content(w, c, false);
  w.end_object();
  return out;
}

// ---- readers ---------------------------------------------------------

TextMarkDto read_text_mark(Node n) { return read_mark(n); }
InlineContentDto read_inline_item(Node n) { return read_item(n); }
InlineList read_inline_list(Node n) { return read_items(n); }
BlockContentDto read_block_content(Node n) { return read_content(n); }

BlockNodeDto read_block_node(Node n) {
  auto f = read_block_fields(n, "struct BlockNodeDto", true);
  // The id was read as required, so it holds a value by now. The parts are moved out of f, which
  // is not used again.
  return BlockNodeDto{std::move(*f.id), f.type, std::move(f.properties), std::move(f.content)};
}

BlockPayloadDto read_block_payload(Node n) {
  auto f = read_block_fields(n, "struct BlockPayloadDto", false);
  return BlockPayloadDto{std::move(f.id), f.type, std::move(f.properties), std::move(f.content)};
}

// The key stored is the one validate_property_key returns, not the raw input. The value is read as
// text whatever the type says, and the two are not checked against each other.
NotePropertyDto read_note_property(Node n) {
  NotePropertyDto p;
  Fields(n, "struct NotePropertyDto")
      .defaulted("id", [&](Node v) { p.id = read_uuid_v4_text(v); })
      .required("key",
                [&](Node v) {
                  const auto key = v.string();
                  p.key = check_field(v, [&] { return validate_property_key(key); });
                })
      .required("type", [&](Node v) { p.type = static_cast<NotePropertyType>(v.variant(kPropertyTypes)); })
      .required("value", p.value)
      .read();
  return p;
}

std::vector<BlockNodeDto> read_block_list(Node n) { return n.list<BlockNodeDto>(read_block_node); }

std::vector<NotePropertyDto> read_property_list(Node n) { return n.list<NotePropertyDto>(read_note_property); }

// Adjacently tagged: {"t":…, "c":…} in either order, or the pair as an array.
BlockContentDto read_physical_content(Node n) {
  // Both nodes are held back until the whole input has been seen, because how c is read depends on
  // t and t may come second, as in {"c":[],"t":"i"}.
  std::optional<Node> tag;
  std::optional<Node> content;
  if (n.is_array()) {
    if (n.size() != 2) {
      n.fail("invalid length " + std::to_string(n.size()) + ", expected adjacently tagged enum PhysicalBlockContent");
    }
    std::vector<Node> pair;
    n.each([&](Node item) { pair.push_back(item); });
    tag = pair[0];
    content = pair[1];
  } else if (n.is_object()) {
    n.members([&](const Node::Member& m) {
      // Keys other than t and c are skipped, while a second t or c is a failure instead of
      // overwriting the first.
      auto* slot = m.key == "t" ? &tag : m.key == "c" ? &content : nullptr;
      if (!slot) return;
      if (*slot) m.fail("duplicate field `" + std::string(m.key) + "`");
      *slot = m.value;
    });
    if (!tag) n.fail("missing field `t`");
  } else {
    n.invalid_type("adjacently tagged enum PhysicalBlockContent");
  }
  // The tag is decoded before the content is missed, so an unknown tag without content reports the
  // tag.
  const auto variant = tag->variant(kPhysicalTags, "variant identifier");
  if (!content) n.fail("missing field `c`");
  if (variant == 0) return BlockContentDto(content->string());
  return BlockContentDto(read_items(*content));
}

std::vector<BlockNodeDto> read_block_list_text(std::string_view text) { return json::read_text(text, read_block_list); }

InlineList read_inline_list_text(std::string_view text) { return json::read_text(text, read_items); }

std::optional<std::string_view> plain_physical_text(std::string_view text) { return plain_text_body(text); }

// Rows in the writer's exact plain form skip the parser; the same content with its keys swapped or
// with an escape takes the general reader and gives an equal result.
BlockContentDto read_physical_content_text(std::string_view text) {
  if (const auto body = plain_text_body(text)) return BlockContentDto(std::string(*body));
  return json::read_text(text, read_physical_content);
}

// The shortcut matches only the two bytes {}; other spellings of an empty object are parsed, and
// JSON that is not an object is refused.
json::Value read_properties_text(std::string_view text) {
  if (text == "{}") return json::Value::object();
  return json::read_text(text, [](Node n) { return n.object(); });
}

}  // namespace norvo::db
