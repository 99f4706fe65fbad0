// Subscriptions as the built norvo-invoke runs them. The whole program runs
// on a private session bus that starts no service (see the test's CMake
// rule), so the tool meets a desktop without a Secret Service and never the
// user's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::test {
namespace {

// Each call runs the tool anew on the same data folder, so one command sees the work of another
// only through the files there. The tests read the database and the log in that folder directly.
class SubscriptionTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the first command, because without the private bus the tool could reach the
    // user's own keyring. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run on a private session bus";
    // The order is fixed: the first command answers with the workspace id that the calendar
    // command needs.
    space = run("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
    calendar = run("db_get_workspace_calendar",
                   R"({"workspaceId":")" + space + R"(","defaultTimezoneId":"America/Sao_Paulo"})")["id"]
                   .get<std::string>();
  }
  // For commands that must succeed: status 0 and JSON on standard output. On another status the
  // error output is reported and a null value is returned, so nothing unparsable is read.
  json::Value run(const std::string& name, const std::string& args) {
    const ToolRun r = invoke({"--data", dir.path().string(), name, args});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }
  // The counterpart for refused commands, which exit with status 1 and put their error as JSON on
  // standard error.
  json::Value refusal(const std::string& name, const std::string& args) {
    const ToolRun r = invoke({"--data", dir.path().string(), name, args});
    EXPECT_EQ(r.status, 1) << name << ": " << r.out;
    return r.status == 1 ? json::parse(r.err) : json::Value();
  }
  // Opens the database anew for each query, so it sees what the last command committed. The query
  // has to yield a row, as a COUNT does.
  std::int64_t scalar(const std::string& query) {
    auto conn = testing::open_read_only(dir.path() / "norvo.db");
    db::Statement st(conn.get(), query);
    st.step();
    return st.int64(0);
  }
  std::string log() const { return slurp(dir.path() / "logs" / "norvo.log"); }

  testing::TempDir dir;
  std::string space, calendar;
};

TEST_F(SubscriptionTool, WithoutASecretServiceNothingIsSubscribed) {
  // The path holds a distinctive word, so that a search of the log shows whether the link was
  // written there.
  const json::Value e = refusal(
      "calendar_subscribe", R"({"workspaceId":")" + space + R"(","calendarId":")" + calendar +
                                R"(","url":"webcal://agenda.exemplo.com/segredo-do-clube.ics","name":"Clube","color":null})");
  EXPECT_EQ(json::write(e),
            R"({"code":"STORAGE_ERROR","message":"O cofre de senhas do sistema não guardou o link da agenda."})");
  EXPECT_EQ(run("calendar_subscriptions", "{}"), json::Value::array());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  // The match stops after the colon because the reason that follows comes from the session bus and
  // can differ between systems.
  EXPECT_NE(log().find("[AVISO] [Norvo Agenda] Cofre de senhas do sistema indisponível: "), std::string::npos)
      << log();
  EXPECT_EQ(log().find("segredo-do-clube"), std::string::npos);
}

TEST_F(SubscriptionTool, TheSameItemsTwiceWriteNothing) {
  // A subscription row as subscribing leaves it (its link would be in the
  // keyring, which this session has not).
  const std::string id = "6f1c1c55-2f0e-4a43-9a43-8c7f6bb4a001";
  {
    // The inner block ends this connection's life before the tool opens the same database again.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "norvo.db").c_str(), &raw), SQLITE_OK);
    db::Connection conn(raw);
    // The user is taken from active_session, since a subscription is only found for the user it
    // belongs to.
    db::exec(conn.get(), "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, "
                         "created_at) SELECT '" + id + "', user_id, '" + space + "', '" + calendar +
                             "', 'Clube', '2026-01-01T00:00:00.000Z' FROM active_session");
  }
  // Builds the JSON list of items by hand. The text starts as "[", one character long, so the
  // comma is added from the second item on.
  auto items = [](std::initializer_list<const char*> uids) {
    std::string out = "[";
    for (const char* uid : uids) {
      if (out.size() > 1) out += ",";
      out += R"({"externalUid":")" + std::string(uid) + R"(","fields":{"title":"Sessão )" + uid +
             R"(","timing":{"isAllDay":true,"timezoneId":"America/Sao_Paulo","startDate":"2026-04-10",)"
             R"("endDate":"2026-04-10"}}})";
    }
    return out + "]";
  };
  const std::string apply_all = R"({"id":")" + id + R"(","items":)" + items({"a", "b", "c"}) + "}";
  EXPECT_EQ(json::write(run("db_apply_subscription", apply_all)),
            R"({"added":3,"rejected":[],"removed":0,"unchanged":0,"updated":0})");
  // Kept to show that the repeated call below adds no record, rather than relying on its counts
  // alone.
  const std::int64_t outbox = scalar("SELECT COUNT(*) FROM sync_outbox");
  EXPECT_EQ(json::write(run("db_apply_subscription", apply_all)),
            R"({"added":0,"rejected":[],"removed":0,"unchanged":3,"updated":0})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), outbox);

  // "b" is missing from the list, which makes it one removed and two unchanged.
  EXPECT_EQ(json::write(run("db_apply_subscription", R"({"id":")" + id + R"(","items":)" + items({"a", "c"}) + "}")),
            R"({"added":0,"rejected":[],"removed":1,"unchanged":2,"updated":0})");
  // Exactly one record carries the trashing, so the unchanged items "a" and "c" were not sent
  // along with "b".
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox WHERE operation = 'UPDATE' AND entity_type = 'EVENT' AND "
                   "payload_json LIKE '%\"isTrashed\":true%'"),
            1);
  EXPECT_EQ(scalar("SELECT is_trashed FROM events WHERE external_uid = 'b'"), 1);

  // Checked just now: not due; the listing shows its live events.
  EXPECT_EQ(run("calendar_subscriptions_due", "{}"), json::Value::array());
  const json::Value listed = run("calendar_subscriptions", "{}");
  ASSERT_EQ(listed.size(), 1u);
  // Three events exist, but "b" is in the trash and is not counted.
  EXPECT_EQ(listed[0]["eventCount"], 2);
  EXPECT_EQ(run("calendar_subscription_failed", R"({"id":")" + id + R"(","message":"Texto ilegível."})"), nullptr);
  // The colour comes back in the lower-case form in which it is stored.
  EXPECT_EQ(run("calendar_update_subscription", R"({"id":")" + id + R"(","name":"Clube novo","color":"#AABBCC"})")
                ["color"],
            "#aabbcc");
  // The keyring entry cannot be let go here; that is only logged.
  EXPECT_EQ(run("calendar_unsubscribe", R"({"id":")" + id + R"(","removeEvents":true})"), 2);
  // Unsubscribing succeeded and answered 2, for "a" and "c", since "b" was in the trash already.
  // The missing keyring shows up only in this log line.
  EXPECT_NE(log().find("[AVISO] [Norvo Agenda] Link não apagado do cofre: "), std::string::npos) << log();
  EXPECT_EQ(run("calendar_subscriptions", "{}"), json::Value::array());
}

}  // namespace
}  // namespace norvo::test
