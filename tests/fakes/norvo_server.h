// The stand-in server for tests: starts the built norvo-server by its
// argument vector on a temporary folder (with the test switches on) and
// stops it when dropped. It gives what a client needs to reach it (base,
// CA, the two variables of a development run), the outbox, the test
// switches and the admin words, and a small request helper for tests that
// speak to the server directly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/json.h"

namespace norvo::test {

class NorvoServer {
 public:
  struct Options {
    // Empty: a temporary folder, removed with the fixture.
    std::filesystem::path data_dir;
    // The expiresIn of every session reply (the server's 900 when unset).
    std::optional<std::int64_t> access_token_seconds;
    bool test_switches = true;
    // The storage allowed to each account (the server's 1 GiB when unset).
    std::optional<std::int64_t> quota_bytes = std::nullopt;
    // False: after the ready line, nobody reads what the server prints, as
    // with a launcher that stopped reading.
    bool read_output = true;
  };

  NorvoServer();
  explicit NorvoServer(Options options);
  ~NorvoServer();
  NorvoServer(const NorvoServer&) = delete;
  NorvoServer& operator=(const NorvoServer&) = delete;

  // "https://127.0.0.1:PORT/v1".
  const std::string& base() const { return base_; }
  // The PEM file of the CA the server's certificate comes from.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // NORVO_SERVER_URL and NORVO_SERVER_CA for a process (the program,
  // norvo-invoke) that should talk to this server.
  std::vector<std::pair<std::string, std::string>> env() const;
  // For clients tested in this process: trust the server's CA.
  http::TransportSettings transport() const;

  // The mails of the outbox, oldest first, and the code of the last mail
  // to this address that carried one.
  std::vector<json::Value> mails() const;
  std::optional<std::string> last_code(const std::string& address) const;

  // Test switches (see norvo-server): faults by full path ("/v1/me"),
  // the server's clock, and the requests received for a path.
  void fault_status(const std::string& path, int status, const json::Value& body, int count = 1);
  void fault_status_text(const std::string& path, int status, const std::string& text, int count = 1);
  void fault_stall(const std::string& path, int seconds, int count = 1);
  void fault_cut(const std::string& path, int count = 1);
  void fault_close(const std::string& path, int count = 1);
  void advance_clock(std::int64_t seconds);
  std::int64_t requests(const std::string& path) const;

  // An admin word (e.g. {"equipe", "ana"}) run on this server's folder:
  // its exit status and the last line it printed.
  struct AdminResult {
    int exit_code = -1;
    std::string last_line;
  };
  AdminResult admin(const std::vector<std::string>& words) const;

  // Ends the server at once (SIGKILL) and starts it again on the same
  // folder (a new port and CA).
  void kill_now();
  void restart();
  // Sends SIGTERM and waits up to `most` for the server to end by itself;
  // answers whether it did (if not, it is ended with SIGKILL). The folder
  // stays for another server.
  bool terminate_within(std::chrono::seconds most);

  // A request to base() + path ("/auth/login"); body is JSON text.
  struct Answer {
    int status = 0;  // 0: no answer
    std::string text;
    json::Value body;  // null when the text is no JSON
  };
  Answer call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
              const std::optional<std::string>& bearer = {}) const;

  struct Session {
    std::string access_token;
    std::string refresh_token;
    json::Value account;
  };
  // Signs up "NAME@example.com" with password "segredo123"; fails the
  // test's expectations by throwing when the server refuses.
  Session sign_up(const std::string& username, const std::string& device_name = "Norvo no teste") const;

 private:
  void start();
  void stop();
  Answer switch_call(const std::string& path, const json::Value& body) const;

  Options options_;
  bool own_dir_ = false;
  std::filesystem::path data_dir_, ca_file_, mail_file_;
  std::string base_;
  int port_ = 0;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread drain_;
};

// The path of the built norvo-server.
std::filesystem::path norvo_server_executable();

}  // namespace norvo::test
