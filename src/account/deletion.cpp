/*
 * Asks the server whether the account can be deleted, deletes it, and then clears what this
 * computer holds of it. delete_account has one turning point, the POST: an exception up to there
 * leaves everything local in place, while later failures are logged or reported without undoing
 * anything. The keys go before the database files. With wipe off, the cached record is left for
 * forget_cached_account, which the caller runs afterwards.
 */
#include "account/deletion.h"

#include <exception>

#include "account/profile_cache.h"
#include "core/db_error.h"
#include "core/log.h"

namespace norvo::account {

json::Ordered DeletionCheckDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["needsPassword"] = needs_password;
  json::Ordered ids = json::Ordered::array();
  for (const auto& id : blocked_workspaces) ids.push_back(id);
  o["blockedWorkspaces"] = std::move(ids);
  return o;
}

DeletionCheckDto DeletionCheckDto::from_json(const json::Value& value) {
  if (!value.is_object()) throw RecordError("DeletionCheckDto: " + json_type_name(value) + ", esperado objeto");
  DeletionCheckDto d;
  const auto needs = value.find("needsPassword");
  if (needs == value.end()) throw RecordError("campo `needsPassword` ausente");
  if (!needs->is_boolean()) throw RecordError("campo `needsPassword`: " + json_type_name(*needs) + ", esperado booleano");
  d.needs_password = needs->get<bool>();
  const auto blocked = value.find("blockedWorkspaces");
  // A missing list is read as empty, but one that is present must be an array: null is refused,
  // and so is a single item that is not text.
  if (blocked != value.end()) {
    if (!blocked->is_array())
      throw RecordError("campo `blockedWorkspaces`: " + json_type_name(*blocked) + ", esperado lista");
    for (const auto& id : *blocked) {
      if (!id.is_string()) throw RecordError("campo `blockedWorkspaces`: item " + json_type_name(id) + ", esperado texto");
      d.blocked_workspaces.push_back(id.get<std::string>());
    }
  }
  return d;
}

DeletionCheckDto account_deletion_check(AccountClient& client) {
  const json::Value reply = client.authorized_call("GET", "/me/deletion");
  try {
    return DeletionCheckDto::from_json(reply);
  } catch (const RecordError& e) {
    // A reply that cannot be read is treated like a server that cannot be reached, so callers need
    // not know RecordError.
    throw account_unreachable(e.what());
  }
}

void delete_account(KeyHolder& keys, db::DbState& db, const std::string& confirm,
                    const std::optional<std::string>& password, bool wipe) {
  AccountClient* client = keys.account_client();
  if (client == nullptr) throw not_signed_in();
  json::Value body = json::Value::object();
  body["confirm"] = confirm;
  // The key is sent even without a password, with null as its value.
  body["password"] = password ? json::Value(*password) : json::Value(nullptr);
  client->authorized_call("POST", "/me/delete", body);

  // From here on the account is gone on the server: each step goes on
  // whatever the one before it did.
  (void)client->clear_session();
  // A returned text means that the keyring kept the key. It is only logged, because stopping here
  // would leave the database behind for an account that no longer exists.
  if (const std::optional<std::string> failure = keys.forget_account()) {
    write_log(LogLevel::Aviso, "[Norvo Conta] Chave da conta não saiu do cofre: " + *failure);
  }

  if (!wipe) {
    write_log(LogLevel::Info, "[Norvo Conta] Conta apagada; os dados deste computador ficaram.");
    return;
  }
  // Put before every error of the wipe, so the user learns that the account itself is already gone
  // and does not take it for a failed deletion.
  const std::string prefix = "A conta foi apagada, mas nem tudo deste computador saiu: ";
  try {
    db::close_and_delete_database_files(db);
  } catch (const DbError& e) {
    // A file or the close: its own text; anything else as the store tells it.
    if (const auto* wipe_failed = e.get_if<DbError::WipeFailed>()) throw storage_error(prefix + wipe_failed->text);
    if (const auto* close_failed = e.get_if<DbError::ConnectionCloseFailed>())
      throw storage_error(prefix + close_failed->text);
    throw storage_error(prefix + e.display());
  } catch (const std::exception& e) {
    throw storage_error(prefix + e.what());
  }
  write_log(LogLevel::Info, "[Norvo Conta] Conta apagada; tudo deste computador também.");
}

// An empty account in place of a record is what clears the cache.
void forget_cached_account(db::DbState& db, const Clock& clock) { run_account_blocking(db, std::nullopt, clock); }

}  // namespace norvo::account
