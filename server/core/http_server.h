// The server's HTTPS front: TLS on 127.0.0.1 with a certificate of a CA
// made at start (only its certificate leaves the process), the limits
// every request meets (64 MiB bodies; the TLS handshake and the whole
// request, headers and body, within 30 s however slowly the bytes come),
// the error form for whatever the routes do not answer, and the test
// switches under /_test/ when they are on.
#pragma once

#include <httplib.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/core/test_ca.h"

namespace norvo::server {

inline constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;
inline constexpr int kStalledClientSeconds = 30;
inline constexpr int kKeepAliveSeconds = 5;
inline constexpr int kListenBacklog = 1024;

// Faults the tests ask for, by full path, and the requests seen per path.
class TestSwitches {
 public:
  struct Fault {
    std::string kind;  // "status", "stall", "cut", "close"
    int status = 500;
    std::string body;  // already in its wire form
    std::string content_type = "application/json";
    std::int64_t seconds = 0;
    std::int64_t count = 1;
  };

  void count(const std::string& path);
  std::int64_t requests(const std::string& path) const;
  void add(const std::string& path, Fault fault);
  std::optional<Fault> take(const std::string& path);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> counts_;
  std::map<std::string, std::vector<Fault>> faults_;
};

class HttpServer {
 public:
  HttpServer(const Router& router, ServerClock& clock, bool test_switches);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // 0 takes a free port; answers the port, or -1.
  int bind(int port);
  // Serves until stop(); blocks.
  void listen();
  // Safe from any thread, also before listen() has begun (it then ends
  // at once).
  void stop();
  bool running() const { return server_->is_running(); }

  // The connection on this socket must have sent its next request whole
  // within `seconds`, else it is shut; disarm() once it has.
  void arm(int fd, int seconds);
  void disarm(int fd);

  std::string ca_pem() const { return ca_.certificate_pem(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  bool handle_test_switch(const httplib::Request& req, httplib::Response& res);
  void hold(std::int64_t seconds);
  void watch();

  const Router& router_;
  ServerClock& clock_;
  bool switches_on_;
  TestSwitches switches_;
  TestCa ca_;
  IssuedCertificate issued_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int listen_fd_ = -1;

  struct Deadline {
    std::chrono::steady_clock::time_point at;
    dev_t dev;
    ino_t ino;  // the socket it was set for, should the number be reused
  };
  std::mutex deadlines_mu_;
  std::condition_variable deadlines_cv_;
  std::map<int, Deadline> deadlines_;
  bool watch_stop_ = false;
  std::thread watchdog_;
};

void write_reply(httplib::Response& res, const Reply& reply);
void write_error(httplib::Response& res, const ApiError& error);

}  // namespace norvo::server
