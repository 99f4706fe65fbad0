// Device sessions: one device per sign-in, holding a refresh token (the
// one the client last presented stays good until it presents a newer one,
// so lost answers never sign the computer out) and short-lived access
// tokens. Every function here runs
// inside the caller's transaction.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

inline constexpr std::int64_t kRefreshUnusedMs = 180LL * 24 * 3600 * 1000;
inline constexpr std::int64_t kDisconnectNoticeMs = 30LL * 24 * 3600 * 1000;
inline constexpr std::int64_t kLastUsedStepMs = 60'000;

struct Caller {
  std::string account_id;
  std::string device_id;
};

// The account and device of the request's bearer token: 401 UNAUTHORIZED
// when it is missing, expired or revoked. Marks the device used (at most
// once a minute).
Caller authenticate(Database& db, const ServerClock& clock, const Call& call);

struct IssuedTokens {
  std::string refresh_token;
  std::string access_token;
};

// A new device of the account with its first tokens.
IssuedTokens open_device_session(Database& db, std::int64_t now_ms, const std::string& account_id,
                                 const std::string& device_name, std::int64_t access_seconds);

// A new access token for the device.
std::string issue_access_token(Database& db, std::int64_t now_ms, const std::string& device_id,
                               std::int64_t access_seconds);

// The eleven keys of the account, in their order.
json::Ordered account_dto(Database& db, const std::string& account_id);

// {refreshToken, accessToken, expiresIn, account}.
json::Ordered session_reply(Database& db, const IssuedTokens& tokens, std::int64_t access_seconds,
                            const std::string& account_id);

}  // namespace norvo::server
