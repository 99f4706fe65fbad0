// The recovery key and the setting up of sync: the first computer of the
// account makes the account key, shows a recovery key, asks two of its
// groups back and only then publishes the public key with the recovery blob
// (the account secret sealed under a key derived from the recovery key).
// Another computer gets the account key back by typing the recovery key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/platform.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/keys/seal.h"

namespace norvo::sync {

using RecoveryBytes = std::array<std::uint8_t, 20>;

struct PendingRecoverySetup {
  std::array<int, 2> ask{};
  KeyPair key_pair;
  RecoveryBytes recovery_bytes{};
  bool existing_key = false;
  ~PendingRecoverySetup() { wipe(recovery_bytes); }
};

struct RecoverySetupDto {
  std::string recovery_key;
  std::array<int, 2> ask{};
  json::Ordered to_json() const;
};

// 44 characters: 9 groups of 4 joined by "-", the last 4 the check.
std::string format_recovery_key(const RecoveryBytes& bytes);
std::string recovery_check_code(const RecoveryBytes& bytes);
Key32 recovery_account_key(const RecoveryBytes& bytes);
// The two positions (1..9, ascending, always two) from two random bytes.
std::array<int, 2> choose_positions(std::uint8_t e0, std::uint8_t f0);
// The typed key read leniently (blanks, hyphens, lower case, O for 0, I and
// L for 1); a mistyped one throws the typing error.
RecoveryBytes parse_recovery_key(std::string_view typed);
// The file's text, CR LF after every line.
std::string recovery_file_text(std::string_view key_text);

RecoverySetupDto sync_begin_setup(SyncEngine& engine);
// False when the user closed the dialog.
bool sync_save_recovery_file(SyncEngine& engine, platform::FileDialogs* dialogs, const std::string& window);
void sync_finish_setup(SyncEngine& engine, db::DbState& db, const std::vector<std::string>& answers);
void sync_restore_with_recovery(SyncEngine& engine, db::DbState& db, std::string_view typed);
void mark_recovery_checked(db::DbState& db);

}  // namespace norvo::sync
