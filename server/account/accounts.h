// The account routes: sign-up, sign-in, renewal and sign-out, the account
// record and its picture, e-mail confirmation and password reset, and the
// account's devices.
#pragma once

#include <cstdint>

#include "server/account/outbox.h"
#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

inline constexpr std::int64_t kEmailCodeMs = 24LL * 3600 * 1000;
inline constexpr std::int64_t kResetCodeMs = 30LL * 60 * 1000;
inline constexpr int kCodeTries = 5;

struct AccountContext {
  Database& db;
  ServerClock& clock;
  Outbox& outbox;
  std::int64_t access_token_seconds = 900;
};

void add_account_routes(Router& router, AccountContext& ctx);

}  // namespace norvo::server
