/*
 * Sends one request to the server and sorts the result into a reply or a failure text.
 * HttpServerTransport::send builds the request, takes its time limit from server_time_limit, and
 * hands complete UTF-8 text to reply_body. HTTP error statuses still count as replies; only a
 * request that could not be written or an answer that could not be fully read sets `failure`.
 */
#include "account/server_transport.h"

#include <exception>

#include "core/text.h"

namespace norvo::account {

namespace {

constexpr std::size_t kLargeBodyBytes = 1'048'576;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::chrono::seconds server_time_limit(std::string_view address, std::size_t body_bytes) {
  // The first match wins, so the address decides before the size does. Elsewhere a body of exactly
  // 1,048,576 bytes gets 20 seconds, and one byte more gets 180.
  if (ends_with(address, "/sync/wait")) return std::chrono::seconds(40);
  if (address.find("/sync/assets/") != std::string_view::npos) return std::chrono::seconds(180);
  if (body_bytes > kLargeBodyBytes) return std::chrono::seconds(180);
  return std::chrono::seconds(20);
}

json::Value reply_body(std::string_view text) {
  if (trim_white_space(text).empty()) return nullptr;
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TransportOutcome HttpServerTransport::send(std::string_view method, const std::string& address,
                                           const std::optional<json::Value>& body,
                                           const std::optional<std::string>& token) const {
  TransportOutcome out;
  http::Request request;
  request.method = std::string(method);
  request.url = address;
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  if (body) {
    // A body that cannot be written as JSON becomes a failure text like a network error, so
    // nothing is sent and the caller has one kind of result to handle.
    try {
      request.body = json::write(*body);
    } catch (const std::exception& e) {
      out.failure = std::string("pedido sem texto JSON: ") + e.what();
      return out;
    }
    request.headers.emplace_back("Content-Type", "application/json");
  }
  // Set after the body is written, because the limit depends on the size of the JSON text.
  request.time_limit = server_time_limit(address, request.body ? request.body->size() : 0);
  request.max_body_bytes = kMaxServerReplyBytes;

  // A client made for each call keeps `send` free of shared changing state, which is what lets
  // threads use one transport together.
  http::Client client = settings_ ? http::Client(*settings_) : http::Client();
  http::set_product_user_agent(client);
  const http::Outcome outcome = client.send(request);
  if (!outcome.answered()) {
    out.failure = std::string(http::failure_name(outcome.failure)) + ": " + outcome.detail;
    return out;
  }
  const http::Response& response = *outcome.response;
  // Oversized, cut and non-UTF-8 bodies are turned away before parsing. reply_body would read
  // broken text as null, and the caller would take that for a complete reply with no content.
  if (response.body_state == http::BodyState::TooLarge) {
    out.failure = "resposta maior que " + std::to_string(kMaxServerReplyBytes) + " bytes";
    return out;
  }
  if (response.body_state == http::BodyState::Cut) {
    out.failure = "resposta interrompida (" + std::string(http::failure_name(response.cut_by)) + ")";
    return out;
  }
  if (!is_valid_utf8(response.body)) {
    out.failure = "resposta fora de UTF-8";
    return out;
  }
  out.reply = ServerReply{static_cast<std::uint16_t>(response.status), reply_body(response.body)};
  return out;
}

}  // namespace norvo::account
