/*
 * Converts note blocks, their inline content, text marks and note properties to JSON and back. The
 * to_ordered writers fix the order of the keys, while the to_value writers build plain values
 * whose keys are sorted. The readers check shape and fields on the way in and report a bad record
 * as a decode failure; those taking text parse it with from_text and then run the same value
 * readers. Both directions share the name tables, so a name is written and recognised from one
 * place.
 */
#include "db/block_model.h"

#include <array>

#include "core/errors.h"
#include "core/ids.h"
#include "core/validators.h"
#include "db/decode_text.h"

namespace norvo::db {

namespace {

using json::DecodeError;

// A name's position is the numeric value of its enumerator: to_text indexes the table by the enum
// and the readers cast the found index back. "heading" at index 1 must therefore be the BlockType
// with value 1. Add or reorder entries only together with the enum; the same holds for the mark
// and property tables.
constexpr std::array<std::string_view, 13> kBlockTypes{
    "paragraph", "heading", "bullet_list_item", "ordered_list_item", "task_item", "code_block", "callout",
    "blockquote", "divider", "table", "table_row", "table_cell", "image"};
constexpr std::array<std::string_view, 13> kMarkTypes{
    "bold", "italic", "strike", "code", "link", "internal_link", "underline",
    "superscript", "subscript", "text_color", "highlight", "font", "font_size"};
constexpr std::array<std::string_view, 5> kPropertyTypes{"text", "number", "boolean", "date", "select"};
// read_item takes index 0 as plain text and treats the other index as a link, so the order
// matters.
constexpr std::array<std::string_view, 2> kInlineTags{"text", "internal_link"};
// Index 0 stands for plain text and index 1 for a list of inline items, as read_physical_content
// tests and physical_content_json writes.
constexpr std::array<std::string_view, 2> kPhysicalTags{"s", "i"};

using namespace decode;

template <size_t N>
std::optional<size_t> index_of(const std::array<std::string_view, N>& table, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == s) return i;
  }
  return std::nullopt;
}

std::string read_block_id(const json::Value& v) {
  const auto& s = as_string(v);
  // The 0 only gives the lambda a result, since validate_block_id answers nothing.
  checked([&] { validate_block_id(s); return 0; });
  return s;
}

const json::Value& require_object(const json::Value& v, std::string_view expected) {
  if (!v.is_object()) wrong_type(v, expected);
  return v;
}

// Only the outer shape is checked; the keys and values inside are kept as they come.
json::Value read_free_object(const json::Value& v) {
  if (!v.is_object()) wrong_type(v, "a map");
  return v;
}

// Keys of a record read from a value are visited in ascending order, as
// the value holds them, so the first failing field is found the same way
// every time; missing fields are named in declaration order afterwards.

TextMarkDto read_mark(const json::Value& v) {
  require_object(v, "struct TextMarkDto");
  TextMarkDto m;
  const json::Value* attrs = member(v, "attrs");
  const json::Value* type = member(v, "type");
  // "attrs" is handled before "type" because it sorts first. A mark with a non-object "attrs" and
  // no "type" therefore fails for "attrs".
  if (attrs) m.attrs = read_free_object(*attrs);
  if (!type) missing("type");
  m.type = static_cast<TextMarkType>(unit_enum(*type, kMarkTypes));
  return m;
}

std::vector<TextMarkDto> read_marks(const json::Value& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<TextMarkDto> out;
  out.reserve(v.size());
  for (const auto& m : v) out.push_back(read_mark(m));
  return out;
}

InlineContentDto read_item(const json::Value& v) {
  require_object(v, "internally tagged enum InlineContentDto");
  // The tag is read before the other fields, because it decides which of them apply.
  const json::Value* kind = member(v, "type");
  if (!kind) missing("type");
  if (tag(*kind, kInlineTags) == 0) {
    InlineText t;
    const json::Value* marks = member(v, "marks");
    const json::Value* text = member(v, "text");
    if (marks) t.marks = read_marks(*marks);
    if (!text) missing("text");
    t.text = as_string(*text);
    return t;
  }
  InlineLink l;
  // Present fields are checked first, in key order, and absent ones are named afterwards. A link
  // with no "targetNoteId" and a number as "targetNoteTitle" fails for the wrong title type, not
  // for the missing id. "displayText" may be absent.
  const json::Value* display = member(v, "displayText");
  const json::Value* target = member(v, "targetNoteId");
  const json::Value* title = member(v, "targetNoteTitle");
  if (display) l.display_text = as_string(*display);
  if (target) {
    l.target_note_id = as_string(*target);
    // The parse serves only as a check; its result is dropped and the id keeps the text it arrived
    // with.
    checked([&] { return parse_uuid_v4(l.target_note_id); });
  }
  if (title) l.target_note_title = as_string(*title);
  if (!target) missing("targetNoteId");
  if (!title) missing("targetNoteTitle");
  return l;
}

