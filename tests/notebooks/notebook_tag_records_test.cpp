/*
 * Feeds JSON to the readers of the notebook and tag payloads and checks the records or the errors
 * that come out. Accepted input shows what is cleaned and what is kept as written. Refused input
 * goes through a table that compares whole error texts, so changing a message breaks a test.
 */
#include "notebooks/notebook_tag_records.h"

#include <gtest/gtest.h>

#include "fixtures/block_fixture.h"

#include <functional>

namespace norvo::db {
namespace {

using fixture::decode_error;

TEST(NotebookTagRecords, ReadAndCleanTheirFields) {
  // Outer spaces are trimmed and the unknown field "x" is ignored; the tag readers below refuse
  // unknown fields instead.
  EXPECT_EQ(read_create_notebook_payload(json::parse(R"({"name":"  Campanha  ","x":1})")).name, "Campanha");
  EXPECT_EQ(read_rename_notebook_payload(json::parse(R"({"name":"Sessões"})")).name, "Sessões");
  const auto ids = read_reorder_notebooks_payload(json::parse(
      R"({"orderedNotebookIds":["0F8FAD5B-D9CB-469F-A165-70867728950E","9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"]})"));
  // Upper-case ids are accepted and keep their case, so code comparing them later cannot count on
  // lower case.
  EXPECT_EQ(ids.ordered_notebook_ids.front(), "0F8FAD5B-D9CB-469F-A165-70867728950E");

  // The \n is a JSON escape here, so the name really contains a line break; each inner run of
  // whitespace becomes one space.
  const auto tag = read_create_tag_payload(json::parse(R"({"name":" magia \n negra ","color":null})"));
  EXPECT_EQ(tag.name, "magia negra");
  EXPECT_FALSE(tag.color);

  // The colour of an update has three states: absent keeps it, null removes it, a string sets it.
  // Hence the optional inside an optional, where null fills only the outer one.
  const auto keep = read_update_tag_payload(json::parse("{}"));
  EXPECT_FALSE(keep.name || keep.color);
  const auto remove = read_update_tag_payload(json::parse(R"({"color":null})"));
  ASSERT_TRUE(remove.color);
  EXPECT_FALSE(*remove.color);
  const auto set = read_update_tag_payload(json::parse(R"({"color":"#00ff7a","name":"npc"})"));
  EXPECT_EQ(set.color, std::optional<std::string>("#00ff7a"));
  EXPECT_EQ(set.name, "npc");
}

TEST(NotebookTagRecords, Refusals) {
  struct Case {
    std::function<void(const json::Value&)> read;
    const char* input;
    std::string error;
  };
  // Each wrapper drops the record, so readers with different return types fit one function type.
  auto create_nb = [](const json::Value& v) { read_create_notebook_payload(v); };
  auto reorder = [](const json::Value& v) { read_reorder_notebooks_payload(v); };
  auto create_tag = [](const json::Value& v) { read_create_tag_payload(v); };
  auto update_tag = [](const json::Value& v) { read_update_tag_payload(v); };
  const Case cases[] = {
      {create_nb, R"({"name":"   "})",
       "[VALIDATION_ERROR] Nome do caderno não pode ser vazio ou conter apenas espaços."},
      {create_nb, R"({})", "missing field `name`"},
      {reorder, R"({"orderedNotebookIds":["nope"]})",
       "[VALIDATION_ERROR] Identificador 'nope' inválido: deve ser um UUIDv4 puro RFC 4122."},
      {reorder,
       R"({"orderedNotebookIds":["9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d","9b2f3c4d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"]})",
       "IDs de cadernos duplicados não são permitidos."},
      {create_tag, R"({"name":"npc","extra":1})", "unknown field `extra`, expected `name` or `color`"},
      {create_tag, R"({"name":7})", "invalid type: integer `7`, expected a string"},
      {create_tag, R"({"color":"#ffffff"})", "missing field `name`"},
      {create_tag, R"({"name":"npc","color":"#FFFFFF"})",
       "[VALIDATION_ERROR] Cor da tag deve conter exatamente seis caracteres hexadecimais em minúsculas [0-9a-f]."},
      {update_tag, R"({"name":null})", "invalid type: null, expected a string"},
      {update_tag, R"({"title":"x"})", "unknown field `title`, expected `name` or `color`"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error([&] { c.read(json::parse(c.input)); }), c.error) << c.input;
  // Read from raw text, so the error can give a position: column 18 is the closing quote of the
  // second "name".
  EXPECT_EQ(decode_error([] { json::read_text(R"({"name":"a","name":"b"})", read_create_tag_payload); }),
            "duplicate field `name` at line 1 column 18");
}

}  // namespace
}  // namespace norvo::db
