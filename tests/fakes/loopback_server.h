// The base of every loopback fake of an outside server: a cpp-httplib
// server on 127.0.0.1 and a free port, speaking TLS with a certificate of a
// throwaway CA (or plain http, for the cases that test refusing it). Tests
// register their routes on server() and then call start(); the client
// under test trusts the CA through transport().
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "server/core/test_ca.h"

namespace norvo::test {

using server::IssuedCertificate;
using server::TestCa;

class LoopbackServer {
 public:
  enum class Mode { Tls, Plain };

  // A server with a certificate of `ca` (a CA of its own when none is given)
  // for these names.
  explicit LoopbackServer(Mode mode = Mode::Tls, const TestCa* ca = nullptr,
                          std::vector<std::string> dns_names = {"localhost"},
                          std::vector<std::string> ip_addresses = {"127.0.0.1"});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds and serves on a thread of its own; returns once it accepts.
  void start();
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http:// in plain mode).
  std::string base_url() const;
  // The PEM file of the CA that signed this server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // What a client under test needs to reach this server.
  http::TransportSettings transport(std::chrono::milliseconds time_limit_cap =
                                        std::chrono::seconds(10)) const;

  // For handlers that hold a response back: waits until the server stops or
  // `most` has passed.
  void hold(std::chrono::milliseconds most);

 private:
  Mode mode_;
  std::unique_ptr<TestCa> own_ca_;
  IssuedCertificate issued_;
  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path dir_, ca_file_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace norvo::test
