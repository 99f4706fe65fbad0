// Putting a backup in place of the live database file so that at every step
// the previous database can be put back: the backup is copied beside the
// database and checked there, the previous file gains a second name, and
// one rename replaces the database path at once. Whatever connection can be
// opened afterwards (the restored one, else the previous one) goes into the
// slot; when none can, the error names every file and what to do by hand.
// The caller holds the database lock and the slot is empty.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/clock.h"
#include "store/mod.h"

namespace norvo::db {

enum class RestoreCandidate { RestoredSnapshot, OriginalInPlace, OriginalRevertedToTarget };
std::string_view restore_candidate_name(RestoreCandidate kind);

// The file operations of a swap, in the order they may happen.
enum class RestoreFileOp {
  CopyBackup,       // the backup copied to the temporary beside the target
  PreserveTarget,   // the previous file given its preserved second name
  RemoveWal,
  RemoveShm,
  RenameCopy,       // the checked copy renamed onto the target
  RemoveTarget,     // a failed copy removed where nothing was before
  RenameBack,       // the preserved file renamed back onto the target
  RemovePreserved,  // the preserved name dropped when it still is the target
};

// Tests drive failures and kills through this: `before` may answer an error
// that the operation then fails with, `after` runs once it succeeded.
class RestoreFileHook {
 public:
  virtual ~RestoreFileHook() = default;
  virtual std::error_code before(RestoreFileOp, const std::filesystem::path&) { return {}; }
  virtual void after(RestoreFileOp, const std::filesystem::path&) {}
};
// Not owned; nullptr removes it.
void set_restore_file_hook(RestoreFileHook* hook);

// Checks the temporary copy before it may replace anything; throws DbError
// (DatabaseCorrupted for a damaged copy, RestoreFailed otherwise).
using RestoreCopyCheck = std::function<void(const std::filesystem::path& copy)>;
// The plain check: the copy opens read-only and passes integrity_check.
void check_copy_integrity(const std::filesystem::path& copy);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Opens the file read-write without creating it, with the connection
// pragmas. A restored snapshot must still be the checked copy (same inode;
// a rename moves no bytes) and is migrated; the others pass integrity_check.
Connection open_validated_database(const std::filesystem::path& path,
                                   const std::filesystem::path& backups_dir, RestoreCandidate kind,
                                   std::optional<FileIdentity> expected = std::nullopt);

struct ReplacedFile {
  std::optional<std::filesystem::path> preserved;  // none: nothing was at the target
  FileIdentity restored;                           // the copy now at the target
};

// Copies, checks and swaps the backup in at `target`; throws DbError, after
// putting the previous file back where it can.
ReplacedFile replace_database_file(const std::filesystem::path& target,
                                   const std::filesystem::path& backup,
                                   const RestoreCopyCheck& check, const Clock& clock = system_clock());

// The preserved file renamed back onto the target; throws RestoreFailed.
void restore_original_back(const std::filesystem::path& target, const std::filesystem::path& preserved);

// The whole swap and reopen: `slot` (empty) receives the connection that
// could be opened. Answers the preserved previous file, if there was one;
// throws DbError.
std::optional<std::filesystem::path> swap_and_reopen(Connection& slot,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& backups_dir,
                                                     const std::filesystem::path& backup,
                                                     const RestoreCopyCheck& check,
                                                     const Clock& clock = system_clock());

// Beside a preserved file that a failed recovery left for the user to put
// back by hand (the recovery texts tell them its name): the start after it
// must not rename that file.
std::filesystem::path left_for_user_marker(const std::filesystem::path& preserved);

// What a restore killed halfway leaves beside the database: temporary
// copies "{stem}.restore_tmp_*.tmp" last written over an hour ago, and a
// preserved "{stem}.corrupted_*.db" that is only a second name of the
// database file itself (and the note of a file left for the user once that
// file is gone). Answers how many went; never throws.
std::size_t remove_restore_leftovers(const std::filesystem::path& target,
                                     const Clock& clock = system_clock());

}  // namespace norvo::db
