/*
 * Feeds JSON-RPC lines to run_bridge and checks the lines it writes back after relaying them over
 * HTTP to the port named in agentes.json. The endpoint is the real AgentServer, or a small socket
 * server with a fixed reply where the test needs exact bytes or an awkward close. Sleeping only
 * advances the fake clock and starting the program only counts or runs a callback, so waiting for
 * a missing endpoint takes no real time. The last test runs the built program through the shell
 * instead.
 */
#include "agents/bridge.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "agent_fixture.h"
#include "agents/http_server.h"

namespace norvo::test {
namespace {

using json::Value;

class AgentBridge : public AgentDb {
 protected:
  // The server's data folder is this same directory, so this is the file it publishes its port in.
  // Some tests write it by hand to point the bridge at another listener.
  std::filesystem::path file() const { return dir.path() / "agentes.json"; }
  std::uint16_t start() { return agents::start_agent_server(*server, true).value(); }

  // The bridge over these input bytes: (exit code, output lines).
  std::pair<int, std::vector<std::string>> run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    const int code = agents::run_bridge(file(), in, out, hooks);
    std::vector<std::string> lines;
    std::istringstream written(out.str());
    for (std::string l; std::getline(written, l);) lines.push_back(l);
    // getline hides whether the last line was terminated, so that is checked apart: all output
    // must end in a line feed.
    EXPECT_TRUE(out.str().empty() || out.str().back() == '\n');
    return {code, lines};
  }

