// The account routes: sign-up, sign-in, renewal and sign-out, the account
// record and its picture, e-mail confirmation and password reset, and the
// account's devices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/account/outbox.h"
#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

inline constexpr std::int64_t kEmailCodeMs = 24LL * 3600 * 1000;
inline constexpr std::int64_t kResetCodeMs = 30LL * 60 * 1000;
inline constexpr int kCodeTries = 5;
// Codes an address may ask for (a password reset, a new confirmation) in
// one hour; each new code comes with five fresh tries.
inline constexpr int kCodeRequestsPerHour = 5;
inline constexpr std::int64_t kCodeRequestWindowMs = 3600LL * 1000;

struct AccountContext {
  Database& db;
  ServerClock& clock;
  Outbox& outbox;
  std::int64_t access_token_seconds = 900;
  // The key codes are hashed under; kept outside the database
  // (code_key_file), so a copy of the database cannot read the codes.
  std::string code_key;
};

// DIR/codigos.chave: 32 random bytes made at the first start, 0600.
// Throws when it can be neither read nor made.
std::string load_code_key(const std::filesystem::path& data_dir);

void add_account_routes(Router& router, AccountContext& ctx);

}  // namespace norvo::server
