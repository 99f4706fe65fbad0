/*
 * Keeps one account session alive and sends requests with it. A token comes from the memory cache
 * or, once that has expired, from a POST to /auth/refresh with the refresh token in the vault; the
 * new refresh token goes to the vault before the access token is cached. A 401 to that renewal
 * ends the session and may carry a disconnect order, pending until disconnect_done. session_mu_ is
 * held through the whole renewal, and refused_mu_ and pending_mu_ may be taken inside it, so code
 * holding either of those must not ask for a token.
 */
#include "account/account_client.h"

#include <algorithm>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/texts.h"

namespace norvo::account {

namespace {

// Returned as it stands: kRenewAhead is not taken off this one.
constexpr std::chrono::seconds kDefaultLifetime{840};
constexpr std::chrono::seconds kRenewAhead{60};

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// `error.code` of a refusal, when it is a text.
std::optional<std::string> error_text(const json::Value& body, const char* key) {
  // Each level is checked before it is entered, so a body that is a list, or has a text under
  // `error`, gives nothing instead of throwing.
  if (!body.is_object()) return std::nullopt;
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  const auto value = error->find(key);
  if (value == error->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::chrono::seconds access_token_lifetime(const json::Value* expires_in) {
  // Only an unsigned integer is a lifetime (nlohmann reads any non-negative
  // integer text as one; a value built in memory may hold it signed).
  if (expires_in == nullptr || !expires_in->is_number_integer()) return kDefaultLifetime;
  if (!expires_in->is_number_unsigned() && expires_in->get<std::int64_t>() < 0) return kDefaultLifetime;
  const std::uint64_t seconds = expires_in->get<std::uint64_t>();
  // Keeps the subtraction below from going negative: 59 gives 0, 60 gives 0 as well, and 900 gives
  // 840.
  if (seconds < static_cast<std::uint64_t>(kRenewAhead.count())) return std::chrono::seconds(0);
  // Far beyond any real lifetime; kept from overflowing the clock.
  constexpr std::uint64_t kLongest = 10ull * 365 * 24 * 3600;
  // Clamped while still unsigned, so the cast cannot overflow. The margin comes off afterwards,
  // which makes the longest answer 315,360,000 - 60 = 315,359,940 s.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest))) - kRenewAhead;
}

CommandError server_error(std::uint16_t status, const json::Value& body) {
  const std::string message = error_text(body, "message").value_or("O servidor do Norvo recusou o pedido.");
  // 401 is tested first because it is also below 500. So 401 gives NoActiveSession, 404
  // ValidationError and 503 StorageError.
  const CommandErrorCode code = status == 401  ? CommandErrorCode::NoActiveSession
                                : status < 500 ? CommandErrorCode::ValidationError
                                               : CommandErrorCode::StorageError;
  json::Value details = json::Value::object();
  details["code"] = error_text(body, "code").value_or("");
  details["status"] = status;
  return CommandError(code, message, details);
}

CommandError account_unreachable(std::string_view cause) {
  write_log(LogLevel::Aviso, std::string("[Norvo Conta] Servidor de contas indisponível: ") + std::string(cause));
  return storage_error("Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
}

CommandError not_signed_in() { return validation_error("Entre na sua conta primeiro."); }

AccountDto account_from_reply(const json::Value& body) {
  try {
    return AccountDto::from_json(body);
  } catch (const RecordError& e) {
    // The RecordError text holds a key and type names but no field value, so the log line this
    // writes carries no account data.
    throw account_unreachable(e.what());
  }
}

std::string device_label(const std::optional<std::string>& computer_name, const std::optional<std::string>& host_name) {
  // A name that is not valid UTF-8 is passed over, not repaired, and the next source is tried.
  if (computer_name && is_valid_utf8(*computer_name)) return "Norvo no " + *computer_name;
  if (host_name && !host_name->empty() && is_valid_utf8(*host_name)) return "Norvo no " + *host_name;
  return "Norvo no computador";
}

AccountClient::AccountClient(std::string api_base, std::string device_label, std::unique_ptr<ServerTransport> transport,
                             platform::CredentialVault vault, const Clock& clock)
    : api_base_(std::move(api_base)),
      device_label_(std::move(device_label)),
      transport_(std::move(transport)),
      vault_(std::move(vault)),
      clock_(&clock) {}

std::string AccountClient::account_url(std::string_view path) const { return api_base_ + std::string(path); }

ServerReply AccountClient::send(std::string_view method, std::string_view path, const std::optional<json::Value>& body,
                                const std::optional<std::string>& token) {
  TransportOutcome outcome = transport_->send(method, account_url(path), body, token);
  // Only an exchange that brought no reply throws. A reply with status 401 or 500 is returned for
  // the caller to judge.
  if (!outcome.reply) throw account_unreachable(outcome.failure);
  return std::move(*outcome.reply);
}

std::optional<std::string> AccountClient::valid_access_token() {
  std::optional<std::string> token;
  bool refused = false;
  {
    std::lock_guard lock(session_mu_);
    token = valid_access_token_locked();
    // Read and reset under the lock that guards its setting, so one refused renewal is announced
    // by one caller even when several threads are waiting here.
    refused = std::exchange(refused_, false);
  }
  // session_mu_ is not recursive: a hook that asked for a token under it would deadlock.
  if (refused) session_cleared();
  return token;
}

void AccountClient::set_session_cleared_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mu_);
  cleared_hook_ = std::move(hook);
}

void AccountClient::session_cleared() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mu_);
    // Copied so that the call happens with hook_mu_ free; a hook that installs another hook would
    // otherwise deadlock.
    hook = cleared_hook_;
  }
  if (hook) hook();
}

