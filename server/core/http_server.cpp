#include "server/core/http_server.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "server/core/worker_pool.h"

namespace norvo::server {

namespace {
constexpr const char* kFaultHeader = "X-Norvo-Falha";
constexpr const char* kUnreadBodyHeader = "X-Norvo-Corpo-Nao-Lido";

// A stated body length that is no plain decimal number (or two that
// differ) is a bad request; one over the limit is too large.
std::optional<ApiError> stated_length_refusal(const httplib::Request& req) {
  const std::size_t n = req.get_header_value_count("Content-Length");
  std::optional<std::string> first;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string v = req.get_header_value("Content-Length", i);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return bad_request();
    if (first && *first != v) return bad_request();
    first = v;
  }
  if (!first) return std::nullopt;
  const auto digits = first->find_first_not_of('0');
  if (digits == std::string::npos) return std::nullopt;
  const std::string_view significant = std::string_view(*first).substr(digits);
  if (significant.size() > 9 || std::stoull(std::string(significant)) > kMaxRequestBytes) return too_large();
  return std::nullopt;
}

// The handshake starts: from here the connection has its deadline.
void on_tls_state(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* server = static_cast<HttpServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (server != nullptr) server->arm(SSL_get_fd(ssl), kStalledClientSeconds);
}
}  // namespace

void TestSwitches::count(const std::string& path) {
  std::lock_guard lock(mu_);
  ++counts_[path];
}

std::int64_t TestSwitches::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void TestSwitches::add(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[path].push_back(std::move(fault));
}

std::optional<TestSwitches::Fault> TestSwitches::take(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = faults_.find(path);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = it->second.front();
  if (--it->second.front().count <= 0) it->second.erase(it->second.begin());
  return f;
}

void write_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

void write_error(httplib::Response& res, const ApiError& error) {
  res.status = error.status;
  res.set_content(error_body(error.code, error.message), "application/json");
}

HttpServer::HttpServer(const Router& router, ServerClock& clock, bool test_switches)
    : router_(router), clock_(clock), switches_on_(test_switches), ca_("Norvo Servidor Local CA") {
  issued_ = ca_.issue({"localhost"}, {"127.0.0.1"});
  server_ = std::make_unique<httplib::SSLServer>(issued_.cert.get(), issued_.key.get());
  if (!server_->is_valid()) throw std::runtime_error("TLS server not valid");
  // Held requests (stalls, long waits) must not take the threads that
  // other requests need: long waits get workers of their own.
  server_->new_task_queue = [] { return new WorkerPool(48); };
  server_->set_payload_max_length(kMaxRequestBytes);
  server_->set_read_timeout(kStalledClientSeconds, 0);
  server_->set_write_timeout(kStalledClientSeconds, 0);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // httplib's time limits hold for each read, not for a request: a client
  // sending a byte now and then would keep its worker for ever. Each
  // connection gets a deadline at its handshake and after each answer,
  // cleared once a request is read whole; the watchdog shuts what is late.
  SSL_CTX_set_app_data(server_->ssl_context(), this);
  SSL_CTX_set_info_callback(server_->ssl_context(), on_tls_state);
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (req.ssl == nullptr) return;
    // The body left unread cannot be told from a next request: the client
    // gets the end of the stream after the answer, and whatever it still
    // sends is read as nothing but the connection's end.
    if (res.has_header(kUnreadBodyHeader)) ::shutdown(SSL_get_fd(req.ssl), SHUT_WR);
    arm(SSL_get_fd(req.ssl), kKeepAliveSeconds + kStalledClientSeconds);
  });
  // The listening socket, for a backlog above httplib's 5.
  server_->set_socket_options([this](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
  watchdog_ = std::thread([this] { watch(); });
  // Every body is read as JSON whatever type it claims: httplib would take
  // a form (a common command-line client's default) apart itself, and
  // refuse one over 8 KiB, before any route saw it.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    headers.erase("Content-Type");
    // Judged before any of the body is waited for: httplib would wait for
    // (or skip) every byte a client says it sends before it answered.
    if (auto refusal = stated_length_refusal(req)) {
      write_error(res, *refusal);
      res.set_header("Connection", "close");
      res.set_header(kUnreadBodyHeader, "1");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
  server_->Delete(".*", h);
  server_->Patch(".*", h);
  server_->Options(".*", h);
  // Whatever httplib refuses itself (a body over the limit, a request
  // line it cannot read) still answers in the error form.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.has_header(kFaultHeader)) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      write_error(res, too_large());
    } else if (res.status == 404) {
      write_error(res, not_found_path());
    } else if (res.status >= 500) {
      write_error(res, internal_failure());
    } else {
      int status = res.status;
      write_error(res, bad_request());
      res.status = status;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
}

HttpServer::~HttpServer() {
  stop();
  {
    std::lock_guard lock(deadlines_mu_);
    watch_stop_ = true;
  }
  deadlines_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

int HttpServer::bind(int port) {
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                              : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  // Listening again only changes the backlog of a listening socket.
  if (bound > 0 && listen_fd_ >= 0) ::listen(listen_fd_, kListenBacklog);
  return bound;
}

void HttpServer::arm(int fd, int seconds) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  std::lock_guard lock(deadlines_mu_);
  deadlines_[fd] = Deadline{std::chrono::steady_clock::now() + std::chrono::seconds(seconds), st.st_dev, st.st_ino};
}

void HttpServer::disarm(int fd) {
  std::lock_guard lock(deadlines_mu_);
  deadlines_.erase(fd);
}

void HttpServer::watch() {
  pthread_setname_np(pthread_self(), "servidor-prazo");
  std::unique_lock lock(deadlines_mu_);
  while (!watch_stop_) {
    deadlines_cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return watch_stop_; });
    const auto now = std::chrono::steady_clock::now();
    for (auto it = deadlines_.begin(); it != deadlines_.end();) {
      if (it->second.at > now) {
        ++it;
        continue;
      }
      struct stat st {};
      // Shut only the very socket the deadline was set for; a connection
      // already gone may have left its number to another file.
      if (::fstat(it->first, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino) {
        ::shutdown(it->first, SHUT_RDWR);
      }
      it = deadlines_.erase(it);
    }
  }
}

void HttpServer::listen() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  server_->listen_after_bind();
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
}

