// Opening, reporting and closing the account session on this computer:
// sign-up, sign-in with a password or with the online calendar service,
// sign-out, and the status the account screen shows (the cached record
// when the server cannot be asked). Signing in stores the session through
// the account client and caches the record; nothing else local changes.
#pragma once

#include <optional>
#include <string>

#include "account/account_client.h"
#include "account/account_records.h"
#include "core/clock.h"
#include "core/json.h"
#include "imports/google_oauth.h"
#include "store/mod.h"

namespace norvo::account {

struct RegisterInputDto {
  std::string username;
  std::string email;
  std::string phone;
  std::string password;
  std::string display_name;  // empty when absent

  static RegisterInputDto from_json(const json::Value& value);
};

AccountDto account_register(AccountClient& client, db::DbState& db, const RegisterInputDto& input,
                            const Clock& clock = system_clock());
AccountDto account_login(AccountClient& client, db::DbState& db, const std::string& login,
                         const std::string& password, const Clock& clock = system_clock());
AccountDto account_login_google(AccountClient& client, db::DbState& db, const imports::GoogleFlowEnv& google = {},
                                const Clock& clock = system_clock());
void account_logout(AccountClient& client, db::DbState& db);
AccountStatusDto account_status(AccountClient& client, db::DbState& db, const Clock& clock = system_clock());

// The common ending of every sign-in: the session stored, the record cached.
AccountDto finish_sign_in(AccountClient& client, db::DbState& db, const json::Value& reply, const Clock& clock);

}  // namespace norvo::account
