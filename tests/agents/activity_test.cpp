/*
 * Exercises the log of what agents did, which is kept as one JSON list in a single settings row,
 * newest entry first. The tests write it by direct appends, by real tool calls through the
 * JSON-RPC dispatcher, or by raw SQL, and then look at both the entries read back and the stored
 * text. Clipping is the common thread: titles and spaces are limited by characters and errors by
 * bytes, when reading as well as when appending. That keeps the row small whatever an agent sends.
 */
#include "agents/activity.h"

#include "agents/mcp.h"

#include "agent_fixture.h"
#include "core/ids.h"
#include "core/text.h"
#include "notes/note_records.h"
#include "notes/notes.h"

namespace norvo::test {
namespace {

using json::Value;

class AgentActivity : public AgentDb {
 protected:
  std::vector<agents::ActivityEntry> log() {
    return db->with_conn([](sqlite3* c) { return agents::load_agent_activity(c); });
  }
  // Fills in just what an entry needs and leaves the time out, because the append stamps it from
  // the fixture's clock.
  void append(std::string tool) {
    agents::ActivityEntry e;
    e.key_id = "k";
    e.key_name = "Chave";
    e.tool = std::move(tool);
    e.title = "T";
    e.ok = true;
    db->with_conn([&](sqlite3* c) { agents::append_agent_activity(c, e, clock); });
  }
  std::optional<std::string> detail(std::string_view args) {
    return db->with_conn([&](sqlite3* c) { return agents::activity_detail_from_arguments(c, json::parse(args)); });
  }
};

TEST_F(AgentActivity, KeepsTheNewest300) {
  // Numbered t0 to t300, one more than the log holds, so t0 is the one that drops out.
  for (int i = 0; i < 301; ++i) append("t" + std::to_string(i));
  const auto entries = log();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().tool, "t300");
  EXPECT_EQ(entries.back().tool, "t1");
  EXPECT_EQ(entries.front().at, "2026-03-01T10:00:00.000Z");
  const std::string stored = setting("agents_activity").value();
  // rfind from position 0 checks the start of the text. It fixes the order of the fields and shows
  // that missing values are written as null, not left out.
  EXPECT_EQ(stored.rfind(R"([{"at":"2026-03-01T10:00:00.000Z","keyId":"k","keyName":"Chave","tool":"t300","title":"T","space":null,"detail":null,"ok":true,"error":null},)", 0), 0u);
  db->with_conn([](sqlite3* c) { agents::clear_agent_activity(c); });
  // Clearing removes the row itself instead of storing an empty list.
  EXPECT_EQ(setting("agents_activity"), std::nullopt);
}

TEST_F(AgentActivity, UnreadableOrPartialRowsRead) {
  // An object instead of a list, text that is not JSON, and an entry lacking required fields. Each
  // reads as an empty log and throws nothing.
  for (const char* stored : {"{}", "nope", R"([{"at":"x"}])"}) {
    sql(std::string("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('agents_activity', '") + stored +
        "', 'x') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json");
    EXPECT_TRUE(log().empty()) << stored;
  }
  // Space, detail and error may be missing altogether, and the entry still reads.
  sql(R"(UPDATE app_settings SET value_json = '[{"at":"a","keyId":"k","keyName":"n","tool":"t","title":"T","ok":false}]' WHERE key = 'agents_activity')");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].error, std::nullopt);
  append("novo");
  // Appending keeps the older readable entry instead of starting the list over.
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(AgentActivity, ClipsTitles) {
  const std::string eighty(80, 'a');
  // Blanks at the ends go first. Eighty characters stay whole, while 81 become 79 plus the
  // ellipsis, which makes 80 again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Sessão 1 \n", "Sessão 1"},
      {eighty, eighty},
      {std::string(100, 'b'), std::string(79, 'b') + "…"},
      {std::string(81, 'c'), std::string(79, 'c') + "…"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agents::clip_activity_title(in), out) << in;
  std::string accented;
  for (int i = 0; i < 90; ++i) accented += "ã";
  // Ninety accented letters take 180 bytes; the result has 80 characters, so the limit does not
  // count bytes.
  EXPECT_EQ(scalar_count(agents::clip_activity_title(accented)), 80u);
}

