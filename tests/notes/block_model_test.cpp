/*
 * Checks how blocks, inline items, marks and note properties turn into JSON and back. Writers come
 * in two key orders: the ordered ones put keys as declared, the value ones sort them, and both
 * leave out optional fields that have no value. Readers take a parsed value or raw text, fill in
 * missing properties and content, and raise a decode error with a fixed message for wrong input.
 * The tests go from round trips, through exact bytes and accepted gaps, to a table of refusals and
 * the positions that reading from text adds.
 */
#include "notes/block_model.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/block_fixture.h"

namespace norvo::db {
namespace {

using json::DecodeError;

using fixture::decode_error;

TEST(BlockModel, EveryTypeAndMarkRoundTripsThroughBothWriters) {
  const auto blocks = fixture::every_type_and_mark();
  ASSERT_EQ(blocks.size(), 13u);
  // Three ways back to the same blocks: declared-order text parsed into a value, the sorted value
  // itself, and the text of that value read directly. Since the two writers order keys
  // differently, this also shows that the readers do not depend on key order.
  EXPECT_EQ(read_block_list(json::parse(to_json_text(blocks))), blocks);
  EXPECT_EQ(read_block_list(to_value(blocks)), blocks);
  EXPECT_EQ(read_block_list_text(json::write(to_value(blocks))), blocks);
  // Index 12 is the last of thirteen: image closes the list of block types, and the thirteenth
  // inline item of the first block carries font_size, the last of the marks.
  EXPECT_EQ(to_text(blocks[12].type), "image");
  const auto& marks = *std::get<InlineText>(blocks[0].content.items()[12]).marks;
  EXPECT_EQ(to_text(marks[0].type), "font_size");
}

TEST(BlockModel, TextWriterKeepsDeclarationOrderAndValueWriterSorts) {
  // The input names type before id and has neither properties nor content. The declared-order
  // output still starts with id, and the gaps come out as {} and an empty string.
  const auto b = read_block_node(json::parse(R"({"type":"paragraph","id":"blk_123"})"));
  EXPECT_EQ(to_json_text(b), R"({"id":"blk_123","type":"paragraph","properties":{},"content":""})");
  EXPECT_EQ(json::write(to_value(b)), R"({"content":"","id":"blk_123","properties":{},"type":"paragraph"})");

  // The items hold pairs that must stay apart: no marks against an empty list of marks, and no
  // displayText against an empty one. Filling in the absent one or dropping the empty one would
  // make a block differ from itself after a round trip.
  const auto items = read_inline_list(json::parse(R"([
    {"type":"text","text":"a"},
    {"type":"text","text":"b","marks":[]},
    {"type":"text","text":"c","marks":[{"type":"font","attrs":{"size":3,"family":"arial"}}]},
    {"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":""},
    {"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"T","displayText":""}])"));
  // Declared order holds for the fields of the block, its items and its marks. Inside free objects
  // the keys are sorted even by this writer: properties given as b, a come out as a, b, and attrs
  // given as size, family come out as family, size.
  BlockNodeDto with_items{"blk_x", BlockType::Callout, json::parse(R"({"b":1,"a":2})"), items};
  EXPECT_EQ(to_json_text(with_items),
            R"({"id":"blk_x","type":"callout","properties":{"a":2,"b":1},"content":[)"
            R"({"type":"text","text":"a"},)"
            R"({"type":"text","text":"b","marks":[]},)"
            R"({"type":"text","text":"c","marks":[{"type":"font","attrs":{"family":"arial","size":3}}]},)"
            R"({"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":""},)"
            R"({"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"T","displayText":""}]})");
  EXPECT_EQ(json::write(to_value(items[3])),
            R"({"targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"","type":"internal_link"})");

  // A property without an id is written with no id key at all, not with null.
  NotePropertyDto prop{std::nullopt, "cor", NotePropertyType::Select, "azul"};
  EXPECT_EQ(to_json_text(prop), R"({"key":"cor","type":"select","value":"azul"})");
  prop.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // For a property the declared and the sorted order are the same: id, key, type, value.
  EXPECT_EQ(json::write(to_value(prop)),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","key":"cor","type":"select","value":"azul"})");

  // The absent id leaves no key here either, which matters because the payload reader refuses a
  // null id.
  BlockPayloadDto payload{std::nullopt, BlockType::Divider, json::Value::object(), BlockContentDto()};
  EXPECT_EQ(json::write(to_value(payload)), R"({"content":"","properties":{},"type":"divider"})");
}

