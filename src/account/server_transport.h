// How every request reaches the maker's server. The transport only carries
// a request and brings back the status with the reply read as JSON; what a
// status means, tokens and error texts are the account client's business
// (account_client.h). It holds no state, so every thread shares one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"

namespace norvo::account {

inline constexpr std::uint64_t kMaxServerReplyBytes = 33'554'432;

// The reply of any status, 4xx and 5xx included. The body is null when the
// text is empty, only blanks, or not JSON.
struct ServerReply {
  std::uint16_t status = 0;
  json::Value body;
};

// Either a reply or the description of why none could be read (no
// connection, the time limit, a reply too large, cut or not UTF-8).
struct TransportOutcome {
  std::optional<ServerReply> reply;
  std::string failure;
};

class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  // `address` is the full address; with a token the request carries it as
  // a bearer, with a body its JSON text as application/json.
  virtual TransportOutcome send(std::string_view method, const std::string& address,
                                const std::optional<json::Value>& body,
                                const std::optional<std::string>& token) const = 0;
};

// The time limit of the whole request: the long poll waits longest, image
// transfers and large bodies long, everything else briefly.
std::chrono::seconds server_time_limit(std::string_view address, std::size_t body_bytes);

// The reply text read as JSON: blank or unreadable text is null.
json::Value reply_body(std::string_view text);

// send_server_request: one new HTTP request per call over the program's
// HTTP client, with the product's User-Agent.
class HttpServerTransport final : public ServerTransport {
 public:
  HttpServerTransport() = default;
  // Only tests and development runs: how the client reaches a loopback
  // norvo-server (its CA).
  explicit HttpServerTransport(http::TransportSettings settings) : settings_(std::move(settings)) {}

  TransportOutcome send(std::string_view method, const std::string& address, const std::optional<json::Value>& body,
                        const std::optional<std::string>& token) const override;

 private:
  std::optional<http::TransportSettings> settings_;
};

}  // namespace norvo::account
