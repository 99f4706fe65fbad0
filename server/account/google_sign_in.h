// Sign-in with the online calendar service: the client hands over the ID
// token it got from the service, and the server checks its RS256 signature
// against the service's key set, its issuer, audience and expiry. The
// account is found by the token's subject, or by its e-mail when the
// service vouches for it, else made anew.
//
// The setting lives in DIR/google.json: {"clientId", "keys" (the key set's
// file, or an https address), "issuers"? (the accepted issuers; the
// service's own by default)}. Without it the route answers 503.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "server/account/accounts.h"
#include "server/core/router.h"

namespace norvo::server {

struct GoogleSetting {
  std::string client_id;
  std::string keys;  // a file path, or an https address
  std::vector<std::string> issuers{"https://accounts.google.com", "accounts.google.com"};
};

// Nothing when the file is absent; throws when it is there but unreadable.
std::optional<GoogleSetting> read_google_setting(const std::filesystem::path& data_dir);

// The claims of an ID token that passes every check at `now_ms`; throws the
// sign-in's 401 otherwise.
json::Value checked_id_token(const std::string& token, const GoogleSetting& setting, const json::Value& key_set,
                             std::int64_t now_ms);

void add_google_route(Router& router, AccountContext& ctx, std::optional<GoogleSetting> setting);

}  // namespace norvo::server
