// Reaching the online calendar service on the user's behalf: the sign-in in
// the user's browser (authorization code with PKCE over a loopback
// redirect), reading its JSON replies, authorized reads, and giving the
// access back. At most one sign-in runs at a time and the user can cancel
// it. The code, verifier and tokens never reach the log.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/ids.h"
#include "core/json.h"

namespace norvo::imports {

// The service's addresses and this application's registration with it,
// from the build settings (tests give their own).
struct GoogleEndpoints {
  std::string authorization;
  std::string token;
  std::string revocation;
  std::string calendar_api;
  std::string client_id;
  std::string client_secret;

  static GoogleEndpoints from_build();
};

// What the sign-in depends on; the defaults are the program's.
struct GoogleFlowEnv {
  GoogleEndpoints endpoints = GoogleEndpoints::from_build();
  const Clock* clock = &system_clock();
  Random* random = &system_random();
  // Opens the consent page (only https addresses); throws CommandError.
  std::function<void(const std::string&)> open_browser;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds turn{150};
  std::chrono::milliseconds read_limit{5000};
  std::chrono::seconds wait_limit{300};
  // Only tests: how the HTTP client reaches a loopback fake.
  std::optional<http::TransportSettings> transport;
};

struct GoogleAuthorization {
  std::shared_ptr<http::Client> client;
  json::Value token_reply;
};

std::atomic<bool>& google_flow_busy();

// The three mappers of a failed conversation: each logs its cause at AVISO
// and answers the STORAGE_ERROR the user sees.
CommandError google_client_failure(const http::Outcome& outcome);
CommandError google_io_failure(std::string_view cause);
CommandError google_text_failure(std::string_view reason);

GoogleAuthorization google_oauth_authorize(std::string_view scope, const GoogleFlowEnv& env = {});
json::Value google_get_json(const http::Client& client, const std::string& url, const std::string& access_token);
json::Value read_google_response(const http::Outcome& outcome);
void revoke_google_token(const http::Client& client, const GoogleEndpoints& endpoints, const std::string& token);

// Every byte outside ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);
std::string percent_decode_query(std::string_view raw);
// One whole answer to the browser on an accepted loopback connection.
void write_loopback_response(int fd, std::string_view status, std::string_view body);

// The two pages the browser is shown (312 and 301 bytes).
extern const std::string_view kLoopbackSuccessPage;
extern const std::string_view kLoopbackRefusalPage;

// Pieces of the sign-in, exposed for tests.
std::string pkce_verifier(Random& random);
std::string pkce_challenge(std::string_view verifier);
std::string authorization_address(const GoogleEndpoints& endpoints, std::string_view redirect, std::string_view scope,
                                  std::string_view challenge, std::string_view state);

}  // namespace norvo::imports
