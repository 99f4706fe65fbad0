// The pass's shared checks against the real norvo-server: after a remote
// check, at most once a minute, the account's organizations are fetched
// again at most every ten minutes and kept; a failure is only logged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "store/rows.h"
#include "sync/sync_loop.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

using std::chrono::seconds;

// Drives whole sync passes for one signed-up computer against a test server and watches three
// things: how many organization requests arrive, which list is kept in the settings, and what the
// log says. The same timers go into every pass of a test, so each pass depends on the ones before
// it. Time is simulated by moving the recorded check times back between passes, so no test has to
// wait.
class SharedChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ana.sign_up("ana");
    log_path = ana.tdb.dir() / "norvo-pass.log";
    // The call returns something false on success. TearDown closes the log file again, so it
    // doesn't stay installed after the test.
    ASSERT_FALSE(install_log_file(log_path));
  }
  void TearDown() override { close_log_file(); }

  void pass(bool remote) {
    if (remote) ana.engine->kick();
    run_sync_pass(*ana.engine, &ana.db(), ana.emit, timers);
  }
  std::int64_t fetches() const { return server.requests("/v1/sync/organizations"); }
  std::optional<std::string> kept() {
    return ana.conn([](sqlite3* c) -> std::optional<std::string> {
      // No row gives nullopt, which keeps "never stored" apart from a stored empty list, "[]".
      db::Statement st(c, "SELECT value_json FROM app_settings WHERE key = 'account.organizations'");
      if (!st.step()) return std::nullopt;
      return st.text(0);
    });
  }
  // As if the last shared check (and, when asked, the last organizations
  // fetch) had been that long ago.
  void age(seconds shared, std::optional<seconds> organizations = std::nullopt) {
    // A time that isn't set yet is left alone, so ageing has an effect only after a pass has
    // recorded one.
    if (timers.last_shared_check) *timers.last_shared_check -= shared;
    if (organizations && sync::engine_state(*ana.engine).last_organizations_check) *sync::engine_state(*ana.engine).last_organizations_check -= *organizations;
  }
  std::string log_text() const {
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  norvo::test::NorvoServer server;
  // Must stay below server: members are built in declaration order and this one is constructed
  // from it.
  Computer ana{server};
  PassTimers timers;
  std::filesystem::path log_path;
};

TEST_F(SharedChecks, OrganizationsAreFetchedOnTheFirstPassThenAtMostEveryTenMinutes) {
  pass(true);
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(kept(), "[]");
  // Created after the first fetch, so the kept list can name Guilda only once a second fetch has
  // happened.
  ASSERT_EQ(server.admin({"organizacao", "Guilda", "--recurso", "registro-de-sessoes", "--membro", "ana"}).exit_code, 0);

  struct Step {
    const char* name;
    bool remote;
    seconds shared_age;
    std::optional<seconds> organizations_age;
    std::int64_t fetches_after;
  };
  // The steps run in order on the same timers. 61 seconds passes the one-minute limit and 601 the
  // ten-minute one. The third step is old enough on both counts but has no remote check, so the
  // count stays at 1; the fourth adds the remote check and it becomes 2.
  for (const Step& s : std::vector<Step>{
           {"a remote check within the minute", true, seconds(0), std::nullopt, 1},
           {"a minute later, within ten minutes of the fetch", true, seconds(61), std::nullopt, 1},
           {"ten minutes later without a remote check", false, seconds(61), seconds(601), 1},
           {"ten minutes later with a remote check", true, seconds(61), seconds(601), 2},
       }) {
    SCOPED_TRACE(s.name);
    age(s.shared_age, s.organizations_age);
    pass(s.remote);
    EXPECT_EQ(fetches(), s.fetches_after);
  }
  EXPECT_NE(kept()->find(R"("name":"Guilda","features":["registro-de-sessoes"],"role":"MEMBRO")"), std::string::npos);
}

TEST_F(SharedChecks, ARefusedFetchIsLoggedAndKeepsTheList) {
  pass(true);
  server.fault_status("/v1/sync/organizations", 503,
                      json::parse(R"({"error":{"code":"INTERNAL","message":"Fora do ar."}})"));
  // Both times must pass their limits, or the second pass would not ask and the 503 would never be
  // met.
  age(seconds(61), seconds(601));
  pass(true);
  EXPECT_NE(log_text().find("[AVISO] [Norvo Organizações] Não conferidas agora: Fora do ar."), std::string::npos);
  EXPECT_EQ(kept(), "[]");
}

TEST_F(SharedChecks, WithoutAStoredSessionNothingIsAsked) {
  // The session is cleared before any pass, so nullopt shows that no list was ever written, not
  // even an empty one.
  ana.client->clear_session();
  pass(true);
  EXPECT_EQ(fetches(), 0);
  EXPECT_EQ(kept(), std::nullopt);
}

}  // namespace
}  // namespace norvo::sync::test
