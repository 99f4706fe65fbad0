// The agents as a script sees them: norvo-invoke --stdin serving a data
// folder while the script posts to the MCP endpoint.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "agent_fixture.h"
#include "fixtures/tool_run.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Runs the program as a child process, with a pipe for its input and two files for its output and
// errors. Files let the child write without waiting for a reader, and let the parent read
// everything again from the start at each look.
class InvokeSession {
 public:
  // The output files lie beside the data folder, not in it: for "dados" they are "dados.out" and
  // "dados.out.err".
  explicit InvokeSession(const fs::path& data) : out_(data.parent_path() / (data.filename().string() + ".out")) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    // The child must close its copy of the writing end. Otherwise it would hold its own input open
    // and never see the end of it when the parent closes the pipe.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      const int err = ::open((out_.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      // execv takes pointers to writable characters, hence the named strings. It returns only when
      // it fails; the child then leaves with 127 and without running the exit handlers it shares
      // with the test.
      std::string exe = NORVO_INVOKE_PATH, a1 = "--data", a2 = data.string(), a3 = "--stdin";
      char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
      ::execv(exe.c_str(), argv);
      ::_exit(127);
    }
    ::close(in[0]);
    to_ = in[1];
  }
  ~InvokeSession() {
    // finish() sets the descriptor to -1, so the child is not waited for twice; a test that
    // returns early still ends it here.
    if (to_ >= 0) finish();
  }

  // Sends one line and waits for its answer line.
  std::string call(const std::string& line) {
    const std::string l = line + "\n";
    EXPECT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    // A line sent is expected to give one line, either in the output or in the errors, so the two
    // together must reach the number sent.
    const std::size_t want = ++lines_;
    for (int spins = 0; spins < 2000; ++spins) {
      std::vector<std::string> got = answers();
      // Which file grew tells the outcome. With two answers already handed out, a third output
      // line returns got[2]; if the new line is in the errors instead, there are still two answers
      // and the result is empty.
      if (got.size() + failures() >= want) return got.size() >= answered_ + 1 ? got[answered_++] : "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no answer to " << line;
    return "";
  }
  // Closing the pipe is what ends the child's input, so it comes before the wait. Returns the exit
  // code, or -1 if a signal ended the child.
  int finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const { return slurp(out_.string() + ".err"); }

 private:
  std::vector<std::string> answers() const {
    std::vector<std::string> lines;
    std::stringstream s(slurp(out_));
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }
  // Counts each line of the errors as one failed command, so call() relies on a failure being told
  // in exactly one line.
  std::size_t failures() const {
    std::stringstream s(errors());
    std::size_t n = 0;
    for (std::string l; std::getline(s, l);) ++n;
    return n;
  }
  fs::path out_;
  pid_t pid_ = -1;
  int to_ = -1;
  // The first counts lines sent, the second answers handed out; they drift apart by one with each
  // failed command.
  std::size_t lines_ = 0, answered_ = 0;
};

// The response must contain the blank line that ends the head; the 4 steps over its two line
// breaks.
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST(AgentInvokeSession, AScriptReachesTheAgentsThroughTheEndpoint) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "dados";
  InvokeSession s(data);
  // Comes first because the keys made next are stored in the database.
  s.call("db_bootstrap_local");
  const Value reader = json::parse(
      s.call(R"(agents_create_key {"input":{"name":" Leitor ","permissions":{"write":false,"delete":false,"admin":false}}})"));
  const Value full = json::parse(
      s.call(R"(agents_create_key {"input":{"name":"Tudo","permissions":{"write":true,"delete":true,"admin":true}}})"));
  const std::string token = reader["token"];
  // The 6 characters of the prefix and 64 hex digits.
  ASSERT_EQ(token.size(), 70u);
  EXPECT_EQ(reader["key"]["name"], "Leitor");
  const Value on = json::parse(s.call(R"(agents_set_enabled {"enabled":true})"));
  ASSERT_TRUE(on["port"].is_number());
  const std::uint16_t port = on["port"];
  EXPECT_EQ(json::parse(slurp(data / "agentes.json"))["porta"], port);

  // Opens a connection per request and takes the key as an argument, so that both keys can be
  // tried.
  const auto mcp = [&](const std::string& key, std::string_view body) {
    RawClient c(port);
    EXPECT_TRUE(c.send(post(body, "Authorization: Bearer " + key + "\r\n", port)));
    return c.response();
  };
  // A protocol version the server knows is given back as asked; one it does not know, like
  // 2099-01-01 below, is answered with 2025-06-18.
  EXPECT_EQ(json::parse(body_of(mcp(token, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})")))
                ["result"]["protocolVersion"],
            "2024-11-05");
  EXPECT_EQ(json::parse(body_of(mcp(token, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})")))
                ["result"]["protocolVersion"],
            "2025-06-18");
  EXPECT_EQ(mcp(token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").rfind("HTTP/1.1 202 Accepted\r\n", 0), 0u);
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  // The list depends on the key's permissions: 9 tools for the reader, 43 for the key that may do
  // everything.
  EXPECT_EQ(json::parse(body_of(mcp(token, list)))["result"]["tools"].size(), 9u);
  EXPECT_EQ(json::parse(body_of(mcp(full["token"], list)))["result"]["tools"].size(), 43u);
  // The refusal is a tool result marked as an error, not a JSON-RPC error. It speaks of the
  // permission although the space "x" is made up.
  const Value refused = json::parse(body_of(
      mcp(token, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_note","arguments":{"space":"x","title":"T"}}})")));
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"],
            "Esta chave não tem permissão para mudar o conteúdo. A pessoa pode mudar isso em Configurações → Agentes.");

  const std::string status_line = s.call("agents_status");
  // Searches without the prefix, so that only the secret part counts.
  EXPECT_EQ(status_line.find(token.substr(6)), std::string::npos) << "the token is shown once";
  const Value status = json::parse(status_line);
  // The hint is the last four of the 70 characters.
  EXPECT_EQ(status["keys"][0]["hint"], token.substr(66));
  EXPECT_FALSE(status["keys"][0].contains("hash"));
  // A refused call is recorded as activity too, with ok false.
  EXPECT_EQ(status["activity"][0]["tool"], "create_note");
  EXPECT_EQ(status["activity"][0]["ok"], false);

  // A failing line is told and the run goes on.
  EXPECT_EQ(s.call("no_such_command"), "");
  s.call(R"(agents_revoke_key {"id":")" + reader["key"]["id"].get<std::string>() + R"("})");
  // The revocation holds from the next request on, without a restart of the server.
  EXPECT_EQ(mcp(token, list).rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);

  // One failed line is enough for exit code 1, though the later ones ran. The process must end
  // before the checks below, which expect its file and its port to be gone.
  EXPECT_EQ(s.finish(), 1);
  EXPECT_NE(s.errors().find("Comando não encontrado: no_such_command"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "agentes.json"));
  EXPECT_FALSE(RawClient(port).connected());
  const std::string log = slurp(data / "logs" / "norvo.log");
  EXPECT_NE(log.find("[norvo-invoke] evento agents://activity null"), std::string::npos);
  EXPECT_EQ(log.find(token.substr(6)), std::string::npos);
  // The stored setting holds the digest only.
  auto conn = testing::open_read_only(data / "norvo.db");
  db::Statement st(conn.get(), "SELECT value_json FROM app_settings WHERE key = 'agents'");
  ASSERT_TRUE(st.step());
  const std::string stored = st.text(0);
  EXPECT_EQ(stored.find(full["token"].get<std::string>().substr(6)), std::string::npos);
  EXPECT_NE(stored.find(full["key"]["id"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace norvo::test