// The writers straight to text give the trees' bytes, in both key orders.
TEST(BlockModel, TextWritersGiveTheBytesOfTheTrees) {
  auto blocks = fixture::every_type_and_mark();
  for (const auto& b : fixture::fixture_blocks()) blocks.push_back(b);
  // One block gathers values that two writers could easily print differently: a whole float,
  // negative zero, a small and a large exponent, the largest unsigned 64-bit integer
  // 18446744073709551615, a nested object with unsorted keys under a non-ASCII key, and text with
  // quotes, a backslash, a control character and an emoji.
  blocks.push_back(read_block_node(json::parse(
      R"({"id":"blk_e","type":"table_cell","properties":{"w":[1.0,-0.0,2.5e-7,1e21,18446744073709551615],"ç":{"z":null,"a":true}},)"
      R"("content":"aspas \" barra \\ controle \u0001 🐉"})")));
  // One property lacks its id and one has it, so both shapes are compared.
  std::vector<NotePropertyDto> props{{std::nullopt, "cor", NotePropertyType::Select, "azul"},
                                     {"0f8fad5b-d9cb-469f-a165-70867728950e", "n", NotePropertyType::Number, "1.5"}};
  // Each call gets an empty string and a new Writer, so the bytes compared come from one write and
  // no state carries over from the one before.
  auto write_with = [](auto&& write) {
    std::string out;
    json::Writer w(out);
    write(w);
    return out;
  };
  // One side writes straight into the string, the other builds a tree and prints that. The bytes
  // must agree, or a caller changing from one way to the other would change its output.
  EXPECT_EQ(write_with([&](json::Writer& w) { write_ordered(w, blocks); }), json::write(to_ordered(blocks)));
  EXPECT_EQ(write_with([&](json::Writer& w) { write_value(w, blocks); }), json::write(to_value(blocks)));
  EXPECT_EQ(write_with([&](json::Writer& w) { write_ordered(w, props); }), json::write(to_ordered(props)));
  EXPECT_EQ(write_with([&](json::Writer& w) { write_value(w, props); }), json::write(to_value(props)));
  for (const auto& b : blocks) {
    EXPECT_EQ(write_with([&](json::Writer& w) { write_ordered(w, b.content); }), json::write(to_ordered(b.content)));
  }
}

TEST(BlockModel, ReaderAcceptsWhatTheWritersLeaveOut) {
  // extra is an unknown key and is ignored. An empty list stays a list: content is written back as
  // [], not as the empty string that stands for missing content.
  const auto b = read_block_node(json::parse(R"({"id":"blk_1","type":"heading","extra":true,"content":[]})"));
  EXPECT_TRUE(b.properties.is_object() && b.properties.empty());
  ASSERT_FALSE(b.content.is_text());
  EXPECT_TRUE(b.content.items().empty());
  EXPECT_EQ(to_json_text(b), R"({"id":"blk_1","type":"heading","properties":{},"content":[]})");

  // Blanks around the key are trimmed while the letters, accents included, are kept. A key of
  // blanks alone is refused, as the table of refusals shows.
  const auto p = read_note_property(json::parse(R"({"key":"  Nível ","type":"number","value":"3"})"));
  EXPECT_EQ(p.key, "Nível");
  EXPECT_FALSE(p.id);

  const auto payload = read_block_payload(json::parse(R"({"type":"paragraph"})"));
  EXPECT_FALSE(payload.id);
}

TEST(BlockModel, ReaderRefusalsFromValues) {
  // The messages name the types and marks in this exact order, so adding, renaming or moving one
  // changes the expected text.
  const std::string kAllTypes =
      "`paragraph`, `heading`, `bullet_list_item`, `ordered_list_item`, `task_item`, `code_block`, `callout`, "
      "`blockquote`, `divider`, `table`, `table_row`, `table_cell`, `image`";
  const std::string kAllMarks =
      "`bold`, `italic`, `strike`, `code`, `link`, `internal_link`, `underline`, `superscript`, `subscript`, "
      "`text_color`, `highlight`, `font`, `font_size`";
  // Content is either text or a list of items. When neither form fits, the reader gives this one
  // message and the inner cause is lost.
  const std::string kUntagged = "data did not match any variant of untagged enum BlockContentDto";
  struct Case {
    const char* what;
    std::function<void(const json::Value&)> read;
    const char* input;
    std::string error;
  };
  // The readers return different types; wrapping each in a lambda that drops the result lets one
  // table hold them.
  auto block = [](const json::Value& v) { read_block_node(v); };
  auto items = [](const json::Value& v) { read_inline_list(v); };
  auto property = [](const json::Value& v) { read_note_property(v); };
  auto payload = [](const json::Value& v) { read_block_payload(v); };
  // With several fields missing, the first in declared order is reported: {} lacks both id and
  // type, and the message names id. Null is not the same as absent: properties, content, marks,
  // attrs, displayText and the payload's id may be left out but are refused as null. The blink
  // mark shows two levels of detail: inside a block it ends in the untagged message, read as an
  // item list it is named. The readers also check values, such as the blk_ prefix, UUID version 4
  // and a key that is empty once trimmed.
  const Case cases[] = {
      {"no id", block, R"({"type":"paragraph"})", "missing field `id`"},
      {"nothing", block, R"({})", "missing field `id`"},
      {"no type", block, R"({"id":"blk_1"})", "missing field `type`"},
      {"capital type", block, R"({"id":"blk_1","type":"Paragraph"})",
       "unknown variant `Paragraph`, expected one of " + kAllTypes},
      {"numeric type", block, R"({"id":"blk_1","type":5})", "invalid type: integer `5`, expected string or map"},
      {"bad id", block, R"({"id":"x1","type":"paragraph"})",
       "[VALIDATION_ERROR] Block ID 'x1' inválido: deve iniciar com prefixo 'blk_'."},
      {"bare prefix id", block, R"({"id":"blk_","type":"paragraph"})",
       "[VALIDATION_ERROR] Block ID 'blk_' inválido: sufixo após 'blk_' contém caracteres proibidos."},
      {"null properties", block, R"({"id":"blk_1","type":"paragraph","properties":null})",
       "invalid type: null, expected a map"},
      {"array properties", block, R"({"id":"blk_1","type":"paragraph","properties":[]})",
       "invalid type: sequence, expected a map"},
      {"null content", block, R"({"id":"blk_1","type":"paragraph","content":null})", kUntagged},
      {"number content", block, R"({"id":"blk_1","type":"paragraph","content":1.5})", kUntagged},
      {"object content", block, R"({"id":"blk_1","type":"paragraph","content":{}})", kUntagged},
      {"bad mark deep in content", block,
       R"({"id":"blk_1","type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"blink"}]}]})",
       kUntagged},
      {"image item in content", block, R"({"id":"blk_1","type":"paragraph","content":[{"type":"image"}]})",
       kUntagged},
      {"not an object", block, R"("blk_1")", "invalid type: string \"blk_1\", expected struct BlockNodeDto"},
      {"payload null id", payload, R"({"id":null,"type":"paragraph"})", "invalid type: null, expected a string"},
      {"payload no type", payload, R"({"id":"blk_1"})", "missing field `type`"},
      {"marks null", items, R"([{"type":"text","text":"a","marks":null}])", "invalid type: null, expected a sequence"},
      {"attrs null", items, R"([{"type":"text","text":"a","marks":[{"type":"bold","attrs":null}]}])",
       "invalid type: null, expected a map"},
      {"unknown mark", items, R"([{"type":"text","text":"a","marks":[{"type":"blink"}]}])",
       "unknown variant `blink`, expected one of " + kAllMarks},
      {"unknown item", items, R"([{"type":"image"}])",
       "unknown variant `image`, expected `text` or `internal_link`"},
      {"item without type", items, R"([{"text":"a"}])", "missing field `type`"},
      {"item type not text", items, R"([{"type":true}])", "invalid type: boolean `true`, expected variant identifier"},
      {"item not object", items, R"([5])", "invalid type: integer `5`, expected internally tagged enum InlineContentDto"},
      {"text without text", items, R"([{"type":"text"}])", "missing field `text`"},
      {"link bad target", items, R"([{"type":"internal_link","targetNoteId":"nope","targetNoteTitle":""}])",
       "[VALIDATION_ERROR] Identificador 'nope' inválido: deve ser um UUIDv4 puro RFC 4122."},
      {"link v7 target", items,
       R"([{"type":"internal_link","targetNoteId":"017f22e2-79b0-7cc3-98c4-dc0c0c07398f","targetNoteTitle":""}])",
       "[VALIDATION_ERROR] Identificador '017f22e2-79b0-7cc3-98c4-dc0c0c07398f' inválido: versão do UUID deve ser v4."},
      {"link without anything", items, R"([{"type":"internal_link"}])", "missing field `targetNoteId`"},
      {"link without title", items,
       R"([{"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"}])",
       "missing field `targetNoteTitle`"},
      {"link null display", items,
       R"([{"type":"internal_link","targetNoteId":"9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","targetNoteTitle":"","displayText":null}])",
       "invalid type: null, expected a string"},
      {"blank key", property, R"({"key":"   ","type":"text","value":"x"})",
       "[VALIDATION_ERROR] Chave de propriedade não pode ser vazia ou conter apenas espaços."},
      {"numeric value", property, R"({"key":"a","type":"text","value":5})",
       "invalid type: integer `5`, expected a string"},
      {"property nothing", property, R"({})", "missing field `key`"},
      {"property no type", property, R"({"key":"a","value":"v"})", "missing field `type`"},
      {"property bad type", property, R"({"key":"a","type":"list","value":"v"})",
       "unknown variant `list`, expected one of `text`, `number`, `boolean`, `date`, `select`"},
      {"property bad id", property, R"({"id":"x","key":"a","type":"text","value":"v"})",
       "[VALIDATION_ERROR] Identificador 'x' inválido: deve ser um UUIDv4 puro RFC 4122."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error([&] { c.read(json::parse(c.input)); }), c.error) << c.what;
  }
}

TEST(BlockModel, TextReaderAddsThePositionAndRefusesRepeatedKeys) {
  // That id is missing is known once the object closes, so the position is that of its closing
  // brace, the 21st character.
  EXPECT_EQ(decode_error([] { read_block_list_text(R"([{"type":"paragraph"}])"); }),
            "missing field `id` at line 1 column 21");
  // A repeated key is refused as soon as it is read: column 19 is the closing quote of the second
  // id, before its value is looked at.
  EXPECT_EQ(decode_error([] { read_block_list_text(R"([{"id":"blk_1","id":"blk_2","type":"paragraph"}])"); }),
            "duplicate field `id` at line 1 column 19");
  EXPECT_EQ(decode_error([] { read_physical_content_text("{\"t\":\"i\",\n\"c\":[{\"text\":\"a\",\"type\":\"text\",\"marks\":[{}]}]}"); }),
            "missing field `type` at line 2 column 44");
  // Free objects are maps: a repeated key inside them keeps its later value.
  const auto b = read_block_list_text(R"([{"id":"blk_1","type":"paragraph","properties":{"a":1,"a":2}}])");
  EXPECT_EQ(json::write(b[0].properties), R"({"a":2})");
}

}  // namespace
}  // namespace norvo::db
