// Automatic safety backups of the live database: an online copy into the
// backups folder, made self-contained (journal mode DELETE), checked, and
// only then given its final name; the folder keeps the five newest good
// copies. Also the small file-removal helpers of backups, restore and wipe.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/clock.h"

namespace norvo::db {

inline constexpr std::string_view kBackupPrefix = "norvo_backup_";
inline constexpr std::size_t kBackupsKept = 5;

// Copies the live database into "norvo_backup_v{label}_{ms}.db" in `folder`
// and prunes older backups. The caller holds the database lock and no
// transaction. Answers the new file's path; throws DbError.
std::filesystem::path create_automatic_backup(sqlite3* db, const std::filesystem::path& folder,
                                              std::string_view label,
                                              const Clock& clock = system_clock());

// Online copy into `temporary`, journal mode DELETE, integrity check, rename
// to `final_path`. Nothing is left at `temporary` whatever happens.
void backup_database_to_file(sqlite3* db, const std::filesystem::path& temporary,
                             const std::filesystem::path& final_path);

// Removes leftover "-wal"/"-shm" files of automatic backups. Throws DbError
// when the folder cannot be listed.
std::size_t remove_orphan_backup_sidecars(const std::filesystem::path& folder);

// Removes what backups killed halfway left in `folder`: files named
// "norvo_backup_…" ending in ".tmp" (with SQLite's side files of one) that
// were last written over an hour ago, so a backup that another process is
// writing now is left alone. Answers how many went; throws DbError when the
// folder cannot be listed.
inline constexpr std::chrono::hours kStaleBackupAge{1};
std::size_t remove_stale_backup_temporaries(const std::filesystem::path& folder,
                                            const Clock& clock = system_clock());

// Removes the temporaries (and their side files) whose writer is gone: a
// backup holds an exclusive lock on its temporary until it is renamed, so an
// unlocked one was left by a process killed halfway. Run before every
// backup. Answers how many files went; throws DbError when the folder cannot
// be listed.
std::size_t remove_abandoned_backup_temporaries(const std::filesystem::path& folder);

// Throws DbError BackupFailed (disk_full) when `folder`'s disk has less room
// than a copy of `db` and a margin.
inline constexpr std::uint64_t kBackupSpareBytes = std::uint64_t{1} << 20;
void require_room_for_backup(sqlite3* db, const std::filesystem::path& folder);

// Removes the "-wal" and "-shm" beside `path`; without `force` a non-empty
// "-wal" (and its "-shm") is kept. Never fails: problems are logged.
std::size_t remove_backup_sidecars(const std::filesystem::path& path, bool force);

// x.db with "-wal" gives x.db-wal.
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path,
                                               std::string_view suffix);

std::uint64_t unix_time_millis(const Clock& clock = system_clock());

// A missing file is success; another failure throws DbError RestoreFailed /
// WipeFailed.
void remove_file_for_restore(const std::filesystem::path& path);
void remove_file_if_exists(const std::filesystem::path& path);

// Tests only: asked before each removal of remove_file_if_exists; an error
// it answers stands for the removal's failure (on Linux an open file is
// removed all the same, so a held file cannot show it). Empty: none.
using WipeRemovalSeam = std::function<std::error_code(const std::filesystem::path&)>;
void set_wipe_removal_seam(WipeRemovalSeam seam);

}  // namespace norvo::db