InlineList read_items(const json::Value& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  InlineList out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_item(item));
  return out;
}

BlockContentDto read_content(const json::Value& v) {
  if (v.is_string()) return BlockContentDto(v.get<std::string>());
  if (v.is_array()) {
    // A failure inside the list is swallowed and replaced by the general message below, so a bad
    // mark deep in one item is reported only as content matching neither form. Values that are
    // neither string nor array go straight to that message.
    try {
      return BlockContentDto(read_items(v));
    } catch (const DecodeError&) {
    }
  }
  fail("data did not match any variant of untagged enum BlockContentDto");
}

// The four fields shared by BlockNodeDto and BlockPayloadDto.
struct BlockFields {
  // Id and type are optional here so that each caller can decide what is required: read_block_node
  // demands both, read_block_payload only the type. Absent properties become an empty object, and
  // absent content stays default-constructed.
  std::optional<std::string> id;
  std::optional<BlockType> type;
  json::Value properties = json::Value::object();
  BlockContentDto content;
};

BlockFields read_block_fields(const json::Value& v, std::string_view record) {
  require_object(v, record);
  BlockFields f;
  // The four fields are read in ascending key order, so with several bad fields the content is
  // reported first. Keep this order when adding a field.
  if (auto* c = member(v, "content")) f.content = read_content(*c);
  if (auto* id = member(v, "id")) f.id = read_block_id(*id);
  if (auto* p = member(v, "properties")) f.properties = read_free_object(*p);
  if (auto* t = member(v, "type")) f.type = static_cast<BlockType>(unit_enum(*t, kBlockTypes));
  return f;
}

json::Ordered ordered_free(const json::Value& obj) {
  // nlohmann keeps a Value's keys sorted, so the copy keeps ascending order.
  json::Ordered out = json::Ordered::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) out[it.key()] = json::Ordered(it.value());
  return out;
}

}  // namespace

// The index is not bounds-checked, so the argument must be a declared enumerator with an entry in
// the table.
std::string_view to_text(BlockType t) { return kBlockTypes[static_cast<size_t>(t)]; }
std::string_view to_text(TextMarkType t) { return kMarkTypes[static_cast<size_t>(t)]; }
std::string_view to_text(NotePropertyType t) { return kPropertyTypes[static_cast<size_t>(t)]; }

// An unknown name answers nothing here, which leaves the reaction to the caller, whereas the
// record readers fail on it.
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

json::Ordered to_ordered(const TextMarkDto& m) {
  json::Ordered o = json::Ordered::object();
  // An Ordered object keeps its keys in the order they are first assigned, so the sequence of
  // these statements is the sequence in the written text. The same holds for the other to_ordered
  // writers.
  o["type"] = to_text(m.type);
  if (m.attrs) o["attrs"] = ordered_free(*m.attrs);
  return o;
}

