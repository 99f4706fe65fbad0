// Choosing a backup to restore: the chosen file is opened as untrusted
// input (read-only, immutable, no trusted schema, defensive), must be a
// sound database of this program whose schema this version knows, and is
// counted for the summary the user confirms with its one-use token.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "maintenance/pending_restore.h"
#include "store/mod.h"

namespace norvo {

inline constexpr std::string_view kNotABackup = "Este arquivo não é um backup do Norvo.";
inline constexpr std::string_view kDamagedBackup = "Este backup está danificado e não pode ser restaurado.";
inline constexpr std::string_view kNewerBackup =
    "Este backup foi feito por uma versão mais nova do Norvo. Atualize o Norvo para restaurá-lo.";
inline constexpr std::string_view kOtherAccountBackup =
    "Este backup é de outra conta do Norvo. Entre com essa conta para restaurá-lo.";

// Whose data the live database holds: unknown (no connection), the
// provisional local user (not linked), or an account; and which account is
// signed in here (the cached account record), which linking a space alone
// would not tell on a computer that has linked nothing yet.
struct LiveAccount {
  bool known = false;
  std::optional<std::string> account_id;  // nothing: not linked to an account
  std::optional<std::string> signed_in;   // nothing: no account signed in
};
// Read under the caller's lock; never throws.
LiveAccount read_live_account(sqlite3* conn);

// Whose backup this is: its linked user, else the account it had cached as
// signed in; nothing for a backup made before any sign-in.
std::optional<std::string> backup_account(sqlite3* conn);
// A backup of an account restores where that account is signed in, else
// (nobody signed in) where it is this database's linked user; a backup of
// no account restores anywhere.
bool backup_belongs_here(const std::optional<std::string>& backup, const LiveAccount& live);
LiveAccount read_live_account(db::DbState& db);

struct BackupCounts {
  std::int64_t notes = 0;
  std::int64_t notebooks = 0;
  std::int64_t events = 0;
};

// The counts, or the message the user reads.
struct InspectionRefusal {
  std::string message;
};
using Inspection = std::variant<BackupCounts, InspectionRefusal>;

// The versions of the program's migrations, in order.
std::vector<std::string> known_migration_versions();

Inspection inspect_backup_file(const std::filesystem::path& path, std::span<const std::string> known_versions,
                               const LiveAccount& live);

// The first column of the first row, or 0 on any failure.
std::int64_t backup_candidate_count(sqlite3* conn, const char* sql);

// The swap's check of its temporary copy: the same inspection; throws
// DbError.
void check_restore_copy(const std::filesystem::path& copy, const LiveAccount& live);

// RFC 3339 in UTC with "+00:00", the fraction of the second in 3, 6 or 9
// digits as needed (none when zero).
std::string saved_at_text(std::int64_t seconds, std::int64_t nanoseconds);

struct BackupSummaryDto {
  std::string token;
  std::string file_name;
  std::int64_t note_count = 0;
  std::int64_t notebook_count = 0;
  std::int64_t event_count = 0;
  std::optional<std::string> saved_at;
  json::Ordered to_json() const;
};

// The command: nothing when the user cancelled the open dialog. Throws
// CommandError.
std::optional<BackupSummaryDto> choose_backup_to_restore(db::DbState& db, PendingRestore& pending,
                                                         std::string_view window = "main");

}  // namespace norvo
