// A bootstrapped database with agent keys, the AgentServer state over it,
// and a raw loopback HTTP client that shows the exact bytes answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_server.h"
#include "agents/http_server.h"
#include "agents/keys.h"
#include "agents/tool_host.h"
#include "core/clock.h"
#include "core/json.h"
#include "dispatch/dispatcher.h"
#include "fixtures/db_fixture.h"
#include "store/rows.h"
#include "store/bootstrap.h"

namespace norvo::test {

// The flags are positional: write, then delete, then admin. perms(true, false, false) gives a key
// that may write but neither delete nor administer.
inline agents::AgentPermissions perms(bool write, bool del, bool admin) {
  agents::AgentPermissions p;
  p.write = write;
  p.del = del;
  p.admin = admin;
  return p;
}

// Events as the page would receive them, from any thread.
struct EventLog {
  std::mutex mu;
  std::vector<std::string> seen;  // "name payload"
  // The returned function holds a bare pointer to this log, so the log must stay where it is for
  // as long as the sink can be called.
  AgentEventSink sink() {
    return [this](const std::string& e, const std::string& p) {
      std::lock_guard lock(mu);
      seen.push_back(e + " " + p);
    };
  }
  // Swaps the list for an empty one under the lock: each event is handed out once, and the next
  // take sees only later ones.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
};

class AgentDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db::install_notebook_hooks();
    // Shared, not borrowed: connection threads the server leaves behind
    // keep what they use.
    db::Connection conn = db::open_database(dir.path() / "norvo.db");
    // Migrations need the connection while it is still the local one; the next line moves it into
    // the shared state, and from there it is reached through with_conn.
    db::run_migrations(conn.get(), dir.path() / "backups");
    db = std::make_shared<db::DbState>(dir.path() / "norvo.db", dir.path() / "backups", std::move(conn));
    ids = db->with_conn([](sqlite3* c) { return db::bootstrap_local(c); });
    clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000)));
    states->manage(db);
    server->states = states;
    server->emit = events.sink();
    server->clock = &clock;
    server->first_port = 0;
    server->data_folder = [d = dir.path()] { return DataFolder{d, true}; };
  }

  // The server holds raw pointers to clock and events, so it is stopped while those members still
  // exist.
  void TearDown() override { agents::stop_agent_server(*server); }

  // A key made through the store, switched on; answers its text.
  std::string make_key(agents::AgentPermissions p = perms(false, false, false),
                       std::optional<std::vector<std::string>> spaces = std::nullopt, std::string name = "Chave") {
    agents::NewKeyInput in;
    in.name = std::move(name);
    in.permissions = p;
    in.spaces = std::move(spaces);
    return db->with_conn([&](sqlite3* c) {
      // Agents are switched on along with every key, so a key works even in tests that never start
      // the server.
      agents::set_agents_enabled(c, true, clock);
      return agents::create_agent_key(c, in, clock).token;
    });
  }

  // Runs the token through the store's own verification, so call it before revoking the key. A
  // refused token fails the test but still answers an empty key, which avoids reading an empty
  // optional.
  agents::StoredKey key_of(const std::string& token) {
    auto k = db->with_conn([&](sqlite3* c) { return agents::verify_agent_key_on(c, token, clock); });
    EXPECT_TRUE(k.has_value());
    return k.value_or(agents::StoredKey{});
  }

  agents::ToolHost tool_host() { return agents::ToolHost(db, states, events.sink(), clock, rnd); }

  std::optional<std::string> setting(std::string_view key) {
    return db->with_conn([&](sqlite3* c) -> std::optional<std::string> {
      db::Statement st(c, "SELECT value_json FROM app_settings WHERE key = ?1");
      st.bind(1, key);
      if (!st.step()) return std::nullopt;
      return st.optional_text(0);
    });
  }
  void sql(const std::string& text) {
    db->with_conn([&](sqlite3* c) { db::exec(c, text); });
  }

  // Declared first and therefore destroyed last, after the fixture's other members have let go of
  // the database in it.
  testing::TempDir dir;
  std::shared_ptr<db::DbState> db;
  db::BootstrapSyncResult ids;
  FakeClock clock;
  FakeRandom rnd{7};
  EventLog events;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  std::shared_ptr<AgentServer> server = std::make_shared<AgentServer>();
};

// One TCP connection to 127.0.0.1.
class RawClient {
 public:
  // A refused connection is no error here; connected() reports it, so a test can check that
  // nothing listens on the port.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
      // peer into a false result instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Closes only the sending half: the server sees the end of the input while its answer can still
  // be read.
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // One whole response (head and Content-Length bytes of body), or what
  // came before the connection ended or `wait` passed.
  std::string response(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const std::size_t head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t cl = pending_.find("Content-Length: ");
        // The header counts only when it lies before the end of the head, so the same words inside
        // a body are not mistaken for it. The 16 skips "Content-Length: ", and stoul stops at the
        // carriage return.
        if (cl != std::string::npos && cl < head_end) length = std::stoul(pending_.substr(cl + 16));
        if (pending_.size() >= head_end + 4 + length) {
          std::string one = pending_.substr(0, head_end + 4 + length);
          // Bytes past this response stay pending, so answers that arrive together come out one
          // per call.
          pending_.erase(0, one.size());
          return one;
        }
      }
      if (!read_more(deadline)) return std::exchange(pending_, {});
    }
  }
  // True when the server closed the connection (after what it sent).
  bool closed_by_server(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    // What is read on the way stays in pending_, where response() can still find it. Running out
    // of time answers false, because only an ended connection sets eof_.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (read_more(deadline)) {
    }
    return eof_;
  }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative result an error such as a reset; both count as closed.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};

// extra_headers is pasted in as it stands, so each header in it must bring its own \r\n. The
// length is counted in bytes of the body.
inline std::string post(std::string_view body, std::string_view extra_headers, std::uint16_t port,
                        std::string_view target = "/mcp") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

}  // namespace norvo::test
