// The block document of a note: blocks, their rich text, note properties
// and the compact form a block row stores its content in.
//
// Every record has a text writer (keys in declaration order, as command
// results and stored content carry them) and a value writer (a sorted JSON
// tree, for snapshots, hashes and sync payloads), and one reader that takes
// a JSON value or JSON text. Readers only check shapes, enumeration texts
// and identifiers; formatting rules are checked when blocks are stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace norvo::db {

enum class BlockType {
  Paragraph,
  Heading,
  BulletListItem,
  OrderedListItem,
  TaskItem,
  CodeBlock,
  Callout,
  Blockquote,
  Divider,
  Table,
  TableRow,
  TableCell,
  Image,
};

enum class TextMarkType {
  Bold,
  Italic,
  Strike,
  Code,
  Link,
  InternalLink,
  Underline,
  Superscript,
  Subscript,
  TextColor,
  Highlight,
  Font,
  FontSize,
};

enum class NotePropertyType { Text, Number, Boolean, Date, Select };

std::string_view to_text(BlockType t);
std::string_view to_text(TextMarkType t);
std::string_view to_text(NotePropertyType t);
std::optional<BlockType> block_type_from_text(std::string_view s);
std::optional<TextMarkType> mark_type_from_text(std::string_view s);
std::optional<NotePropertyType> property_type_from_text(std::string_view s);

struct TextMarkDto {
  TextMarkType type = TextMarkType::Bold;
  std::optional<json::Value> attrs;  // an object when present
  bool operator==(const TextMarkDto&) const = default;
};

struct InlineText {
  std::string text;
  std::optional<std::vector<TextMarkDto>> marks;
  bool operator==(const InlineText&) const = default;
};

struct InlineLink {
  std::string target_note_id;
  std::string target_note_title;
  std::optional<std::string> display_text;
  bool operator==(const InlineLink&) const = default;
};

using InlineContentDto = std::variant<InlineText, InlineLink>;
using InlineList = std::vector<InlineContentDto>;

// Plain text (usually the editor's markup) or a list of inline items.
struct BlockContentDto {
  std::variant<std::string, InlineList> form;

  BlockContentDto() = default;
  BlockContentDto(std::string text) : form(std::move(text)) {}
  BlockContentDto(InlineList items) : form(std::move(items)) {}
  bool is_text() const { return form.index() == 0; }
  const std::string& text() const { return std::get<0>(form); }
  const InlineList& items() const { return std::get<1>(form); }
  bool operator==(const BlockContentDto&) const = default;
};

struct BlockNodeDto {
  std::string id;
  BlockType type = BlockType::Paragraph;
  json::Value properties = json::Value::object();
  BlockContentDto content;
  bool operator==(const BlockNodeDto&) const = default;
};

// A block inside a block mutation: the id may be left to the notes core.
struct BlockPayloadDto {
  std::optional<std::string> id;
  BlockType type = BlockType::Paragraph;
  json::Value properties = json::Value::object();
  BlockContentDto content;
  bool operator==(const BlockPayloadDto&) const = default;
};

struct NotePropertyDto {
  std::optional<std::string> id;
  std::string key;
  NotePropertyType type = NotePropertyType::Text;
  std::string value;
  bool operator==(const NotePropertyDto&) const = default;
};

// ---- writers ---------------------------------------------------------
// to_ordered: the record as written as text (declaration order); embed it
// in larger records or pass it to json::write. to_value: the sorted tree
// (to_value of a block list is what the notes core calls blocks_to_value,
// of a property note_property_to_value).

json::Ordered to_ordered(const TextMarkDto& m);
json::Ordered to_ordered(const InlineContentDto& item);
json::Ordered to_ordered(const BlockContentDto& c);
json::Ordered to_ordered(const BlockNodeDto& b);
json::Ordered to_ordered(const NotePropertyDto& p);
json::Ordered to_ordered(const std::vector<BlockNodeDto>& blocks);
json::Ordered to_ordered(const std::vector<NotePropertyDto>& props);

json::Value to_value(const TextMarkDto& m);
json::Value to_value(const InlineContentDto& item);
json::Value to_value(const BlockContentDto& c);
json::Value to_value(const BlockNodeDto& b);
json::Value to_value(const BlockPayloadDto& b);
json::Value to_value(const NotePropertyDto& p);
json::Value to_value(const std::vector<BlockNodeDto>& blocks);
json::Value to_value(const std::vector<NotePropertyDto>& props);

// The record as compact JSON text, keys in declaration order.
template <typename T>
std::string to_json_text(const T& record) {
  return json::write(to_ordered(record));
}

// The same texts written straight into a writer, without a tree:
// write_ordered gives the bytes of json::write(to_ordered(x)), write_value
// those of json::write(to_value(x)).
void write_ordered(json::Writer& w, const BlockContentDto& c);
void write_ordered(json::Writer& w, const BlockNodeDto& b);
void write_ordered(json::Writer& w, const std::vector<BlockNodeDto>& blocks);
void write_ordered(json::Writer& w, const std::vector<NotePropertyDto>& props);
void write_value(json::Writer& w, const BlockNodeDto& b);
void write_value(json::Writer& w, const std::vector<BlockNodeDto>& blocks);
void write_value(json::Writer& w, const NotePropertyDto& p);
void write_value(json::Writer& w, const std::vector<NotePropertyDto>& props);

// The stored form of a block's content, {"t":"s"|"i","c":...}, as JSON text
// (without the row prefix).
std::string physical_content_json(const BlockContentDto& c);

// ---- readers ---------------------------------------------------------
// Each reads a JSON value (a json::Value converts) or a node of JSON text
// and throws json::DecodeError with the reader's text; read through text,
// the text ends in " at line L column C" where the reader stopped.

BlockNodeDto read_block_node(json::Node n);
BlockPayloadDto read_block_payload(json::Node n);
BlockContentDto read_block_content(json::Node n);
InlineContentDto read_inline_item(json::Node n);
TextMarkDto read_text_mark(json::Node n);
NotePropertyDto read_note_property(json::Node n);
InlineList read_inline_list(json::Node n);
std::vector<BlockNodeDto> read_block_list(json::Node n);
std::vector<NotePropertyDto> read_property_list(json::Node n);
// The content part of a stored block row.
BlockContentDto read_physical_content(json::Node n);

std::vector<BlockNodeDto> read_block_list_text(std::string_view text);
InlineList read_inline_list_text(std::string_view text);
BlockContentDto read_physical_content_text(std::string_view text);
// The body of the writer's plain form {"t":"s","c":"…"} when it holds
// nothing that needs an escape, else nothing.
std::optional<std::string_view> plain_physical_text(std::string_view text);
// A block row's properties_json: a JSON object.
json::Value read_properties_text(std::string_view text);

}  // namespace norvo::db
