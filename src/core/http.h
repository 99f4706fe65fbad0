// The program's one HTTP client, a small wrapper over libcurl. Every
// request is bounded: a time limit for the whole exchange (connection,
// redirects and body), a cap on the body kept in memory, and a redirect
// policy chosen by the caller. Only https is spoken, with the certificate
// and the host name verified; redirects never leave https. Tests reach
// loopback fakes through the test-only transport settings (their own CA,
// plain http to 127.0.0.1, shorter time limits).
//
// A client is cheap and holds only settings: each send uses a transfer of
// its own, so one client may serve several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header with this name (ASCII case ignored).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// application/x-www-form-urlencoded: name=value pairs joined by "&", every
// byte but ASCII letters, digits and "-._~" written as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent as it is; give the Content-Type among the headers.
  std::optional<std::string> body;

  // Per-request limits; absent ones come from the client.
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::uint64_t> max_body_bytes;
  std::optional<int> max_redirects;  // 0: a redirect is answered as it came

  // Set from another thread to end the request early (checked at least once
  // a second while it waits).
  const std::atomic<bool>* cancel = nullptr;

  // Form body with its Content-Type.
  Request& form(const std::vector<std::pair<std::string, std::string>>& pairs);
};

// Why a request got no usable answer, or why its body stopped.
enum class Failure {
  InvalidAddress,    // not an https address (or an unusable one)
  Resolve,           // the host name could not be resolved
  Connect,           // no connection
  Tls,               // the TLS handshake or the certificate check failed
  Timeout,           // the time limit ran out
  TooManyRedirects,  // more redirects than the policy allows
  InsecureRedirect,  // a redirect to anything but https
  Dropped,           // the connection broke off (sending or receiving)
  Cancelled,         // the caller's cancel flag was set
  Other,
};

// A short Portuguese name of the failure kind for log lines. It never
// carries the address, which may be a secret (a subscribed link).
std::string_view failure_name(Failure failure) noexcept;

enum class BodyState {
  Complete,
  TooLarge,  // more than max_body_bytes arrived; the transfer was stopped
  Cut,       // the body broke off (see Response::cut_by)
};

struct Response {
  int status = 0;
  Headers headers;  // of the final response, in the order received
  std::string body;  // at most max_body_bytes
  BodyState body_state = BodyState::Complete;
  Failure cut_by = Failure::Other;  // why, when body_state is Cut
  std::string final_url;            // after redirects
};

// Either a response (whatever its status) or the failure that kept every
// answer away. `detail` is libcurl's text for the log of callers whose
// addresses are not secret; it may name the host.
struct Outcome {
  std::optional<Response> response;
  Failure failure = Failure::Other;
  std::string detail;

  bool answered() const { return response.has_value(); }
};

// Only for tests: what a loopback fake needs.
struct TransportSettings {
  std::filesystem::path ca_file;     // trust only this CA instead of the system's
  bool allow_loopback_http = false;  // http://127.0.0.1, ://localhost and ://[::1]
  std::optional<std::chrono::milliseconds> time_limit_cap;  // every limit cut to this
};

class Client {
 public:
  Client();
  explicit Client(TransportSettings test_only);

  // Defaults for the requests that do not set their own.
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }
  void set_max_body_bytes(std::uint64_t bytes) { max_body_bytes_ = bytes; }
  void set_max_redirects(int redirects) { max_redirects_ = redirects; }
  void set_user_agent(std::string agent) { user_agent_ = std::move(agent); }

  std::chrono::milliseconds time_limit() const { return time_limit_; }
  std::uint64_t max_body_bytes() const { return max_body_bytes_; }
  int max_redirects() const { return max_redirects_; }
  const std::string& user_agent() const { return user_agent_; }

  // Blocks until the request ends; never throws for network trouble.
  Outcome send(const Request& request) const;

 private:
  TransportSettings transport_;
  std::chrono::milliseconds time_limit_{30'000};
  std::uint64_t max_body_bytes_ = 33'554'432;
  int max_redirects_ = 0;
  std::string user_agent_;
};

// "Norvo/" followed by the version text of this build.
std::string product_user_agent();
void set_product_user_agent(Client& client);

}  // namespace norvo::http