json::Ordered to_ordered(const InlineContentDto& item) {
  json::Ordered o = json::Ordered::object();
  if (auto* t = std::get_if<InlineText>(&item)) {
    o["type"] = "text";
    o["text"] = t->text;
    // Absent marks and an empty list stay distinct: the first leaves the key out, the second
    // writes an empty array.
    if (t->marks) {
      json::Ordered marks = json::Ordered::array();
      for (const auto& m : *t->marks) marks.push_back(to_ordered(m));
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

json::Ordered to_ordered(const BlockContentDto& c) {
  if (c.is_text()) return json::Ordered(c.text());
  json::Ordered arr = json::Ordered::array();
  for (const auto& item : c.items()) arr.push_back(to_ordered(item));
  return arr;
}

json::Ordered to_ordered(const BlockNodeDto& b) {
  json::Ordered o = json::Ordered::object();
  o["id"] = b.id;
  o["type"] = to_text(b.type);
  o["properties"] = ordered_free(b.properties);
  o["content"] = to_ordered(b.content);
  return o;
}

json::Ordered to_ordered(const NotePropertyDto& p) {
  json::Ordered o = json::Ordered::object();
  // A property without an id gets no "id" key at all, not a null one.
  if (p.id) o["id"] = *p.id;
  o["key"] = p.key;
  o["type"] = to_text(p.type);
  o["value"] = p.value;
  return o;
}

json::Ordered to_ordered(const std::vector<BlockNodeDto>& blocks) {
  json::Ordered arr = json::Ordered::array();
  for (const auto& b : blocks) arr.push_back(to_ordered(b));
  return arr;
}

json::Ordered to_ordered(const std::vector<NotePropertyDto>& props) {
  json::Ordered arr = json::Ordered::array();
  for (const auto& p : props) arr.push_back(to_ordered(p));
  return arr;
}

json::Value to_value(const TextMarkDto& m) {
  // The order of assignment has no effect here, because json::Value sorts its keys. Fields added
  // to a to_ordered writer need adding to its to_value twin as well.
  json::Value o = json::Value::object();
  o["type"] = to_text(m.type);
  if (m.attrs) o["attrs"] = *m.attrs;
  return o;
}

json::Value to_value(const InlineContentDto& item) {
  json::Value o = json::Value::object();
  if (auto* t = std::get_if<InlineText>(&item)) {
    o["type"] = "text";
    o["text"] = t->text;
    if (t->marks) {
      json::Value marks = json::Value::array();
      for (const auto& m : *t->marks) marks.push_back(to_value(m));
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

json::Value to_value(const BlockContentDto& c) {
  if (c.is_text()) return json::Value(c.text());
  json::Value arr = json::Value::array();
  for (const auto& item : c.items()) arr.push_back(to_value(item));
  return arr;
}

json::Value to_value(const BlockNodeDto& b) {
  json::Value o = json::Value::object();
  o["id"] = b.id;
  o["type"] = to_text(b.type);
  o["properties"] = b.properties;
  o["content"] = to_value(b.content);
  return o;
}

json::Value to_value(const BlockPayloadDto& b) {
  json::Value o = json::Value::object();
  // Unlike a BlockNodeDto, a payload may have no id, and the key is then left out.
  // read_block_payload accepts that form again.
  if (b.id) o["id"] = *b.id;
  o["type"] = to_text(b.type);
  o["properties"] = b.properties;
  o["content"] = to_value(b.content);
  return o;
}

json::Value to_value(const NotePropertyDto& p) {
  json::Value o = json::Value::object();
  if (p.id) o["id"] = *p.id;
  o["key"] = p.key;
  o["type"] = to_text(p.type);
  o["value"] = p.value;
  return o;
}

json::Value to_value(const std::vector<BlockNodeDto>& blocks) {
  json::Value arr = json::Value::array();
  for (const auto& b : blocks) arr.push_back(to_value(b));
  return arr;
}

json::Value to_value(const std::vector<NotePropertyDto>& props) {
  json::Value arr = json::Value::array();
  for (const auto& p : props) arr.push_back(to_value(p));
  return arr;
}

// Wraps the content with a tag naming its form, so that reading it back needs no guessing: the
// text "oi" becomes an object with "t" set to "s" and "c" set to "oi". read_physical_content is
// the inverse, and the two must change together.
std::string physical_content_json(const BlockContentDto& c) {
  json::Ordered o = json::Ordered::object();
  o["t"] = c.is_text() ? "s" : "i";
  o["c"] = to_ordered(c);
  return json::write(o);
}

// ---- readers ---------------------------------------------------------

TextMarkDto read_text_mark(const json::Value& v) { return read_mark(v); }
InlineContentDto read_inline_item(const json::Value& v) { return read_item(v); }
InlineList read_inline_list(const json::Value& v) { return read_items(v); }
BlockContentDto read_block_content(const json::Value& v) { return read_content(v); }

BlockNodeDto read_block_node(const json::Value& v) {
  auto f = read_block_fields(v, "struct BlockNodeDto");
  // Missing fields are reported only after every present one has been checked, id before type. The
  // dereferences below rely on these two tests.
  if (!f.id) missing("id");
  if (!f.type) missing("type");
  return BlockNodeDto{std::move(*f.id), *f.type, std::move(f.properties), std::move(f.content)};
}

BlockPayloadDto read_block_payload(const json::Value& v) {
  auto f = read_block_fields(v, "struct BlockPayloadDto");
  if (!f.type) missing("type");
  return BlockPayloadDto{std::move(f.id), *f.type, std::move(f.properties), std::move(f.content)};
}

NotePropertyDto read_note_property(const json::Value& v) {
  require_object(v, "struct NotePropertyDto");
  NotePropertyDto p;
  const json::Value* id = member(v, "id");
  const json::Value* key = member(v, "key");
  const json::Value* type = member(v, "type");
  const json::Value* value = member(v, "value");
  if (id) {
    p.id = as_string(*id);
    checked([&] { return parse_uuid_v4(*p.id); });
  }
  // The trimmed key that validate_property_key answers is what is stored, so " cor " is kept as
  // "cor".
  if (key) p.key = checked([&] { return validate_property_key(as_string(*key)); });
  if (type) p.type = static_cast<NotePropertyType>(unit_enum(*type, kPropertyTypes));
  // The value must be a JSON string whatever the declared type; a "number" property is not parsed
  // as a number here.
  if (value) p.value = as_string(*value);
  if (!key) missing("key");
  if (!type) missing("type");
  if (!value) missing("value");
  return p;
}

std::vector<BlockNodeDto> read_block_list(const json::Value& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<BlockNodeDto> out;
  // The cap limits only the memory reserved up front. A longer list is still read whole, with the
  // vector growing as needed: 20000 blocks reserve room for 11915 at first.
  out.reserve(std::min<size_t>(v.size(), 11915));
  for (const auto& b : v) out.push_back(read_block_node(b));
  return out;
}

std::vector<NotePropertyDto> read_property_list(const json::Value& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<NotePropertyDto> out;
  out.reserve(v.size());
  for (const auto& p : v) out.push_back(read_note_property(p));
  return out;
}

// Accepts the content in two shapes: an object with "t" and "c", or an array of exactly two
// elements, tag first. The array ["s", "oi"] reads the same as the object with those two values.
BlockContentDto read_physical_content(const json::Value& v) {
  const json::Value* kind = nullptr;
  const json::Value* c = nullptr;
  if (v.is_array()) {
    // The length must be settled before the elements are indexed below.
    if (v.size() != 2) fail("invalid length " + std::to_string(v.size()) + ", expected adjacently tagged enum PhysicalBlockContent");
    kind = &v[0];
    c = &v[1];
  } else if (v.is_object()) {
    kind = member(v, "t");
    c = member(v, "c");
    if (!kind) missing("t");
  } else {
    wrong_type(v, "adjacently tagged enum PhysicalBlockContent");
  }
  // The tag is judged before the content is looked for, so an unknown tag is reported even when
  // "c" is missing as well.
  const size_t variant = tag(*kind, kPhysicalTags);
  if (!c) missing("c");
  if (variant == 0) return BlockContentDto(as_string(*c));
  // Because the tag has already fixed the form, an error in an item keeps its own message, unlike
  // in read_content, where it is replaced by a general one.
  return BlockContentDto(read_items(*c));
}

// Parsing and checking happen in one call, so a caller gets either the complete list or a failure,
// never part of a list.
std::vector<BlockNodeDto> read_block_list_text(std::string_view text) {
  return from_text(text, [](const json::Value& v) { return read_block_list(v); });
}

InlineList read_inline_list_text(std::string_view text) {
  return from_text(text, [](const json::Value& v) { return read_items(v); });
}

BlockContentDto read_physical_content_text(std::string_view text) {
  return from_text(text, [](const json::Value& v) { return read_physical_content(v); });
}

// Requires the text to hold an object; an array or a bare string is refused even when it is valid
// JSON.
json::Value read_properties_text(std::string_view text) {
  return from_text(text, [](const json::Value& v) { return read_free_object(v); });
}

}  // namespace norvo::db