std::optional<std::string> AccountClient::valid_access_token_locked() {
  // The margin is already off `expires`, so a token stored with a lifetime of 0 is never served
  // from here: the next call renews.
  if (session_ && session_->expires > clock_->monotonic()) return session_->access_token;

  const platform::VaultRead stored = vault_.vault_read();
  // An unreadable vault throws instead of answering nothing, so callers do not mistake it for a
  // signed-out account.
  if (stored.error) throw storage_error(std::string(platform::texts().session_vault_prefix) + *stored.error);
  if (!stored.secret) return std::nullopt;
  // Refused already: the server is not asked again, and nothing was cleared
  // to tell anyone of.
  if (is_refused_entry(*stored.secret)) return std::nullopt;

  json::Value body = json::Value::object();
  body["refreshToken"] = *stored.secret;
  // Sent with session_mu_ held: other threads that need a token wait, then find the one cached
  // here instead of sending the same refresh token again. If the server cannot be reached, send
  // throws and the vault entry stays for the next try.
  const ServerReply reply = send("POST", "/auth/refresh", body, std::nullopt);

  if (reply.status == 401) {
    const std::optional<std::string> code = error_text(reply.body, "code");
    bool kept = true;
    // An empty optional equals neither text, so a 401 without a code ends the session and leaves
    // no order.
    if (code == "DEVICE_WIPE" || code == "DEVICE_DISCONNECTED") {
      std::lock_guard pending(pending_mu_);
      pending_ = *code == "DEVICE_WIPE" ? PendingDisconnect::Wiped : PendingDisconnect::Disconnected;
      // On disk before the session entry goes: without that entry this
      // computer would never hear the order again.
      if (!order_file_.empty()) {
        if (const auto failure =
                write_file_atomically(order_file_, pending_ == PendingDisconnect::Wiped ? "apagar\n" : "manter\n", 0600)) {
          write_log(LogLevel::Erro, "[Norvo Computadores] Não foi possível guardar a ordem de desconexão: " +
                                        failure->message);
          // Makes the && below skip vault_delete, so the refresh token outlives this refusal.
          kept = false;
        }
      }
    }
    session_.reset();
    // Signed out either way. An entry that stays (the order could not be
    // kept, or the keyring would not let it go) is asked about again at the
    // next start, and carries the order once more then; until then it counts
    // as no session: asking on every call and telling the page each time
    // made every screen that reads the account on that news ask again.
    const bool removed = kept && !vault_.vault_delete();
    if (!removed) {
      std::lock_guard refused(refused_mu_);
      // The token itself is remembered, not a flag, so a sign-in that stores a different one is
      // not held back by this refusal.
      refused_entry_ = *stored.secret;
    }
    refused_ = true;
    return std::nullopt;
  }
  if (is_success(reply.status)) {
    // Throws unless the session was stored, so session_ is set on the next line.
    store_session_reply(reply.body);
    return session_->access_token;
  }
  // Any other status, such as 503, throws and leaves the vault entry alone: a passing server
  // failure signs nobody out.
  throw server_error(reply.status, reply.body);
}

// Every field is checked before anything is stored, so a reply without `account` leaves the vault
// and the cached session as they were.
AccountDto AccountClient::store_session_reply(const json::Value& reply) {
  const std::optional<std::string> refresh = json::text_member(reply, "refreshToken");
  if (!refresh) throw account_unreachable("sessão sem refreshToken");
  const std::optional<std::string> access = json::text_member(reply, "accessToken");
  if (!access) throw account_unreachable("sessão sem accessToken");
  const auto expires_in = reply.find("expiresIn");
  const std::chrono::seconds lifetime = access_token_lifetime(expires_in == reply.end() ? nullptr : &*expires_in);
  const auto account_it = reply.find("account");
  if (account_it == reply.end()) throw account_unreachable("campo `account` ausente");
  const AccountDto account = account_from_reply(*account_it);

  // The vault comes before the cache. If the write fails, the new access token is not cached, and
  // no session runs whose refresh token would be gone at the next start.
  if (const std::optional<std::string> failure = vault_.vault_write(*refresh)) {
    write_log(LogLevel::Erro, "[Norvo Conta] Não foi possível guardar a sessão: " + *failure);
    throw storage_error(platform::texts().session_vault_not_stored);
  }
  session_ = AccountSession{*access, clock_->monotonic() + lifetime};
  return account;
}

