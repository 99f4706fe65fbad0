/*
 * Tests how JSON input for creating, saving and mutating notes becomes records, and which message
 * each refusal carries. The readers differ in strictness: creating ignores unknown fields and
 * accepts blank titles, while saving refuses both. Saving and mutating require the revision the
 * caller last saw. Refusals are compared as whole texts through decode_error, so the wording and
 * the order of the checks are both part of what is pinned here.
 */
#include "notes/note_records.h"

#include <gtest/gtest.h>

#include "fixtures/block_fixture.h"

#include <functional>

#include "core/json.h"

namespace norvo::db {
namespace {

using fixture::decode_error;

// The result is four characters longer than inner, which tells a limit on the trimmed text from a
// limit on the whole.
std::string spaces_around(std::size_t inner) { return "  " + std::string(inner, 'a') + "  "; }

TEST(NoteRecords, CreatePayloadIsLenient) {
  const auto empty = read_create_note_payload(json::parse("{}"));
  EXPECT_FALSE(empty.title || empty.notebook_id || empty.blocks);

  // Null counts as absent for each of the three fields, and the unknown noteId is passed over.
  auto v = json::parse(R"({"title":null,"notebookId":null,"blocks":null,"noteId":"x"})");
  const auto nulls = read_create_note_payload(v);
  EXPECT_FALSE(nulls.title || nulls.notebook_id || nulls.blocks);

  const auto blank = read_create_note_payload(json::Value{{"title", "   "}});
  EXPECT_EQ(blank.title, "   ");
  // 259 characters in all, but 255 once trimmed: the limit applies to the trimmed title, and the
  // title is still kept with its spaces.
  const auto long_ok = read_create_note_payload(json::Value{{"title", spaces_around(255)}});
  EXPECT_EQ(long_ok.title, spaces_around(255));

  // With 256 inside the spaces the title is refused. This message has no [VALIDATION_ERROR]
  // prefix, unlike the one for a bad id below and the one for long titles when saving.
  EXPECT_EQ(decode_error([] { read_create_note_payload(json::Value{{"title", spaces_around(256)}}); }),
            "Título da nota excede o limite máximo de 255 caracteres.");
  EXPECT_EQ(decode_error([] { read_create_note_payload(json::Value{{"notebookId", "abc"}}); }),
            "[VALIDATION_ERROR] Identificador 'abc' inválido: deve ser um UUIDv4 puro RFC 4122.");
  const auto with_blocks = read_create_note_payload(json::parse(R"({"blocks":[{"id":"blk_1","type":"paragraph"}]})"));
  ASSERT_TRUE(with_blocks.blocks);
  EXPECT_EQ(with_blocks.blocks->size(), 1u);
}

TEST(NoteRecords, SavePayloadReadsEveryField) {
  // The title keeps its outer spaces, but the property key is trimmed. Tags are trimmed and inner
  // runs shrink too: "magia \t negra" becomes "magia negra". The \t is a JSON escape here, since a
  // raw string leaves it alone.
  const auto p = read_save_note_payload(json::parse(R"({
    "expectedContentRevision": 7, "title": " Diário ", "checkpointIntent": "noteSwitch",
    "blocks": [{"id":"blk_1","type":"paragraph","content":"a"}],
    "properties": [{"key":" nível ","type":"number","value":"3"}],
    "tags": ["  magia \t negra ", "npc"]})"));
  EXPECT_EQ(p.expected_content_revision, 7);
  EXPECT_EQ(p.title, " Diário ");
  EXPECT_EQ(p.checkpoint_intent, CheckpointIntent::NoteSwitch);
  // Stops the test before the lines below look into an absent list.
  ASSERT_TRUE(p.blocks && p.properties && p.tags);
  EXPECT_EQ(p.properties->at(0).key, "nível");
  EXPECT_EQ(*p.tags, (std::vector<std::string>{"magia negra", "npc"}));

  // Only the revision is required, and a null title means that no title was sent.
  const auto minimal = read_save_note_payload(json::parse(R"({"expectedContentRevision":1,"title":null})"));
  EXPECT_EQ(minimal.expected_content_revision, 1);
  EXPECT_FALSE(minimal.title || minimal.blocks || minimal.properties || minimal.tags || minimal.checkpoint_intent);
}

TEST(NoteRecords, SavePayloadRefusals) {
  struct Case {
    json::Value input;
    std::string error;
  };
  // Revisions start at 1, so 0 is refused like a negative one. The title with 253 letters has 257
  // characters with its spaces and is too long, so saving measures the untrimmed text, where
  // creating would accept it. Variant names are matched with their case.
  const Case cases[] = {
      {json::parse(R"({"title":"a"})"), "missing field `expectedContentRevision`"},
      {json::parse(R"({"expectedContentRevision":0})"),
       "Revisão de concorrência inválida (0): deve ser um número inteiro maior ou igual a 1."},
      {json::parse(R"({"expectedContentRevision":-4})"),
       "Revisão de concorrência inválida (-4): deve ser um número inteiro maior ou igual a 1."},
      {json::parse(R"({"expectedContentRevision":1.5})"), "invalid type: floating point `1.5`, expected i64"},
      {json::parse(R"({"expectedContentRevision":"2"})"), "invalid type: string \"2\", expected i64"},
      {json::parse(R"({"expectedContentRevision":1,"noteId":"x"})"),
       "unknown field `noteId`, expected one of `expectedContentRevision`, `title`, `blocks`, `properties`, "
       "`tags`, `checkpointIntent`"},
      {json::parse(R"({"expectedContentRevision":1,"title":"   "})"),
       "[VALIDATION_ERROR] Título da nota não pode ser vazio ou conter apenas espaços."},
      {json::Value{{"expectedContentRevision", 1}, {"title", spaces_around(253)}},
       "[VALIDATION_ERROR] Título da nota excede o limite máximo de 255 caracteres."},
      {json::parse(R"({"expectedContentRevision":1,"checkpointIntent":"ManualSave"})"),
       "unknown variant `ManualSave`, expected `manualSave` or `noteSwitch`"},
      {json::parse(R"({"expectedContentRevision":1,"tags":[" "]})"),
       "[VALIDATION_ERROR] Nome da tag não pode ser vazio ou conter apenas espaços."},
      {json::parse(R"({"expectedContentRevision":1,"blocks":[{"type":"paragraph"}]})"), "missing field `id`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error([&] { read_save_note_payload(c.input); }), c.error) << json::write(c.input);
  }
}

TEST(NoteRecords, MutationPayloads) {
  // Unknown fields beside the mutation are ignored, unlike in a save. The appended block may come
  // without an id, which stays absent in the record.
  const auto append = read_mutate_block_payload(json::parse(
      R"({"expectedContentRevision":3,"extra":1,"mutation":{"operation":"append","block":{"type":"divider"}}})"));
  EXPECT_EQ(append.expected_content_revision, 3);
  EXPECT_EQ(append.mutation.op, BlockMutationOp::Append);
  ASSERT_TRUE(append.mutation.block);
  EXPECT_FALSE(append.mutation.block->id);

  // A delete does not read the block it was sent, so even a nonsensical one raises no error, and
  // it is gone when the mutation is written back.
  const auto del = read_block_mutation(json::parse(
      R"({"operation":"delete","targetBlockId":"blk_9","block":{"nonsense":true}})"));
  EXPECT_EQ(del.op, BlockMutationOp::Delete);
  EXPECT_EQ(del.block_id, "blk_9");
  EXPECT_FALSE(del.block);
  EXPECT_EQ(json::write(to_value(del)), R"({"operation":"delete","targetBlockId":"blk_9"})");

  // Writing fills in what the input left out, empty content and empty properties, and puts the
  // keys in sorted order.
  const auto ins = read_block_mutation(json::parse(
      R"({"operation":"insert_before","referenceBlockId":"blk_1","block":{"id":"blk_2","type":"paragraph"}})"));
  EXPECT_EQ(json::write(to_value(ins)),
            R"({"block":{"content":"","id":"blk_2","properties":{},"type":"paragraph"},)"
            R"("operation":"insert_before","referenceBlockId":"blk_1"})");

  struct Case {
    const char* input;
    std::string error;
  };
  // Several inputs have more than one gap, and the message shows which is looked at first: the
  // revision before the mutation, and the reference id before the block. An id of null is refused,
  // although leaving the id out is allowed.
  const Case cases[] = {
      {R"({"mutation":{"operation":"append","block":{"type":"divider"}}})", "missing field `expectedContentRevision`"},
      {R"({})", "missing field `expectedContentRevision`"},
      {R"({"expectedContentRevision":1})", "missing field `mutation`"},
      {R"({"expectedContentRevision":1,"mutation":[]})",
       "invalid type: sequence, expected internally tagged enum BlockMutationDto"},
      {R"({"expectedContentRevision":1,"mutation":{"block":{"type":"divider"}}})", "missing field `operation`"},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"move"}})",
       "unknown variant `move`, expected one of `insert_after`, `insert_before`, `replace`, `delete`, `append`"},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"insert_after"}})", "missing field `referenceBlockId`"},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"replace","targetBlockId":"blk_1"}})",
       "missing field `block`"},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"delete","targetBlockId":"bloco"}})",
       "[VALIDATION_ERROR] Block ID 'bloco' inválido: deve iniciar com prefixo 'blk_'."},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"append","block":{"id":null,"type":"divider"}}})",
       "invalid type: null, expected a string"},
      {R"({"expectedContentRevision":1,"mutation":{"operation":"append","block":{"type":"divider","content":7}}})",
       "data did not match any variant of untagged enum BlockContentDto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error([&] { read_mutate_block_payload(json::parse(c.input)); }), c.error) << c.input;
  }
}

TEST(NoteRecords, EnumerationTexts) {
  EXPECT_EQ(to_text(CheckpointIntent::ManualSave), "manualSave");
  EXPECT_EQ(to_text(NoteAuthorType::Agent), "AGENT");
  EXPECT_EQ(author_type_from_text("USER"), NoteAuthorType::User);
  // The match is exact, so lower case gives no value rather than a default.
  EXPECT_FALSE(author_type_from_text("user"));
}

}  // namespace
}  // namespace norvo::db
