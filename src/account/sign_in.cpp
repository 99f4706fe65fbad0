#include "account/sign_in.h"

#include "account/profile_cache.h"
#include "core/log.h"
#include "platform/texts.h"

namespace norvo::account {

RegisterInputDto RegisterInputDto::from_json(const json::Value& value) {
  RegisterInputDto in;
  json::Fields(value, "struct RegisterInputDto")
      .required("username", in.username)
      .required("email", in.email)
      .required("phone", in.phone)
      .required("password", in.password)
      .defaulted("displayName", [&](json::Node v) { in.display_name = v.string(); })
      .read();
  return in;
}

AccountDto finish_sign_in(AccountClient& client, db::DbState& db, const json::Value& reply, const Clock& clock) {
  AccountDto account = client.accept_session_reply(reply);
  run_account_blocking(db, account, clock);
  return account;
}

AccountDto account_register(AccountClient& client, db::DbState& db, const RegisterInputDto& input, const Clock& clock) {
  json::Value body = json::Value::object();
  body["username"] = input.username;
  body["email"] = input.email;
  body["phone"] = input.phone;
  body["password"] = input.password;
  body["displayName"] = input.display_name;
  body["deviceName"] = client.device_label();
  const json::Value reply = client.post_public("/auth/register", body);
  AccountDto account;
  try {
    account = client.accept_session_reply(reply);
  } catch (const CommandError& e) {
    // The server made the account; only this computer could not keep its
    // session. Creating it again would meet the name taken: the page opens
    // the sign-in with the login filled instead.
    json::Value details = json::Value::object();
    details["accountCreated"] = true;
    details["login"] = input.username;
    throw CommandError(e.code, "Sua conta foi criada. " + e.message + " Entre com ela em \"Já possuo conta\".",
                       std::move(details));
  }
  run_account_blocking(db, account, clock);
  return account;
}

AccountDto account_login(AccountClient& client, db::DbState& db, const std::string& login, const std::string& password,
                         const Clock& clock) {
  json::Value body = json::Value::object();
  body["login"] = login;
  body["password"] = password;
  body["deviceName"] = client.device_label();
  return finish_sign_in(client, db, client.post_public("/auth/login", body), clock);
}

AccountDto account_login_google(AccountClient& client, db::DbState& db, const imports::GoogleFlowEnv& google,
                                const Clock& clock) {
  const imports::GoogleAuthorization auth = imports::google_oauth_authorize("openid email profile", google);
  // The sign-in needs only the identity: the access goes back at once.
  if (const std::optional<std::string> access = json::text_member(auth.token_reply, "access_token")) {
    imports::revoke_google_token(*auth.client, google.endpoints, *access);
  }
  const std::optional<std::string> id_token = json::text_member(auth.token_reply, "id_token");
  if (!id_token) throw storage_error("O Google não devolveu a identidade. Tente de novo.");
  json::Value body = json::Value::object();
  body["idToken"] = *id_token;
  body["deviceName"] = client.device_label();
  return finish_sign_in(client, db, client.post_public("/auth/google", body), clock);
}

void account_logout(AccountClient& client, db::DbState& db) {
  std::optional<std::string> token;
  try {
    token = client.valid_access_token();
  } catch (const CommandError&) {
    // Signing out goes on locally whatever the renewal met.
  }
  if (token) {
    // Sent straight through the transport: a failure here is worth one log
    // line, not the unreachable-server line as well.
    const TransportOutcome outcome =
        client.transport().send("POST", client.account_url("/auth/logout"), json::Value::object(), token);
    std::optional<std::string> failure;
    if (!outcome.reply) {
      failure = "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo. (" + outcome.failure + ")";
    } else if (outcome.reply->status < 200 || outcome.reply->status > 299) {
      failure = server_error(outcome.reply->status, outcome.reply->body).message;
    }
    if (failure) write_log(LogLevel::Aviso, "[Norvo Conta] Saída no servidor falhou: " + *failure);
  }
  const std::optional<std::string> vault_failure = client.clear_session();
  run_account_blocking(db, std::nullopt);
  if (vault_failure) {
    // An entry left behind would sign this computer in again at the next
    // start: the user must hear that the sign-out is not complete.
    write_log(LogLevel::Aviso, "[Norvo Conta] Sessão não saiu do cofre: " + *vault_failure);
    throw storage_error(platform::texts().session_vault_not_removed);
  }
}

AccountStatusDto account_status(AccountClient& client, db::DbState& db, const Clock& clock) {
  std::optional<AccountStatusDto> status;
  try {
    status = fetch_me(client);
  } catch (const CommandError&) {
    if (!client.has_stored_session()) throw;
    std::optional<AccountDto> cached = read_cached_profile_blocking(db);
    if (!cached) throw;
    return AccountStatusDto{true, std::move(cached), true};
  }
  run_account_blocking(db, status->account, clock);
  return *status;
}

}  // namespace norvo::account
