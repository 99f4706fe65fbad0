// Deleting the account on the server, then forgetting it here: the
// session and the account key (keyring and memory), a pending approval
// request, and either the cached record and picture (the data stays) or
// the whole local database with the automatic backups (a fresh one takes
// its place). Before the server has said yes nothing changes here; after
// it, the computer is signed out whatever fails later.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "account/key_holder.h"
#include "core/clock.h"
#include "store/mod.h"

namespace norvo::account {

struct DeletionCheckDto {
  bool needs_password = false;
  std::vector<std::string> blocked_workspaces;  // absent reads as empty

  json::Ordered to_json() const;
  static DeletionCheckDto from_json(const json::Value& value);  // throws RecordError
};

// GET /me/deletion; a 2xx reply that does not read is the unreachable
// server's error, its reading failure logged.
DeletionCheckDto account_deletion_check(AccountClient& client);

// POST /me/delete {confirm, password}, then everything this computer held
// of the account, in order; `wipe` erases the database and the automatic
// backups. Without wipe the caller removes the cached record afterwards
// (forget_cached_account).
void delete_account(KeyHolder& keys, db::DbState& db, const std::string& confirm,
                    const std::optional<std::string>& password, bool wipe);

// The cached record and picture go, in one statement under the lock.
void forget_cached_account(db::DbState& db, const Clock& clock = system_clock());

}  // namespace norvo::account
