// The user's own backups: the whole local database as one ".norvo-backup"
// file (a plain SQLite database in rollback-journal mode that passed an
// integrity check), in the folder of user backups or where the user chose.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/mod.h"

namespace norvo {

inline constexpr std::string_view kUserBackupExtension = "norvo-backup";

// "backups-manuais" in an isolated profile's data folder, else "Backups do
// Norvo" in the documents folder. Not created. Throws the data folder's
// error, or STORAGE_ERROR "Não foi possível localizar a pasta Documentos."
// (logged).
std::filesystem::path manual_backups_folder();

// folder/name when nothing is there, else "{stem} ({n}){extension}" for the
// first free n from 2 (the extension from the name's last dot).
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

// The local date and time as "%Y-%m-%d_%H%M%S".
std::string local_file_stamp(std::chrono::system_clock::time_point t);

// Removes from `folder` the hidden temporaries of backups and safety copies
// (".{name}.norvo-backup.{8 hex}.tmp" and its journal) last written over an
// hour before `now`: what a backup or a restore killed halfway leaves, which
// nothing else would ever remove. Answers how many went.
std::size_t remove_stale_user_backup_temporaries(const std::filesystem::path& folder,
                                                 std::chrono::system_clock::time_point now);

// Writes the backup file at `target` (the caller holds the database lock)
// and answers the notes not in the trash; the error's text otherwise.
struct BackupCopyResult {
  std::optional<std::int64_t> note_count;
  std::string error;
};
BackupCopyResult write_backup_copy(sqlite3* conn, const std::filesystem::path& target);

struct UserBackupDto {
  std::string path;
  std::string file_name;
  std::string folder;
  std::uint64_t size_bytes = 0;
  std::int64_t note_count = 0;
  std::int64_t event_count = 0;
  json::Ordered to_json() const;
};

// The command: nothing when the user cancelled the save dialog. Throws
// CommandError.
std::optional<UserBackupDto> create_user_backup(db::DbState& db, bool choose_location,
                                                std::string_view window = "main",
                                                std::chrono::system_clock::time_point now =
                                                    std::chrono::system_clock::now());

}  // namespace norvo
