/*
 * Sends the e-mail and password codes to the server and stores the account it answers with.
 * Confirming needs a signed-in client and refreshes the cached record; forgetting and resetting
 * use public requests, as the user may be signed out.
 */
#include "account/email_password.h"

#include "account/profile_cache.h"
#include "account/sign_in.h"

namespace norvo::account {

ResetInputDto ResetInputDto::from_json(const json::Value& value) {
  ResetInputDto in;
  json::Fields(value, "struct ResetInputDto")
      .required("email", in.email)
      .required("code", in.code)
      .required("password", in.password)
      .read();
  return in;
}

AccountDto account_verify_email(AccountClient& client, db::DbState& db, const std::string& code, const Clock& clock) {
  json::Value body = json::Value::object();
  body["code"] = code;
  const AccountDto account = account_from_reply(client.require_signed_in("/me/email/verify", body));
  // Reached only after the reply was read as an account, so a refused code leaves the cached
  // record alone.
  run_account_blocking(db, account, clock);
  return account;
}

void account_resend_verification(AccountClient& client) {
  (void)client.require_signed_in("/me/email/resend", json::Value::object());
}

void account_forgot_password(AccountClient& client, const std::string& email) {
  json::Value body = json::Value::object();
  body["email"] = email;
  // The answer says nothing either way: whether the address has an
  // account stays the server's secret.
  (void)client.post_public("/auth/password/forgot", body);
}

AccountDto account_reset_password(AccountClient& client, db::DbState& db, const ResetInputDto& input, const Clock& clock) {
  json::Value body = json::Value::object();
  body["code"] = input.code;
  // The reset opens a session, so the server is told which computer it is for.
  body["deviceName"] = client.device_label();
  body["email"] = input.email;
  body["password"] = input.password;
  // The request is made before finish_sign_in is entered; if it throws, no sign-in is stored.
  return finish_sign_in(client, db, client.post_public("/auth/password/reset", body), clock);
}

}  // namespace norvo::account