void HttpServer::hold(std::int64_t seconds) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

bool HttpServer::handle_test_switch(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/_test/", 0) != 0) return false;
  if (!switches_on_) {
    write_error(res, not_found_path());
    return true;
  }
  try {
    if (req.method == "POST" && req.path == "/_test/faults") {
      Body body(req.body);
      TestSwitches::Fault f;
      const std::string path = body.text("path");
      f.kind = body.text("kind");
      f.count = body.integer_if_present("count").value_or(1);
      if (f.kind == "status") {
        f.status = static_cast<int>(body.integer("status"));
        if (f.status < 100 || f.status > 599) throw bad_request();
        const auto& b = body.value().contains("body") ? body.value()["body"] : json::Value();
        if (b.is_string()) {
          f.body = b.get<std::string>();
          f.content_type = "text/plain; charset=utf-8";
        } else if (b.is_null()) {
          f.body = "";
        } else {
          f.body = json::write(b);
        }
      } else if (f.kind == "stall") {
        f.seconds = body.integer("seconds");
      } else if (f.kind != "cut" && f.kind != "close") {
        throw bad_request();
      }
      switches_.add(path, std::move(f));
      write_reply(res, Reply::empty());
    } else if (req.method == "POST" && req.path == "/_test/clock") {
      Body body(req.body);
      clock_.advance_seconds(body.integer("advanceSeconds"));
      json::Ordered out = json::Ordered::object();
      out["now"] = clock_.now_text();
      write_reply(res, Reply::json(out));
    } else if (req.method == "POST" && req.path == "/_test/echo") {
      // The body back as it came: the benchmarks' plain round trip.
      res.status = 200;
      res.set_content(req.body, "application/json");
    } else if (req.method == "GET" && req.path == "/_test/requests") {
      if (!req.has_param("path")) throw bad_request();
      json::Ordered out = json::Ordered::object();
      out["count"] = switches_.requests(req.get_param_value("path"));
      write_reply(res, Reply::json(out));
    } else {
      write_error(res, not_found_path());
    }
  } catch (const ApiError& e) {
    write_error(res, e);
  }
  return true;
}

void HttpServer::handle(const httplib::Request& req, httplib::Response& res) {
  // Read whole: what the route does next has no deadline of its own.
  if (req.ssl != nullptr) disarm(SSL_get_fd(req.ssl));
  if (switches_on_) switches_.count(req.path);
  if (handle_test_switch(req, res)) return;

  std::optional<TestSwitches::Fault> fault;
  if (switches_on_) fault = switches_.take(req.path);
  if (fault && fault->kind == "status") {
    // Sent as asked, an empty body included.
    res.status = fault->status;
    res.set_header(kFaultHeader, "status");
    res.set_content(fault->body, fault->content_type.c_str());
    return;
  }
  if (fault && fault->kind == "close") {
    // No answer at all: the socket is shut under httplib, whose reply then
    // goes nowhere.
    if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
    return;
  }
  if (fault && fault->kind == "stall") {
    HeldRequest held;
    hold(fault->seconds);
  }

  Reply reply;
  try {
    reply = router_.dispatch(req);
  } catch (const ApiError& e) {
    reply.status = e.status;
    reply.body = error_body(e.code, e.message);
  } catch (const std::exception& e) {
    write_log(LogLevel::Erro, std::string("[Norvo Servidor] ") + req.method + " " + req.path + ": " + e.what());
    auto err = internal_failure();
    reply.status = err.status;
    reply.body = error_body(err.code, err.message);
  }

  if (fault && fault->kind == "cut") {
    auto text = std::make_shared<std::string>(std::move(reply.body));
    res.status = reply.status;
    res.set_content_provider(text->size(), reply.content_type.c_str(),
                             [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && text->size() > 1) sink.write(text->data(), text->size() / 2);
                               return false;
                             });
    return;
  }
  write_reply(res, reply);
}

}  // namespace norvo::server