  // The hooks capture this and touch starts, which is declared after them. That works because
  // building them only stores the functions; none is called before the fixture is complete.
  agents::BridgeHooks hooks = [this] {
    agents::BridgeHooks h;
    h.clock = &clock;
    h.sleep = [this](std::chrono::milliseconds d) { clock.advance(d); };
    h.start_program = [this] { ++starts; };
    return h;
  }();
  int starts = 0;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

TEST_F(AgentBridge, RelaysLinesAndAnswersOnlyWhatHasAnId) {
  start();
  hooks.key = make_key();
  // Five input lines, two answers: the notification has no id, the fourth line is blank apart from
  // spaces, and the next is not JSON. The first line ends in \r\n and the last has no ending at
  // all, yet both are served.
  const auto [code, lines] =
      run(kInitialize + "\r\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n   \nnão é json\n" +
          R"({"jsonrpc":"2.0","id":"b","method":"ping"})");  // no final line feed
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["id"], 1);
  EXPECT_TRUE(json::parse(lines[0])["result"].contains("protocolVersion"));
  EXPECT_EQ(lines[1], R"({"id":"b","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(starts, 0);
}

TEST_F(AgentBridge, RefusedKeysAndAMissingProgram) {
  start();
  const std::string token = make_key();
  // The id is read before the key is revoked, since key_of fails the test for a key that no longer
  // verifies.
  const std::string id = key_of(token).id;
  db->with_conn([&](sqlite3* c) { agents::revoke_agent_key(c, id, clock); });
  hooks.key = token;
  auto [code, lines] = run(R"({"id":7,"method":"ping"})" "\n");
  ASSERT_EQ(lines.size(), 1u);
  // The refusal is wrapped as a JSON-RPC error under the request's own id, 7, so the agent can
  // match it to its call.
  EXPECT_EQ(lines[0],
            R"({"error":{"code":-32000,"message":"Chave inválida, revogada, ou agentes desligados em Configurações → Agentes."},"id":7,"jsonrpc":"2.0"})");

  // Nothing answers: the program is started once, each line waits.
  agents::stop_agent_server(*server);
  // Leaves no port to be found, whether or not stopping already removed the file; removing a
  // missing file is no error.
  std::filesystem::remove(file());
  std::tie(code, lines) = run(R"({"id":1,"method":"ping"})" "\n" R"({"id":2,"method":"ping"})" "\n");
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("O Norvo não respondeu."), std::string::npos);
  EXPECT_NE(lines[1].find(R"("id":2)"), std::string::npos);
  EXPECT_EQ(starts, 1);
}

TEST_F(AgentBridge, FindsTheEndpointAgainWhenItMoves) {
  // Idle connections end soon, so the stopped server keeps none open.
  server->read_timeout = std::chrono::milliseconds(50);
  start();
  const std::string token = make_key();
  hooks.key = token;
  // The server goes away between the two lines and comes back when started.
  std::ostringstream out;
  // The copy keeps the fake clock and sleep; only starting the program changes, and here it really
  // brings the server back.
  agents::BridgeHooks moved = hooks;
  bool restarted = false;
  moved.start_program = [&] {
    ++starts;
    agents::start_agent_server(*server, true);
    restarted = true;
  };
  // An input that hands over one line per refill. The bridge must ask for the second line before
  // between runs, which places the server's disappearance exactly after the first answer.
  struct Lines : std::streambuf {
    std::vector<std::string> lines;
    std::size_t at = 0;
    std::function<void()> between;
    std::string current;
    // The end is tested before between is called, and at is 0 for the first line, so with two
    // lines between runs once. The get area points into current, which therefore has to keep its
    // text until the next refill.
    int underflow() override {
      if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
      if (at == lines.size()) return traits_type::eof();
      if (at > 0 && between) between();
      current = lines[at++];
      setg(current.data(), current.data(), current.data() + current.size());
      return traits_type::to_int_type(*gptr());
    }
  } source;
  source.lines = {R"({"id":1,"method":"ping"})" "\n", R"({"id":2,"method":"ping"})" "\n"};
  source.between = [&] {
    agents::stop_agent_server(*server);
    std::filesystem::remove(file());
    // A real sleep, not the fake one: it outlasts the 50 ms read timeout, so connections kept from
    // the first line have ended before the second is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  std::istream in(&source);
  EXPECT_EQ(agents::run_bridge(file(), in, out, moved), 0);
  EXPECT_TRUE(restarted);
  // The second line gets its ordinary answer, once, with no error line for the failed attempt
  // before the restart.
  EXPECT_EQ(out.str(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A one-shot endpoint answering every request with these bytes.
class FixedServer {
 public:
  // The address leaves the port at zero, so the system picks a free one and getsockname tells
  // which. The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  explicit FixedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        std::string got;
        // Waits for the end of the request's head only; the body is not needed for a fixed reply.
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // Shutting the listening socket makes the blocked accept fail, which ends the thread's loop.
  // Without that, join would wait forever.
  ~FixedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  std::string reply_;
  int fd_ = -1;
  std::thread thread_;
};

TEST_F(AgentBridge, BodiesAndStatusesBecomeOneLine) {
  struct Case {
    std::string status;
    std::string body;
    std::string line;
  };
  // Each carriage return and line feed in a body becomes one space, so \r\n leaves two. A textual
  // error member becomes the message; any other shape gives a general message with the status,
  // here 400.
  const std::vector<Case> cases = {
      {"200 OK", "{\n\"a\":\r\n1\n}\n", "{ \"a\":  1 } "},
      {"403 Forbidden", R"({"error":"Host não permitido."})",
       R"({"error":{"code":-32000,"message":"Host não permitido."},"id":3,"jsonrpc":"2.0"})"},
      {"400 Bad Request", R"({"error":{}})",
       R"({"error":{"code":-32000,"message":"O Norvo recusou o pedido (400)."},"id":3,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    FixedServer fixed("HTTP/1.1 " + c.status + "\r\nContent-Length: " + std::to_string(c.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + c.body);
    // The temporary stream closes at the end of this statement, so the port is on disk before the
    // bridge looks for it.
    std::ofstream(file()) << R"({"porta":)" << fixed.port << "}";
    const auto [code, lines] = run(R"({"id":3,"method":"x"})");
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 1u) << c.body;
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST_F(AgentBridge, PortsFromTheDiscoveryFileAndAClosedOutput) {
  // Only a whole number that fits a port is accepted: 70000 is above 65535, and the quoted 47610
  // is text. Members beside porta are ignored.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> files = {
      {R"({"porta":47610,"outro":1})", 47610}, {R"({"porta":-1})", std::nullopt},
      {R"({"porta":"47610"})", std::nullopt},  {R"({"porta":70000})", std::nullopt},
      {"não é json", std::nullopt},            {R"({"porta":1.5})", std::nullopt},
  };
  for (const auto& [text, port] : files) {
    std::ofstream(file()) << text;
    EXPECT_EQ(agents::read_agent_port(file()), port) << text;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(agents::read_agent_port(file()), std::nullopt);

  start();
  hooks.key = make_key();
  std::istringstream in(R"({"id":1,"method":"ping"})" "\n" R"({"id":2,"method":"ping"})" "\n");
  // A stream without a buffer is bad from the start, so each write to it fails, as with an agent
  // that closed its end.
  std::ostream closed(nullptr);
  EXPECT_EQ(agents::run_bridge(file(), in, closed, hooks), 0);
  std::string rest;
  std::getline(in, rest);
  EXPECT_FALSE(rest.empty());  // it stopped at the first failed write
}


// A line past the endpoint's limit reaches the agent as the endpoint's
// refusal, once, and the lines after it are served as usual.
TEST_F(AgentBridge, ALineTooLargeIsRefusedWithTheEndpointsText) {
  start();
  hooks.key = make_key();
  const std::string pad(agents::kMaxBodyBytes, 'x');
  // The text around the padding adds 60 bytes, so the body is 60 over the limit.
  const std::string huge = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")" + pad + R"("}})";
  const auto [code, lines] = run(huge + "\n" + R"({"jsonrpc":"2.0","id":8,"method":"ping"})" + "\n");
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"error":{"code":-32000,"message":"Pedido inválido."},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines[1], R"({"id":8,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(starts, 0);
}

// An endpoint that refuses a large request at once and closes, without
// reading it: its refusal still reaches the agent.
TEST_F(AgentBridge, ARefusalSentBeforeTheBodyWasReadReachesTheAgent) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::ofstream(file()) << R"({"porta":)" << ntohs(addr.sin_port) << "}";
  std::thread refusing([listener] {
    // The length counts UTF-8 bytes: the body has 28 characters, but á takes two bytes, which
    // makes 29.
    const std::string answer =
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 29\r\nConnection: close\r\n\r\n{\"error\":\"Pedido inválido.\"}";
    for (;;) {  // until the listener is shut
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      char head[4096];
      (void)::recv(c, head, sizeof head, 0);
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // Closing a socket with unread input can send a reset that discards the answer on its way.
      // The pause lets the bridge read it first.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::close(c);
    }
  });
  // With 60 bytes around the padding this body is 40 under the limit, so the refusal can only come
  // from the listener's reply.
  const std::string big = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")" + std::string(agents::kMaxBodyBytes - 100, 'x') + R"("}})";
  const auto [code, lines] = run(big + "\n");
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  refusing.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"error":{"code":-32000,"message":"Pedido inválido."},"id":9,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace norvo::test

#ifdef NORVO_APP_PATH
namespace norvo::test {
namespace {

// The program binary itself, as an agent host starts it.
TEST_F(AgentBridge, TheProgramRunsAsTheBridge) {
  start();
  const std::string token = make_key();
  const auto input = dir.path() / "entrada.txt";
  const auto output = dir.path() / "saida.txt";
  const auto errors = dir.path() / "erros.txt";
  std::ofstream(input) << kInitialize << "\n" << R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                       << "\n\n";
  auto run_program = [&](const std::string& args) {
    // The key travels in the environment, not among the arguments. Each redirection truncates its
    // file, so the second run's texts hold nothing from the first.
    const std::string command = "NORVO_AGENTE_CHAVE='" + token + "' '" NORVO_APP_PATH "' " + args + " < '" +
                                input.string() + "' > '" + output.string() + "' 2> '" + errors.string() + "'";
    const int status = std::system(command.c_str());
    // system answers a wait status, not an exit code; a program ended by a signal gives -1, which
    // no expectation matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto text = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(run_program("--agente '" + file().string() + "'"), 0);
  const std::string out = text(output);
  // The notification and the blank line add nothing, so the one reply is the only line.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(json::parse(out)["id"], 1);
  EXPECT_EQ(text(errors), "");

  // Without a path the program exits with 2 and writes its usage to the error stream; standard
  // output stays empty because the agent reads it as protocol.
  EXPECT_EQ(run_program("--agente"), 2);
  EXPECT_EQ(text(errors), "Uso: norvo --agente <arquivo agentes.json>\n");
  EXPECT_EQ(text(output), "");
}


}  // namespace
}  // namespace norvo::test
#endif
