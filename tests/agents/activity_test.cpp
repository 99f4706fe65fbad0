#include "agents/activity.h"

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
  for (int i = 0; i < 301; ++i) append("t" + std::to_string(i));
  const auto entries = log();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().tool, "t300");
  EXPECT_EQ(entries.back().tool, "t1");
  EXPECT_EQ(entries.front().at, "2026-03-01T10:00:00.000Z");
  const std::string stored = setting("agents_activity").value();
  EXPECT_EQ(stored.rfind(R"([{"at":"2026-03-01T10:00:00.000Z","keyId":"k","keyName":"Chave","tool":"t300","title":"T","space":null,"detail":null,"ok":true,"error":null},)", 0), 0u);
  db->with_conn([](sqlite3* c) { agents::clear_agent_activity(c); });
  EXPECT_EQ(setting("agents_activity"), std::nullopt);
}

TEST_F(AgentActivity, UnreadableOrPartialRowsRead) {
  for (const char* stored : {"{}", "nope", R"([{"at":"x"}])"}) {
    sql(std::string("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('agents_activity', '") + stored +
        "', 'x') ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json");
    EXPECT_TRUE(log().empty()) << stored;
  }
  sql(R"(UPDATE app_settings SET value_json = '[{"at":"a","keyId":"k","keyName":"n","tool":"t","title":"T","ok":false}]' WHERE key = 'agents_activity')");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].error, std::nullopt);
  append("novo");
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(AgentActivity, ClipsTitles) {
  const std::string eighty(80, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Sessão 1 \n", "Sessão 1"},
      {eighty, eighty},
      {std::string(100, 'b'), std::string(79, 'b') + "…"},
      {std::string(81, 'c'), std::string(79, 'c') + "…"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agents::clip_activity_title(in), out) << in;
  std::string accented;
  for (int i = 0; i < 90; ++i) accented += "ã";
  EXPECT_EQ(scalar_count(agents::clip_activity_title(accented)), 80u);
}

TEST_F(AgentActivity, TheDetailNamesTheItem) {
  const auto note = db->with_conn([&](sqlite3* c) {
    return db::create_note_in_default_notebook(c, ids.workspace_id, db::read_create_note_payload(json::parse(R"({"title":"Diário da campanha"})")), clock);
  });
  const std::string unknown = new_uuid_v4().to_string();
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

}  // namespace
}  // namespace norvo::test
