// The computers and the deletion as a user runs them: one-shot norvo-invoke
// calls on two data folders against a running norvo-server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "store/mod.h"

#ifdef NORVO_INVOKE_PATH

namespace norvo::account::test {
namespace {

namespace fs = std::filesystem;
using norvo::test::invoke;
using norvo::test::ToolRun;

// Plays two computers as two data folders, with each command run as its own norvo-invoke process
// against one server. Between steps, only what a folder or the server keeps carries over. `run`
// puts the folder in front of the commands, `last` reads the final answer of a run, and `marks`
// works on a folder's database between runs, planting a row that a wipe must remove and counting
// it later. The account is registered from one folder before another can log in to it.
class AccountDevicesThroughInvoke : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() {
    std::map<std::string, std::string> e;
    for (const auto& [k, v] : server.env()) e[k] = v;
    return e;
  }
  ToolRun run(const fs::path& folder, std::vector<std::string> args) {
    // `args` is the function's own copy, so putting the option in front leaves the caller's list
    // as it was.
    args.insert(args.begin(), {"--data", folder.string()});
    return invoke(args, env());
  }
  // The last answer of a run, read.
  static json::Value last(const ToolRun& r) {
    // For "null\n{}\n", `end` is 6, the closing brace, and `start` is 4, the line break before the
    // last answer. With a single answer there is no such break and reading starts at 0.
    const auto end = r.out.find_last_not_of('\n');
    const auto start = r.out.rfind('\n', end);
    // The count may reach past the answer; `substr` stops at the end of the text, and a line break
    // left behind the JSON is plain whitespace to the parser.
    return json::parse(r.out.substr(start == std::string::npos ? 0 : start + 1, end + 1));
  }
  // Runs one statement on a folder's database; answers the first column.
  static std::int64_t marks(const fs::path& folder, const std::string& sql) {
    // The connection lives only for this call, so it is closed before the next run opens the same
    // database.
    db::Connection conn = db::open_database(folder / "norvo.db");
    db::Statement st(conn.get(), sql);
    // An INSERT runs in this single step, yields no row and so answers 0; a COUNT(*) yields one
    // row with its number.
    return st.step() ? st.int64(0) : 0;
  }
  const std::string kRegister =
      R"({"input":{"username":"ana","email":"ana@example.com","phone":"11987654321","password":"segredo123","displayName":"Ana"}})";

