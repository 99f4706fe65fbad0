// Passing the provisional local user's data to the signed-in account: every
// column that refers to users is rewritten to the account id, in one
// transaction, after an automatic backup.
#pragma once

#include <filesystem>
#include <string_view>

#include <sqlite3.h>

namespace norvo::db {

// The caller holds the lock and must not be inside a transaction.
void link_local_user_to_account(sqlite3* conn, std::string_view account_id,
                                const std::filesystem::path& backups_dir);

}  // namespace norvo::db
