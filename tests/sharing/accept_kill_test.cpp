// The program killed while the server accepts an invitation: a norvo-invoke
// run of the invitee's folder is killed once its acceptance reached the
// server, which goes on to accept it; the next run cannot accept it again,
// and a sync pass of that folder still brings the space.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../sync/sync_world.h"
#include "notes/note_visibility.h"
#include "sharing/invitations.h"
#include "sync/recovery.h"
#include "sync/server_sharing.h"
#include "sync/space_list.h"

namespace norvo::sharing::test {
namespace {

namespace fs = std::filesystem;
using sync::test::Computer;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run kept open: each call writes a line and waits for its answer
// (a line of standard output) or its failure (a line of standard error).
class InvokeRun {
 public:
  InvokeRun(const fs::path& data, const norvo::test::NorvoServer& server)
      : out_(data.string() + "." + std::to_string(++runs_) + ".out"), err_(data.string() + "." + std::to_string(runs_) + ".err") {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    const auto env = server.env();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      std::string exe = NORVO_INVOKE_PATH, a1 = "--data", a2 = data.string(), a3 = "--stdin";
      char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
      ::execv(exe.c_str(), argv);
      ::_exit(127);
    }
    ::close(in[0]);
    to_ = in[1];
  }
  ~InvokeRun() {
    if (to_ >= 0) ::close(to_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  // Sends a call without waiting for its answer.
  void send(const std::string& name, const json::Value& args) {
    const std::string line = name + " " + json::write(args) + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void kill_now() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Ends standard input and waits for the run to end.
  void close_and_wait() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  struct Reply {
    bool ok = false;
    std::string text;
  };
  Reply call(const std::string& name, const json::Value& args = json::Value::object()) {
    const std::string line = name + " " + json::write(args) + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (int spins = 0; spins < 3000; ++spins) {
      const std::string out = slurp(out_), err = slurp(err_);
      if (lines(out) > oks_) return {true, nth_line(out, oks_++)};
      if (lines(err) > fails_) return {false, nth_line(err, fails_++)};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no answer to " << name;
    return {};
  }
  json::Value ok(const std::string& name, const json::Value& args = json::Value::object()) {
    const Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? json::parse(r.text) : json::Value();
  }
  std::string refused(const std::string& name, const json::Value& args = json::Value::object()) {
    const Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.text;
    return r.text;
  }

 private:
  static std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }
  static std::string nth_line(const std::string& text, std::size_t n) {
    std::stringstream s(text);
    std::string l;
    for (std::size_t i = 0; i <= n; ++i) std::getline(s, l);
    return l;
  }
  // Each run of a folder writes files of its own.
  static inline int runs_ = 0;
  fs::path out_, err_;
  pid_t pid_ = -1;
  int to_ = -1;
  std::size_t oks_ = 0, fails_ = 0;
};

TEST(AcceptKilled, AJoinWhoseAcceptanceTheServerTookAfterTheKillIsFinishedByTheNextPass) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  const fs::path beto = dir.path() / "beto";
  {
    InvokeRun b(beto, server);
    b.ok("db_bootstrap_local");
    b.ok("account_register", json::parse(R"({"input":{"username":"beto","email":"beto@example.com",)"
                                         R"("phone":"(11) 98765-4321","password":"segredo123","displayName":"Beto"}})"));
    const json::Value setup = b.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    b.ok("sync_finish_setup", {{"answers", answers}});
  }

  Computer a{server};
  a.sign_up("ana");
  const sync::RecoverySetupDto dto = sync::sync_begin_setup(*a.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync::sync_finish_setup(*a.engine, a.db(), answers);
  const std::string space = a.new_space("Mesa de Quinta");
  const std::string note = a.new_note(space, "Mapa da masmorra");
  a.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "EDITABLE"); });
  sync::sync_link_workspace(*a.engine, a.db(), space, a.emit);
  send_space_invite(*a.client, space, "beto", "EDITOR");

  {
    InvokeRun b(beto, server);
    const json::Value received = b.ok("sync_received_invites");
    ASSERT_EQ(received.size(), 1u);
    const std::string id = received[0]["inviteId"];
    const std::string path = "/v1/sync/invites/" + id + "/accept";
    server.fault_stall(path, 3);
    b.send("sync_accept_invite", {{"inviteId", id}});
    for (int i = 0; i < 500 && server.requests(path) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requests(path), 1);
    b.kill_now();
    // The server finishes the request it holds.
    bool accepted = false;
    for (int i = 0; i < 100 && !accepted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto open = sync::list_space_invites(*a.engine, space);
      accepted = !open.empty() && open[0].status == "ACCEPTED";
    }
    ASSERT_TRUE(accepted);
  }
  {
    InvokeRun b(beto, server);
    EXPECT_NE(b.refused("sync_accept_invite", {{"inviteId", sync::list_space_invites(*a.engine, space).at(0).invite_id}})
                  .find("Este convite não existe mais."),
              std::string::npos);
    EXPECT_EQ(b.ok("sync_joining_spaces").size(), 1u);
  }
  sync::sync_space_list_step(*a.engine, a.db());
  {
    InvokeRun b(beto, server);
    b.close_and_wait();
  }
  const fs::path passes_out = dir.path() / "passes.out";
  {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [k, v] : server.env()) ::setenv(k.c_str(), v.c_str(), 1);
      ::dup2(::open(passes_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(passes_out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 2);
      std::string exe = NORVO_INVOKE_PATH, a1 = "--data", a2 = beto.string(), a3 = "--sync-passes", a4 = "1";
      char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
      ::execv(exe.c_str(), argv);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  InvokeRun b(beto, server);
  const json::Value spaces = b.ok("db_list_workspaces");
  EXPECT_TRUE(std::any_of(spaces.begin(), spaces.end(), [&](const json::Value& w) { return w["id"] == space; }))
      << json::write(spaces) << slurp(passes_out);
  EXPECT_EQ(b.ok("sync_joining_spaces"), json::Value::array());
}

}  // namespace
}  // namespace norvo::sharing::test
