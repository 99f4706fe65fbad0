// Bearer and refresh tokens: random texts handed out once and kept only as
// their SHA-256, so a copy of the database opens no session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::server {

// 32 random bytes in URL-safe base64 without padding.
std::string new_token();
// 64 lower-case hex digits.
std::string token_hash(std::string_view token);
// The token of an "Authorization: Bearer T" header value.
std::optional<std::string> bearer_token(std::string_view authorization);

}  // namespace norvo::server