AccountDto AccountClient::accept_session_reply(const json::Value& reply) {
  // Waits for a renewal in flight, so that one finishes first and cannot overwrite the session
  // stored here.
  std::lock_guard lock(session_mu_);
  return store_session_reply(reply);
}

std::optional<std::string> AccountClient::force_token_refresh() {
  {
    std::lock_guard lock(session_mu_);
    // The lock is released before the renewal because valid_access_token takes it itself. If
    // another thread renews in between, its fresh token is what this call returns.
    session_.reset();
  }
  return valid_access_token();
}

ServerReply AccountClient::authorized_request(std::string_view method, std::string_view path,
                                              const std::optional<json::Value>& body) {
  const std::optional<std::string> token = valid_access_token();
  if (!token) throw not_signed_in();
  ServerReply first = send(method, path, body, token);
  if (first.status != 401) return first;
  const std::optional<std::string> renewed = force_token_refresh();
  // The renewal was refused, so the caller gets the first 401; authorized_call turns it into
  // NoActiveSession.
  if (!renewed) return first;
  // Whatever comes back is final, another 401 included, so a token the server keeps refusing
  // cannot cause a loop.
  return send(method, path, body, renewed);
}

json::Value AccountClient::authorized_call(std::string_view method, std::string_view path,
                                           const std::optional<json::Value>& body) {
  ServerReply reply = authorized_request(method, path, body);
  if (!is_success(reply.status)) throw server_error(reply.status, reply.body);
  return std::move(reply.body);
}

json::Value AccountClient::post_public(std::string_view path, const json::Value& body,
                                       const std::optional<std::string>& token) {
  ServerReply reply = send("POST", path, body, token);
  if (!is_success(reply.status)) throw server_error(reply.status, reply.body);
  return std::move(reply.body);
}

json::Value AccountClient::require_signed_in(std::string_view path, const json::Value& body) {
  // Renews only when the cached token is due by the clock. A 401 to the POST itself throws, unlike
  // in authorized_call.
  const std::optional<std::string> token = valid_access_token();
  if (!token) throw not_signed_in();
  return post_public(path, body, token);
}

std::optional<std::string> AccountClient::clear_session() {
  {
    std::lock_guard lock(session_mu_);
    session_.reset();
  }
  std::optional<std::string> failure = vault_.vault_delete();
  // Runs even when the vault kept its entry; the caller learns of that from the returned failure.
  session_cleared();
  return failure;
}

bool AccountClient::has_stored_session() {
  const platform::VaultRead stored = vault_.vault_read();
  // Decided without asking the server. An unreadable vault counts as no session here, whereas
  // valid_access_token throws for it.
  return !stored.error && stored.secret.has_value() && !is_refused_entry(*stored.secret);
}

bool AccountClient::is_refused_entry(const std::string& refresh_token) {
  std::lock_guard lock(refused_mu_);
  // While nothing has been refused the optional is empty and matches no token.
  return refused_entry_ == refresh_token;
}

void AccountClient::set_disconnect_order_file(std::filesystem::path file) {
  std::lock_guard lock(pending_mu_);
  // An order heard before the path is set stays in memory only; nothing writes it to the file
  // later.
  order_file_ = std::move(file);
}

PendingDisconnect AccountClient::pending_disconnect() {
  std::lock_guard lock(pending_mu_);
  // An order heard by this process wins. The file is read only when memory holds none, as after a
  // restart.
  if (pending_ != PendingDisconnect::None || order_file_.empty()) return pending_;
  const std::optional<std::string> stored = read_whole_file(order_file_);
  if (!stored) return PendingDisconnect::None;
  // Anything but a wipe order keeps the data: erasing is never a guess.
  return *stored == "apagar\n" ? PendingDisconnect::Wiped : PendingDisconnect::Disconnected;
}

void AccountClient::disconnect_done() {
  std::lock_guard lock(pending_mu_);
  pending_ = PendingDisconnect::None;
  if (order_file_.empty()) return;
  std::error_code ec;
  // A file that does not exist is no error for remove, so calling this with no order stored logs
  // nothing.
  std::filesystem::remove(order_file_, ec);
  if (ec) write_log(LogLevel::Erro, "[Norvo Computadores] A ordem de desconexão não saiu do disco: " + ec.message());
}

PendingDisconnect AccountClient::take_pending_disconnect() {
  const PendingDisconnect pending = pending_disconnect();
  // From here a restart no longer finds the order. A caller whose work must survive one uses
  // pending_disconnect, does the work, then calls disconnect_done.
  if (pending != PendingDisconnect::None) disconnect_done();
  return pending;
}

}  // namespace norvo::account
