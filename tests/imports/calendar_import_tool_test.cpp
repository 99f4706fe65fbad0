// An import and its undo as the built norvo-invoke runs them on a fresh
// data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

json::Value run(const testing::TempDir& dir, const std::string& name, const std::string& args) {
  const ToolRun r = invoke({"--data", dir.path().string(), name, args});
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  return r.status == 0 ? json::parse(r.out) : json::Value();
}

TEST(CalendarImportTool, ImportsReportsRefusalsAndUndoes) {
  testing::TempDir dir;
  const std::string space = run(dir, "db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  const std::string calendar =
      run(dir, "db_get_workspace_calendar",
          R"({"workspaceId":")" + space + R"(","defaultTimezoneId":"America/Sao_Paulo"})")["id"]
          .get<std::string>();
  auto fields = [](const std::string& title) {
    return R"({"title":")" + title +
           R"(","timing":{"isAllDay":true,"timezoneId":"America/Sao_Paulo","startDate":"2026-04-10",)"
           R"("endDate":"2026-04-10"}})";
  };
  const std::string items = std::string("[") +
                            R"({"externalUid":"um@fonte","fields":)" + fields("Sessão zero") + "}," +
                            R"({"externalUid":"  ","fields":)" + fields(" Sem identificador ") + "}," +
                            R"({"externalUid":"um@fonte","fields":)" + fields("Repetida") + "}," +
                            R"({"externalUid":"dois@fonte","fields":)" + fields(" ") + "}," +
                            R"({"externalUid":"tres@fonte","fields":)" + fields("Feira") +
                            R"(,"overrides":[{"originalStart":"2026-04-10","overrideType":"CANCELLED"}]},)" +
                            R"({"externalUid":"quatro@fonte","fields":)" + fields("Oficina") + "}]";
  const json::Value result =
      run(dir, "db_import_calendar_events",
          R"({"workspaceId":")" + space + R"(","calendarId":")" + calendar +
              R"(","payload":{"sourceName":"  Mesa.ics ","items":)" + items + "}}");
  ASSERT_TRUE(result.is_object());
  const std::string import_id = result["importId"].get<std::string>();
  EXPECT_EQ(json::write(result),
            R"({"alreadyPresent":1,"importId":")" + import_id +
                R"(","imported":3,"overrides":0,"rejected":[)"
                R"({"reason":"Identificador de origem inválido.","title":"Sem identificador"},)"
                R"({"reason":"O título não pode ficar vazio.","title":""},)"
                R"({"reason":"Ocorrência 2026-04-10: Só ocorrências de uma série têm exceções; edite o evento.",)"
                R"("title":"Feira"}]})");

  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "backups")) {
    if (std::regex_match(e.path().filename().string(),
                         std::regex(R"(norvo_backup_vantes_de_importar_agenda_\d{13}\.db)")))
      ++backups;
  }
  EXPECT_EQ(backups, 1);

  const json::Value listed = run(dir, "db_list_calendar_imports",
                                 R"({"workspaceId":")" + space + R"(","calendarId":")" + calendar + R"("})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["sourceName"], "Mesa.ics");
  EXPECT_EQ(listed[0]["importedCount"], 3);

  auto conn = testing::open_read_only(dir.path() / "norvo.db");
  auto last_sequence = [&] {
    db::Statement st(conn.get(), "SELECT MAX(local_sequence) FROM sync_outbox");
    st.step();
    return st.int64(0);
  };
  const std::int64_t before = last_sequence();
  const json::Value removed =
      run(dir, "db_remove_calendar_import", R"({"workspaceId":")" + space + R"(","importId":")" + import_id + R"("})");
  EXPECT_EQ(removed, 3);
  db::Statement st(conn.get(),
                   "SELECT entity_type || ' ' || operation FROM sync_outbox WHERE local_sequence > ?1 "
                   "ORDER BY local_sequence");
  st.bind(1, before);
  EXPECT_EQ(db::collect_text_rows(st), std::vector<std::string>(3, "EVENT UPDATE"));
}

}  // namespace
}  // namespace norvo::test
