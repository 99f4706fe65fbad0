// The last account record and picture this computer saw, kept in the
// settings table so the account screen still shows who is signed in when
// the server cannot be asked, and the picture is fetched only when it
// changed. Reading never fails: an unreadable entry counts as absent.
#pragma once

#include <sqlite3.h>

#include <optional>

#include "account/account_client.h"
#include "account/account_records.h"
#include "store/app_settings.h"
#include "store/mod.h"

namespace norvo::account {

inline constexpr const char* kProfileKey = db::settings::kAccountProfile.name;
inline constexpr const char* kAvatarKey = db::settings::kAccountAvatar.name;

std::optional<AccountDto> read_cached_profile(sqlite3* conn);
std::optional<CachedAvatar> read_cached_avatar(sqlite3* conn);

// With a record: stores it as account.profile. Without: removes
// account.profile, account.avatar and account.organizations together.
// Throws the storage failure.
void account_cache_blocking(sqlite3* conn, const std::optional<AccountDto>& record, const Clock& clock = system_clock());
// With a value: stores it as account.avatar; without: removes account.avatar.
void cached_avatar(sqlite3* conn, const std::optional<CachedAvatar>& value, const Clock& clock = system_clock());

// account_cache_blocking under the database lock, every failure answered
// as the store's storage failure (logged).
void run_account_blocking(db::DbState& db, const std::optional<AccountDto>& record, const Clock& clock = system_clock());
std::optional<AccountDto> read_cached_profile_blocking(db::DbState& db);

// GET /me: the signed-in status with the fresh record, or signed out; a
// second 401 after a renewal ends the session. Never touches the database.
AccountStatusDto fetch_me(AccountClient& client);

}  // namespace norvo::account
