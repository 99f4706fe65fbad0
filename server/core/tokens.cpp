/*
 * Makes random tokens, hashes them, and reads them back from the Authorization header. Hashing
 * takes the exact text, so a token must reach token_hash without the scheme or surrounding spaces.
 */
#include "server/core/tokens.h"

#include <sodium.h>

#include <stdexcept>

#include "core/checksum.h"
#include "core/text.h"

namespace norvo::server {

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // The length includes the closing zero: 32 bytes give 43 characters, so 44 in all.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

std::string token_hash(std::string_view token) {
  auto h = sha256_hex(token);
  if (!h) throw std::runtime_error("sha256 unavailable");
  return *h;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  // The scheme matches in any letter case, so "bearer T" also yields "T".
  if (!ascii_iequals(authorization.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  auto token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace norvo::server
