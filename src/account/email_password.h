// The account's e-mail and password codes: confirming the address with the
// mailed code or asking for another, and setting a new password with a
// reset code, which signs this computer in as a password sign-in does. The
// server makes, mails, checks and expires the codes; the texts go through
// unchanged.
#pragma once

#include <string>

#include "account/account_client.h"
#include "account/account_records.h"
#include "core/clock.h"
#include "core/json.h"
#include "store/mod.h"

namespace norvo::account {

struct ResetInputDto {
  std::string email;
  std::string code;
  std::string password;

  static ResetInputDto from_json(const json::Value& value);
};

AccountDto account_verify_email(AccountClient& client, db::DbState& db, const std::string& code,
                                const Clock& clock = system_clock());
void account_resend_verification(AccountClient& client);
void account_forgot_password(AccountClient& client, const std::string& email);
AccountDto account_reset_password(AccountClient& client, db::DbState& db, const ResetInputDto& input,
                                  const Clock& clock = system_clock());

}  // namespace norvo::account
