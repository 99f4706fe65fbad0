/*
 * Runs an httplib server on its own thread and keeps the files a client needs to trust it in a
 * temporary folder. Routes go in between construction and start(); the port, and with it
 * base_url(), is known only after start(). Handlers may block in hold(), which stop() wakes
 * through the shared flag and condition variable.
 */
#include "fakes/loopback_server.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace norvo::test {

LoopbackServer::LoopbackServer(Mode mode, const TestCa* ca, std::vector<std::string> dns_names,
                               std::vector<std::string> ip_addresses)
    : mode_(mode) {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("norvo-fake-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  if (mode_ == Mode::Tls) {
    // The CA is needed only while the certificate is issued and its PEM written, so a caller's
    // `ca` is not kept.
    if (ca == nullptr) {
      own_ca_ = std::make_unique<TestCa>();
      ca = own_ca_.get();
    }
    issued_ = ca->issue(dns_names, ip_addresses);
    ca_file_ = dir_ / "ca.pem";
    std::ofstream(ca_file_) << ca->certificate_pem();
    server_ = std::make_unique<httplib::SSLServer>(issued_.cert.get(), issued_.key.get());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("loopback fake: server not valid");
}

LoopbackServer::~LoopbackServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void LoopbackServer::start() {
  // Binding happens on the caller's thread, so port_ is set before the serving thread starts; the
  // loop below then waits up to about 5 seconds (500 times 10 ms) for it to run.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback fake: no free port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void LoopbackServer::stop() {
  {
    // The flag must be set before the join: the serving thread cannot end while a handler sits in
    // hold(), which could otherwise take its full time.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return std::string(mode_ == Mode::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

http::TransportSettings LoopbackServer::transport(std::chrono::milliseconds time_limit_cap) const {
  http::TransportSettings t;
  t.ca_file = ca_file_;
  t.allow_loopback_http = mode_ == Mode::Plain;
  t.time_limit_cap = time_limit_cap;
  return t;
}

void LoopbackServer::hold(std::chrono::milliseconds most) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, most, [this] { return stopping_; });
}

}  // namespace norvo::test