TEST_F(AgentActivity, TheDetailNamesTheItem) {
  const auto note = db->with_conn([&](sqlite3* c) {
    return db::create_note_in_default_notebook(c, ids.workspace_id, db::read_create_note_payload(json::parse(R"({"title":"Diário da campanha"})")), clock);
  });
  const std::string unknown = new_uuid_v4().to_string();
  // Shows which argument wins. The list of titles comes before a single title, and its non-text
  // items are skipped; with no text in it at all, the name is used. A note's id is turned into its
  // title, while an id that names nothing stands for itself. The space alone gives no detail, and
  // neither do arguments that are not an object.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"titles":["Sessão 1", 2, "Sessão 2"],"title":"x"})", "Sessão 1, Sessão 2"},
      {R"({"titles":[1, 2],"name":"Caderno"})", "Caderno"},
      {R"({"who":"@ana","person":"Bia"})", "@ana"},
      {R"({"title":5,"invite_id":"conv"})", "conv"},
      {R"({"note_id":")" + note.id + R"("})", "Diário da campanha"},
      {R"({"event_id":")" + unknown + R"("})", unknown},
      {R"({"space":"Meu espaço"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(detail(args), want) << args;
  // An id that names nothing yet is named later.
  EXPECT_EQ(db->with_conn([&](sqlite3* c) { return agents::resolve_activity_title(c, note.id); }), "Diário da campanha");
}

// A key of any kind, sending arguments of any size, grows neither an entry
// nor the stored row: the space it names and the refusal that quotes it are
// clipped, and twelve such calls leave a row of a few kilobytes.
TEST_F(AgentActivity, WhatAnAgentSendsIsClippedInTheLog) {
  const std::string huge(4 * 1024 * 1024, 'x');
  agents::AppAgentHost host(tool_host(), "1.2.3");
  // Two keys so that the refusals take different routes: the reader may not create notes, while
  // the writer gets as far as looking for the space.
  const std::string reader = make_key(perms(false, false, false), std::nullopt, "Leitora");
  const std::string writer = make_key(perms(true, false, false), std::nullopt, "Escritora");
  const Value call = {{"id", 1},
                      {"method", "tools/call"},
                      {"params", {{"name", "create_note"}, {"arguments", {{"space", huge}, {"title", "T"}, {"notebook", "C"}}}}}};
  for (int i = 0; i < 6; ++i) {
    for (const std::string* token : {&reader, &writer}) {
      const auto answer = agents::dispatch_jsonrpc_message(call, host, key_of(*token));
      ASSERT_TRUE(answer.has_value());
      // A refused tool call is still an ordinary result, flagged by isError, so it has an entry in
      // the log like any other.
      EXPECT_EQ((*answer)["result"]["isError"], true);
    }
  }
  const auto entries = log();
  // Six rounds with two keys: refused calls are logged as well.
  ASSERT_EQ(entries.size(), 12u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.space, std::string(79, 'x') + "…");
    ASSERT_TRUE(e.error.has_value());
    EXPECT_LE(e.error->size(), agents::kMaxErrorBytes);
    // This refusal quotes the space it could not find, which is how four megabytes could otherwise
    // enter the log through the error text.
    if (e.key_name == "Escritora") {
      EXPECT_EQ(e.error->rfind("Espaço \"xxx", 0), 0u) << *e.error;
    }
  }
  // The writer called last in each round, so its entry is at the front.
  EXPECT_EQ(entries[0].key_name, "Escritora");
  EXPECT_LT(setting("agents_activity").value().size(), 12u * 1024u);
}

TEST_F(AgentActivity, ClipsErrors) {
  const std::string short_text = "Espaço não encontrado: \"Mesa\".";
  EXPECT_EQ(agents::clip_activity_error(short_text), short_text);
  const std::string exact(agents::kMaxErrorBytes, 'e');
  EXPECT_EQ(agents::clip_activity_error(exact), exact);
  // The ellipsis takes three bytes in UTF-8, so the kept text is three bytes shorter than the
  // limit and the whole still fits.
  EXPECT_EQ(agents::clip_activity_error(exact + "e"), std::string(agents::kMaxErrorBytes - 3, 'e') + "…");
  // Cut between characters, never inside one.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "ã";
  const std::string cut = agents::clip_activity_error(accented);
  EXPECT_LE(cut.size(), agents::kMaxErrorBytes);
  EXPECT_TRUE(is_valid_utf8(cut));
  // The input is 400 bytes of two-byte letters. The cut keeps 296 bytes, or 148 whole letters, and
  // the ellipsis brings it to 299.
  EXPECT_EQ(cut, std::string(accented, 0, 296) + "…");
}

// A row grown before the clips existed is read clipped and shrinks at the
// next append.
TEST_F(AgentActivity, AnOversizedStoredLogShrinks) {
  agents::ActivityEntry big;
  big.at = "2026-01-01T00:00:00.000Z";
  big.key_id = "k";
  big.key_name = "Chave";
  big.tool = "create_note";
  big.title = "Criar nota";
  big.space = std::string(100000, 's');
  big.error = std::string(100000, 'e');
  json::Ordered list = json::Ordered::array();
  for (int i = 0; i < 20; ++i) list.push_back(big.to_json());
  // Written by plain SQL, because appending would already clip the entries. Twenty of them with
  // 200,000 bytes of text each make about four megabytes.
  db->with_conn([&](sqlite3* c) {
    db::Statement(c, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('agents_activity', ?1, 'x')")
        .bind(1, json::write(list))
        .run();
  });
  const auto read = log();
  ASSERT_EQ(read.size(), 20u);
  // In bytes: 79 letters plus the three of the ellipsis. The stored row is still large here; the
  // clipping happens while reading.
  EXPECT_EQ(read[0].space->size(), 79u + 3u);
  append("novo");
  EXPECT_EQ(log().size(), 21u);
  // The append writes back the clipped entries it has read, so the old ones shrink together with
  // the new one.
  EXPECT_LT(setting("agents_activity").value().size(), 21u * 1024u);
}

}  // namespace
}  // namespace norvo::test