  norvo::test::NorvoServer server;
  norvo::testing::TempDir dirs;
};

TEST_F(AccountDevicesThroughInvoke, AWipeOrderFromOneFolderSignsTheOtherOut) {
  const fs::path a = dirs.path() / "a", b = dirs.path() / "b";
  ASSERT_EQ(run(a, {"account_register", kRegister}).status, 0);
  ASSERT_EQ(run(b, {"account_login", R"({"login":"ana","password":"segredo123"})"}).status, 0);
  const ToolRun listed = run(a, {"account_devices"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json::Value devices = last(listed);
  ASSERT_EQ(devices.size(), 2u);
  // Pins the order the rest relies on: the asking computer comes first, so entry 1 is the other
  // folder.
  EXPECT_EQ(devices[0]["current"], true);
  EXPECT_EQ(devices[1]["current"], false);
  const ToolRun done = run(a, {"account_disconnect_device",
                               json::write(json::Value{{"deviceId", devices[1]["deviceId"]}, {"wipe", true}})});
  ASSERT_EQ(done.status, 0) << done.err;
  const ToolRun status = run(b, {"account_status"});
  // Finding out that it was signed out is an ordinary answer for the other computer, so its run
  // still ends with 0.
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(last(status)["signedIn"], false);
  EXPECT_EQ(norvo::test::slurp(b / "sessao-conta.json").find("Norvo"), std::string::npos);
}

// The run that hears the wipe order is killed before any sync pass: the
// next start on that folder still erases everything.
TEST_F(AccountDevicesThroughInvoke, AWipeOrderHeardByAKilledRunIsCarriedOutAtTheNextStart) {
  const fs::path a = dirs.path() / "a", b = dirs.path() / "b";
  ASSERT_EQ(run(a, {"account_register", kRegister}).status, 0);
  ASSERT_EQ(run(b, {"account_login", R"({"login":"ana","password":"segredo123"})"}).status, 0);
  // Something only the wipe should remove: whether this row is still there tells if the folder was
  // erased.
  marks(b, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', '1', 'x')");
  const json::Value devices = last(run(a, {"account_devices"}));
  ASSERT_EQ(devices.size(), 2u);
  ASSERT_EQ(run(a, {"account_disconnect_device", json::write(json::Value{{"deviceId", devices[1]["deviceId"]}, {"wipe", true}})})
                .status,
            0);

  // b hears the order (its renewal is refused), then waits on a sign-in
  // the server holds, and dies there.
  server.fault_stall("/v1/auth/login", 120);
  // The login during the setup has already been counted, so the wait below compares with this
  // number and not with zero.
  const std::int64_t sign_ins = server.requests("/v1/auth/login");
  // Two commands in one process, run in order: the status call hears the order, then the login
  // keeps the process alive for the kill.
  norvo::test::ToolProcess heard = norvo::test::start_invoke(
      {"--data", b.string(), "account_status", "account_login", R"({"login":"ana","password":"segredo123"})"}, env());
  // Waits at most 600 times 50 ms, about 30 seconds. Once the login request arrives, the status
  // command before it is done.
  for (int i = 0; i < 600 && server.requests("/v1/auth/login") == sign_ins; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Tells a request that arrived from a wait that ran out, before the process is killed.
  ASSERT_EQ(server.requests("/v1/auth/login"), sign_ins + 1);
  ::kill(heard.pid, SIGKILL);
  const ToolRun killed = norvo::test::finish(heard);
  EXPECT_NE(killed.out.find(R"("signedIn":false)"), std::string::npos) << killed.out << killed.err;
  // The killed run must have erased nothing yet; otherwise the count of 0 after the next start
  // would not show that this start did it.
  EXPECT_EQ(marks(b, "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'"), 1);

  const ToolRun next = run(b, {"account_status"});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(last(next)["signedIn"], false);
  EXPECT_EQ(marks(b, "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'"), 0);
  EXPECT_NE(norvo::test::slurp(b / "logs" / "norvo.log")
                .find("[Norvo Computadores] Desconectado por outro computador: tudo daqui foi apagado."),
            std::string::npos);
  // Carried out once: a later start erases nothing more.
  EXPECT_FALSE(fs::exists(b / "desconexao-pendente"));
  // Plants the row again in the erased folder; it has to survive the following start.
  marks(b, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', '1', 'x')");
  ASSERT_EQ(run(b, {"account_status"}).status, 0);
  EXPECT_EQ(marks(b, "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'"), 1);
}

TEST_F(AccountDevicesThroughInvoke, DeletingWithWipeLeavesAFreshDatabaseAndNoBackups) {
  const fs::path c = dirs.path() / "c";
  ASSERT_EQ(run(c, {"account_register", kRegister}).status, 0);
  marks(c, "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', '1', 'x')");
  fs::create_directories(c / "backups" / "guardados");
  // A loose file next to a subfolder: the deletion has to remove the file and leave the folder
  // standing.
  std::ofstream(c / "backups" / "norvo-antigo.db") << "copia";
  // Makes sure the row really was there, so that the 0 at the end means it was erased.
  ASSERT_EQ(marks(c, "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'"), 1);
  const ToolRun check = run(c, {"account_deletion_check"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "{\"needsPassword\":true,\"blockedWorkspaces\":[]}\n");
  // A wrong password ends the run with 1 and leaves the account in place, since the next call can
  // still delete it.
  const ToolRun wrong = run(c, {"sync_delete_account", R"({"confirm":"ana","password":"errada","wipe":true})"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("Senha incorreta."), std::string::npos);
  // The confirmation may carry a leading @ and other capitals: "@Ana" is accepted for the username
  // "ana".
  const ToolRun gone = run(c, {"sync_delete_account", R"({"confirm":"@Ana","password":"segredo123","wipe":true})"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  for (const auto& e : fs::directory_iterator(c / "backups")) EXPECT_FALSE(e.is_regular_file()) << e.path();
  EXPECT_TRUE(fs::is_directory(c / "backups" / "guardados"));
  EXPECT_NE(norvo::test::slurp(c / "logs" / "norvo.log").find("[Norvo Conta] Conta apagada; tudo deste computador também."),
            std::string::npos);
  EXPECT_EQ(marks(c, "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'"), 0);
  EXPECT_EQ(last(run(c, {"account_status"}))["signedIn"], false);
}

}  // namespace
}  // namespace norvo::account::test

#endif
