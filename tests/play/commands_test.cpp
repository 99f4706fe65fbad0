// The session record commands as the built norvo-invoke runs them, on a
// space whose calendar a seeded outgoing share gives to an organization
// with the session feature.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

class SessionCommands : public ::testing::Test {
 protected:
  ToolRun run(const std::string& name, const std::string& args) {
    return invoke({"--data", dir.path().string(), name, args});
  }
  json::Value call(const std::string& name, const std::string& args) {
    const ToolRun r = run(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }
  void sql(const std::string& text) {
    db::Connection conn = db::open_database(dir.path() / "norvo.db");
    db::exec(conn.get(), text);
  }
  std::vector<std::string> session_outbox() {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(),
                     "SELECT operation || ' ' || payload_json FROM sync_outbox WHERE entity_type = 'SESSION_RECORD' "
                     "ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }
  testing::TempDir dir;
};

TEST_F(SessionCommands, RecordChangeDeleteAndReportThroughTheTool) {
  const std::string space = call("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
  const std::string ws = R"({"workspaceId":")" + space + R"("})";
  const std::string cal = call("db_get_workspace_calendar", R"({"workspaceId":")" + space +
                                                                R"(","defaultTimezoneId":"America/Sao_Paulo"})")["id"]
                              .get<std::string>();
  const std::string event =
      call("db_create_event", R"({"workspaceId":")" + space + R"(","calendarId":")" + cal +
                                  R"(","fields":{"title":"Mesa","rrule":"FREQ=WEEKLY","timing":{"isAllDay":true,)"
                                  R"("timezoneId":"America/Sao_Paulo","startDate":"2026-03-05","endDate":"2026-03-05"}}})")
          ["id"]
              .get<std::string>();
  auto record = [&](const std::string& day, const std::string& notes) {
    return R"({"workspaceId":")" + space + R"(","eventId":")" + event + R"(","payload":{"originalStart":")" + day +
           R"(","outcome":"HELD","sessionDate":")" + day + R"(","absences":[{"name":"Ana"}],"notes":")" + notes +
           R"("}})";
  };

  EXPECT_EQ(call("db_can_record_sessions", ws), false);
  const ToolRun refused = run("db_set_session_record", record("2026-03-05", ""));
  EXPECT_NE(refused.err.find("O registro das sessões vale nos espaços cujo calendário vai para a organização (com o "
                             "código dela)."),
            std::string::npos);
  std::string unknown = record("2026-03-05", "");
  unknown.replace(unknown.find("\"HELD\""), 6, "\"TALVEZ\"");
  EXPECT_NE(run("db_set_session_record", unknown).err.find("Escolha se a sessão foi realizada: Sim ou Não."),
            std::string::npos);

  sql("INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at, "
      "organization_features) VALUES ('s1', '" + space + "', 'org', 'PENDING', 'x', 'x', '[\"registro-de-sessoes\"]')");
  EXPECT_EQ(call("db_can_record_sessions", ws), true);
  const json::Value first = call("db_set_session_record", record("2026-03-05", ""));
  EXPECT_EQ(first["syncRevision"], 1);
  EXPECT_EQ(call("db_set_session_record", record("2026-03-05", "")), first);
  EXPECT_EQ(call("db_set_session_record", record("2026-03-05", "outra"))["syncRevision"], 2);
  call("db_set_session_record", record("2026-03-12", ""));
  call("db_set_session_record", record("2026-03-19", ""));

  const json::Value report = call("db_session_report", R"({"workspaceId":")" + space +
                                                           R"(","from":"2026-03-19","to":"2026-03-19"})");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["streaks"], json::parse("[3]"));
  EXPECT_EQ(call("db_has_session_records", ws), true);
  EXPECT_EQ(json::write(call("db_session_features", ws)), R"({"canRecord":true,"report":true})");

  EXPECT_EQ(call("db_delete_session_record", R"({"workspaceId":")" + space + R"(","eventId":")" + event +
                                                 R"(","originalStart":"2026-03-05"})"),
            nullptr);
  const auto rows = session_outbox();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].rfind("CREATE ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("UPDATE ", 0), 0u);
  EXPECT_EQ(rows[4], R"(DELETE {"eventId":")" + event + R"(","originalStart":"2026-03-05"})");
}

}  // namespace
}  // namespace norvo::test
