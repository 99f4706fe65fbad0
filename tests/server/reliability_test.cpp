/*
 * Runs one server on one folder through three rounds of load, kill, inspection and restart. Client
 * threads put a name into a shared set once its sign-up is answered; the main thread uses that set
 * to time the kill and as the list of accounts the database must hold. The set is not cleared
 * between rounds, so later rounds check earlier accounts again. The database file is opened
 * directly only between the kill and the restart.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/store/database.h"

namespace norvo::test {
namespace {

using json::Value;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "norvo-servidor-morte-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// SIGKILL while eight clients sign up and renew: the database stays whole,
// every account keeps the device it was made with, every answered sign-up
// is there, and the server starts again on the folder and serves.
TEST(NorvoServerReliability, KilledAmidSignUpsAndRefreshesItComesBackWhole) {
  TempDir dir;
  NorvoServer server(NorvoServer::Options{dir.path, {}, true});
  std::set<std::string> answered;
  std::mutex mu;
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> go{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      // c is copied because the loop changes it while the threads run; the rest can be shared
      // since every thread is joined before the round ends.
      clients.emplace_back([&, c] {
        for (int n = 0; go; ++n) {
          // Round, client and counter make each name unique across the whole test, such as r1c3n0,
          // so no sign-up clashes with one kept from an earlier round.
          const auto name = "r" + std::to_string(round) + "c" + std::to_string(c) + "n" + std::to_string(n);
          auto a = server.call("POST", "/auth/register",
                               json::write(Value{{"username", name}, {"email", name + "@example.com"},
                                                 {"phone", "11987654321"}, {"password", "segredo123"},
                                                 {"displayName", ""}, {"deviceName", "PC"}}));
          if (a.status != 200) return;
          {
            std::lock_guard lock(mu);
            answered.insert(name);
          }
          auto refresh = a.body["refreshToken"].get<std::string>();
          for (int i = 0; i < 3 && go; ++i) {
            auto r = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", refresh}}));
            if (r.status != 200) return;
            refresh = r.body["refreshToken"].get<std::string>();
          }
        }
      });
    }
    // The kill must land amid the work, not before the first answer: a busy
    // machine can take longer than the pause for one password hash.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard lock(mu);
        // The set keeps growing, so the bar rises with the round: 1 name in the first, 9 in the
        // second, 17 in the third.
        if (answered.size() > static_cast<size_t>(round) * 8) break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The pause grows from 300 to 500 ms, so the kills fall at different points of the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 100 * round));
    // The kill comes before go is cleared, while the clients are still sending.
    server.kill_now();
    go = false;
    for (auto& t : clients) t.join();

    {
      server::Database db(dir.path / "servidor.db");
      EXPECT_TRUE(db.integrity_ok());
      auto orphans = db.prepare(
          "SELECT count(*) FROM accounts a WHERE NOT EXISTS (SELECT 1 FROM devices d WHERE d.account_id = a.id)");
      ASSERT_TRUE(orphans.step());
      EXPECT_EQ(orphans.integer(0), 0);
      std::lock_guard lock(mu);
      for (const auto& name : answered) {
        auto st = db.prepare("SELECT 1 FROM accounts WHERE username = ?1");
        st.bind(1, name);
        EXPECT_TRUE(st.step()) << name;
      }
    }
    server.restart();
    ASSERT_FALSE(answered.empty());
    // The set is sorted, so this is its smallest name, one from round 0 whenever that round had an
    // answer; by the last round it has outlived three kills.
    EXPECT_EQ(server.call("POST", "/auth/login",
                          json::write(Value{{"login", *answered.begin()}, {"password", "segredo123"},
                                            {"deviceName", "PC"}}))
                  .status,
              200);
  }
  EXPECT_FALSE(answered.empty());
}

}  // namespace
}  // namespace norvo::test
