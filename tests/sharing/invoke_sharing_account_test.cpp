// Folders of one account, each a norvo-invoke --stdin run against the real
// norvo-server, through the commands of the page: a third folder gets the
// account key approved by the first, and the first redeems an
// organization's code and leaves it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"

namespace norvo::sharing::test {
namespace {

namespace fs = std::filesystem;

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
      : out_(data.string() + ".out"), err_(data.string() + ".err") {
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
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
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
  fs::path out_, err_;
  pid_t pid_ = -1;
  int to_ = -1;
  std::size_t oks_ = 0, fails_ = 0;
};

class SharingAccountInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    a.ok("db_bootstrap_local");
    a.ok("account_register", json::parse(R"({"input":{"username":"ana","email":"ana@example.com",)"
                                         R"("phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"}})"));
    const json::Value setup = a.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    a.ok("sync_finish_setup", {{"answers", answers}});
  }

  norvo::test::NorvoServer server;
  testing::TempDir dir;
  InvokeRun a{dir.path() / "A", server};
};

TEST_F(SharingAccountInvoke, AThirdFolderIsApprovedByTheFirstAndHoldsTheKey) {
  InvokeRun c(dir.path() / "C", server);
  c.ok("db_bootstrap_local");
  c.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
  const json::Value request = c.ok("sync_request_approval");
  const json::Value listed = a.ok("sync_pending_approvals");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["approvalId"], request["approvalId"]);
  EXPECT_EQ(listed[0]["code"], request["code"]);
  EXPECT_EQ(c.ok("sync_check_approval"), "PENDING");

  EXPECT_EQ(a.ok("sync_approve_device", {{"approvalId", request["approvalId"]}}), nullptr);
  EXPECT_EQ(c.ok("sync_check_approval"), "APPROVED");
  EXPECT_EQ(c.ok("sync_check_approval"), "NONE");
  // Only a computer in NEEDS_RECOVERY asks; this one is READY now.
  EXPECT_NE(c.refused("sync_request_approval").find("Este computador já tem a chave da conta."), std::string::npos);
  EXPECT_EQ(c.ok("sync_remote_workspaces"), json::Value::array());
}

TEST_F(SharingAccountInvoke, ACodeJoinsAnOrganizationWithItsFeaturesAndLeavingEmptiesTheList) {
  const auto made = server.admin({"organizacao", "Guilda do Norte", "--recurso", "registro-de-sessoes"});
  ASSERT_EQ(made.exit_code, 0) << made.last_line;
  const json::Value joined = a.ok("sync_redeem_code", {{"code", made.last_line}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0]["name"], "Guilda do Norte");
  EXPECT_EQ(joined[0]["features"], json::parse(R"(["registro-de-sessoes"])"));
  EXPECT_EQ(joined[0]["role"], "MEMBRO");
  EXPECT_EQ(a.ok("sync_organizations"), joined);
  EXPECT_NE(a.refused("sync_redeem_code", {{"code", "ZZZZ-ZZZZ"}}).find("Código de organização inválido."),
            std::string::npos);
  EXPECT_EQ(a.ok("sync_leave_organization", {{"organizationId", joined[0]["organizationId"]}}), json::Value::array());
}

}  // namespace
}  // namespace norvo::sharing::test
