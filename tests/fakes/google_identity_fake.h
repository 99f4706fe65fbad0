// A loopback fake of the online calendar service's sign-in: an RSA key of
// its own published as a key set (a file norvo-server's setting can name),
// ID tokens signed with it, and the token and revocation endpoints the
// client's authorization talks to.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "fakes/loopback_server.h"

namespace norvo::test {

class GoogleIdentityFake {
 public:
  static constexpr const char* kIssuer = "https://accounts.google.com";
  static constexpr const char* kClientId = "123-abc.apps.example";

  GoogleIdentityFake();
  ~GoogleIdentityFake();

  // {"keys":[{kty, kid, alg, use, n, e}]}.
  json::Value key_set() const;
  // Writes the key set into `folder` and a norvo-server setting
  // (google.json) that names it with this fake's client id.
  void write_server_setting(const std::filesystem::path& folder) const;

  // An RS256 token of these claims, signed by this fake's key (or by a
  // stranger's when `foreign`).
  std::string sign(const json::Value& claims, bool foreign = false) const;
  // The usual claims: issuer, audience, subject, e-mail, name, expiry an
  // hour after `now_seconds`.
  json::Value claims(const std::string& subject, const std::string& email, std::int64_t now_seconds) const;

  // The token endpoint answers `token_reply`; revocations are recorded.
  void start();
  std::string token_address() const { return service_.base_url() + "/token"; }
  std::string revoke_address() const { return service_.base_url() + "/revoke"; }
  http::TransportSettings transport() const { return service_.transport(); }
  void set_token_reply(json::Value reply);
  std::vector<std::string> revoked() const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  LoopbackServer service_;
  mutable std::mutex mu_;
  json::Value token_reply_ = json::Value::object();
  std::vector<std::string> revoked_;
};

}  // namespace norvo::test
