// The one gateway to the maker's server. The client knows the API base and
// this computer's label, keeps the short-lived access token in memory and
// the refresh token in the keyring, renews the access token when it is due
// (one renewal at a time for every thread), attaches it to each request and
// turns every failure into the CommandError the user reads. Sync, sharing,
// agents and error reports send their requests through authorized_call and
// authorized_request too.
//
// Every operation blocks on the network: callers run it on a worker, and
// never while they hold the database lock. No token ever reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_records.h"
#include "account/server_transport.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/credential_vault.h"

namespace norvo::account {

// What another computer asked when it disconnected this one.
enum class PendingDisconnect { None, Disconnected, Wiped };

// The cached access token and the monotonic instant it stops being used.
struct AccountSession {
  std::string access_token;
  std::chrono::steady_clock::time_point expires;
};

// How long an access token is used: its lifetime less a minute (none below
// a minute), 840 s when the reply gave no lifetime as an unsigned integer.
std::chrono::seconds access_token_lifetime(const json::Value* expires_in);

class AccountClient {
 public:
  AccountClient(std::string api_base, std::string device_label, std::unique_ptr<ServerTransport> transport,
                platform::CredentialVault vault, const Clock& clock = system_clock());

  const std::string& api_base() const { return api_base_; }
  const std::string& device_label() const { return device_label_; }
  const platform::CredentialVault& vault() const { return vault_; }
  const ServerTransport& transport() const { return *transport_; }

  // api_base followed by the path.
  std::string account_url(std::string_view path) const;

  // A usable access token, renewed first when due; nothing when signed out.
  std::optional<std::string> valid_access_token();
  // The same after dropping the cached token.
  std::optional<std::string> force_token_refresh();

  // With the bearer token; on a 401 one forced renewal and one resend.
  // Answers every status; refuses without a session ("Entre na sua conta
  // primeiro.") and when the server cannot be reached.
  ServerReply authorized_request(std::string_view method, std::string_view path,
                                 const std::optional<json::Value>& body = std::nullopt);
  // authorized_request, and a status outside 200..299 becomes server_error.
  json::Value authorized_call(std::string_view method, std::string_view path,
                              const std::optional<json::Value>& body = std::nullopt);
  // A POST without renewal or resend; the bearer only when given.
  json::Value post_public(std::string_view path, const json::Value& body,
                          const std::optional<std::string>& token = std::nullopt);
  // post_public with the current token; refuses without a session.
  json::Value require_signed_in(std::string_view path, const json::Value& body);

  // Checks a session reply, stores its refresh token in the keyring and
  // caches its access token; answers its account record.
  AccountDto accept_session_reply(const json::Value& reply);
  // Drops the cached token and the keyring entry (whose failure it answers,
  // the session being gone from memory in any case).
  std::optional<std::string> clear_session();
  bool has_stored_session();

  // Where a disconnect order heard from the server is kept (a 0600 file of
  // the data folder) until it has been carried out, so a process that ends
  // first carries it out at its next start. Unset: kept in memory only.
  void set_disconnect_order_file(std::filesystem::path file);
  // The order heard and not yet carried out, in memory or on disk.
  PendingDisconnect pending_disconnect();
  // Once carried out: the order is forgotten, the file removed.
  void disconnect_done();
  // pending_disconnect(), then disconnect_done().
  PendingDisconnect take_pending_disconnect();

  // Called, with no lock of the client held, after any road cleared the
  // stored session: a renewal refused (a disconnect order among them), a
  // sign-out, a deletion. The page is told through it; the hook must not
  // block.
  void set_session_cleared_hook(std::function<void()> hook);

  // One request to the path as it is, no renewal; a transport failure is
  // account_unreachable.
  ServerReply send(std::string_view method, std::string_view path, const std::optional<json::Value>& body,
                   const std::optional<std::string>& token);

 private:
  // Both with the session lock held by the caller.
  std::optional<std::string> valid_access_token_locked();
  AccountDto store_session_reply(const json::Value& reply);
  void session_cleared();

  std::string api_base_;
  std::string device_label_;
  std::unique_ptr<ServerTransport> transport_;
  platform::CredentialVault vault_;
  const Clock* clock_;

  std::mutex session_mu_;
  std::optional<AccountSession> session_;
  // Set under session_mu_ when a refused renewal dropped the session; the
  // hook runs once the lock is released.
  bool refused_ = false;
  // The stored refresh token the server refused while the keyring still
  // holds it; a newer sign-in stores another.
  bool is_refused_entry(const std::string& refresh_token);
  std::mutex refused_mu_;
  std::optional<std::string> refused_entry_;
  std::mutex hook_mu_;
  std::function<void()> cleared_hook_;
  std::mutex pending_mu_;
  PendingDisconnect pending_ = PendingDisconnect::None;
  std::filesystem::path order_file_;
};

// The error of a refused request: the server's `error.message` (else "O
// servidor do Norvo recusou o pedido."), NO_ACTIVE_SESSION for 401,
// VALIDATION_ERROR below 500, STORAGE_ERROR from 500, details {code, status}.
CommandError server_error(std::uint16_t status, const json::Value& body);
// The server could not be reached: logs the cause at AVISO and answers the
// STORAGE_ERROR the user reads.
CommandError account_unreachable(std::string_view cause);
// "Entre na sua conta primeiro."
CommandError not_signed_in();

// Reads a 2xx reply as an account record; a reply that is not one is the
// unreachable-server error, with the reading failure as the logged cause.
AccountDto account_from_reply(const json::Value& body);

// "Norvo no " and the computer's name: COMPUTERNAME when set, else the host
// name, else "computador".
std::string device_label(const std::optional<std::string>& computer_name, const std::optional<std::string>& host_name);

}  // namespace norvo::account
