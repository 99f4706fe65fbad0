/*
 * Copies the live database into a backups folder, checks the copy and keeps a bounded number of
 * good ones. A copy is written under a temporary name, checked, closed and only then renamed to
 * its final one. The automatic path clears temporaries whose writer is gone, checks the free
 * space, copies, then prunes old backups and side files. Writers and that cleaner coordinate
 * through an flock on the temporary, which also works between processes. The removal helpers for
 * restore and wipe count an absent file as removed.
 */
#include "store/backup.h"

#include <fmt/format.h>
#include <fmt/std.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "store/mod.h"

namespace norvo::db {

namespace fs = std::filesystem;

namespace {

using Stamp = unsigned __int128;

// Removes the temporary copy on every way out of the backup routine.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(fs::path path) : path_(std::move(path)) {}
  // After a successful rename there is nothing under this name, and remove then answers false with
  // no error, so the normal way out logs nothing. A real failure is logged, not thrown, since this
  // may run while another exception is on its way.
  ~TemporaryFileGuard() {
    std::error_code ec;
    if (fs::remove(path_, ec) || !ec || ec == std::errc::no_such_file_or_directory) return;
    write_log(LogLevel::Aviso,
              fmt::format("[Norvo Storage] Aviso em Drop: falha ao remover arquivo temporário "
                          "'{}': {}",
                          path_.string(), ec.message()));
  }

 private:
  fs::path path_;
};

// The writer's hold on its temporary: an exclusive flock, kept until the
// copy has its final name, so a later backup can tell a temporary still being
// written from one whose writer was killed. (flock and SQLite's own fcntl
// locks do not meet on Linux.)
class TemporaryWriterLock {
 public:
  // Does not throw: when the file cannot be opened, or five rounds end without a lock on the named
  // file, fd_ stays -1 and the destructor has nothing to close.
  explicit TemporaryWriterLock(const fs::path& path) {
    // A cleaner may take the fresh file between its creation and the lock
    // and remove it: the lock then holds a name no longer there, so start
    // again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Creates the file itself, before SQLite opens it, so the lock is there before the first
      // page. O_CLOEXEC keeps a started program from inheriting the descriptor and, with it, the
      // lock.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) return;
      struct stat held {}, named {};
      // The lock belongs to the open file, not to its name. Equal inode and device numbers show
      // that the name still leads to the file just locked.
      if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        return;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TemporaryWriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A second owner would close the same descriptor twice.
  TemporaryWriterLock(const TemporaryWriterLock&) = delete;
  TemporaryWriterLock& operator=(const TemporaryWriterLock&) = delete;

 private:
  int fd_ = -1;
};

// Matches the temporary and the side files SQLite may put beside it. Finished backups end in ".db"
// and do not match.
bool is_backup_temporary_name(std::string_view name) {
  return name.starts_with(kBackupPrefix) &&
         (name.ends_with(".tmp") || name.ends_with(".tmp-journal") || name.ends_with(".tmp-wal") ||
          name.ends_with(".tmp-shm"));
}

// The ".tmp" a temporary or one of its side files belongs to.
fs::path temporary_base(const fs::path& path) {
  // Cuts after the last ".tmp", so "x.tmp-wal" gives "x.tmp" and "x.tmp" stays as it is. The name
  // must contain ".tmp", which is_backup_temporary_name has established for the paths passed here.
  std::string name = path.filename().string();
  if (!name.ends_with(".tmp")) name.erase(name.rfind(".tmp") + 4);
  return path.parent_path() / name;
}

// Extended result codes keep the primary code in their low byte: with SQLITE_FULL at 13, both 13
// and 269 (256 + 13) count as a full disk.
bool disk_full_code(int rc) { return (rc & 0xFF) == SQLITE_FULL; }

// No row and a NULL both give an empty string, which the callers' comparisons with "ok" and
// "delete" then reject.
std::string first_row_text(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  if (!stmt.step()) return {};
  if (stmt.is_null(0)) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 0));
  return text != nullptr ? text : "";
}

std::optional<Stamp> parse_stamp(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  Stamp value = 0;
  constexpr Stamp kMax = ~Stamp{0};
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the value never wraps. With a maximum of 255 for illustration,
    // 25 followed by 5 passes (250 / 10 is 25) and gives 255, while 25 followed by 6 is refused
    // (249 / 10 is 24).
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The stamp of a finished automatic backup, read from its name.
std::optional<Stamp> backup_name_stamp(std::string_view name) {
  if (!is_valid_utf8(name) || !name.starts_with(kBackupPrefix) || !name.ends_with(".db"))
    return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 3);
  // The stamp follows the last underscore because a label may contain some itself: a stem ending
  // in "vantes_de_ligar_conta_1700000000000" gives 1700000000000.
  const auto underscore = stem.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  return parse_stamp(stem.substr(underscore + 1));
}

// An open failure, a failed query and any answer but "ok" all mean the same here: not a good
// backup.
bool passes_quick_check(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle before the result is checked, since SQLite usually hands one back even when
  // opening fails and it still has to be closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) return false;
  try {
    return first_row_text(conn.get(), "PRAGMA quick_check;") == "ok";
  } catch (const SqliteError&) {
    return false;
  }
}

// Steps through the folder with error codes, so a listing failure reaches the caller as a DbError
// and not as a filesystem exception. An error thrown by `on_entry` passes through unchanged.
template <class OnEntry>
void list_backups_folder(const fs::path& folder, OnEntry&& on_entry) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw DbError(DbError::BackupFailed{"Falha ao listar diretório de backups: " + ec.message()});
  for (const fs::directory_iterator end; it != end;) {
    on_entry(*it);
    it.increment(ec);
    if (ec)
      throw DbError(DbError::BackupFailed{"Erro ao acessar entrada no diretório de backups: " +
                                   ec.message()});
  }
}

bool is_regular_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec);
}

// Only files with a readable stamp that pass the quick check count towards the limit. A damaged
// file is neither counted nor removed, so it cannot push a good backup out.
void prune_backups(const fs::path& folder) {
  struct Candidate {
    Stamp stamp;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  list_backups_folder(folder, [&](const fs::directory_entry& entry) {
    if (!is_regular_file(entry)) return;
    const std::string name = entry.path().filename().string();
    const auto stamp = backup_name_stamp(name);
    if (!stamp) return;
    const bool good = passes_quick_check(entry.path());
    // Opening a backup for the check may leave side files next to it. Without force, a -wal with
    // content stays.
    remove_backup_sidecars(entry.path(), false);
    if (good) candidates.push_back({*stamp, entry.path()});
  });
  // Oldest first by the number in the name, whatever the label. With two more good backups than
  // kBackupsKept, the two lowest stamps go.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.stamp < b.stamp; });
  // Also keeps the unsigned subtraction below from wrapping when there are fewer backups than the
  // limit.
  if (candidates.size() <= kBackupsKept) return;
  const std::size_t excess = candidates.size() - kBackupsKept;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec;
    fs::remove(candidates[i].path, ec);
    if (ec)
      throw DbError(DbError::BackupFailed{fmt::format("Falha ao remover backup obsoleto '{}': {}",
                                               candidates[i].path.string(), ec.message())});
    // Forced, because a -wal is of no use once its database has been deleted.
    remove_backup_sidecars(candidates[i].path, true);
  }
}

// The caller supplies the error to throw, so restore and wipe report the same failure in their own
// kind.
void remove_or_throw(const fs::path& path, auto make_error) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw make_error(ec);
}

}  // namespace

// Appends to the whole file name, extension included: "a/b.db" with "-wal" gives "a/b.db-wal". A
// path without a file name gets the suffix as a name inside it.
fs::path sibling_path_with_suffix(const fs::path& path, std::string_view suffix) {
  if (!path.has_filename()) return path / fs::path(std::string(suffix));
  fs::path result = path;
  result.replace_filename(path.filename().string() + std::string(suffix));
  return result;
}

std::uint64_t unix_time_millis(const Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_utc().time_since_epoch())
          .count();
  // A clock set before 1970 gives 0, since a negative count would turn into a huge unsigned stamp.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void backup_database_to_file(sqlite3* db, const fs::path& temporary, const fs::path& final_path) {
  // Declared before the lock, so it is destroyed after it: the descriptor closes first, then the
  // temporary is removed if it is still there.
  TemporaryFileGuard guard(temporary);
  const TemporaryWriterLock held(temporary);
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(temporary.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owns the handle from here on, also when opening failed, and keeps it alive while the error
    // is read from it on the next line.
    Connection copy(raw);
    if (rc != SQLITE_OK) throw DbError(DbError::ConnectionOpen{SqliteError::from_code(rc, raw)});

    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db, "main");
    if (backup == nullptr)
      throw DbError(DbError::BackupFailed{std::string("Falha ao inicializar Online Backup: ") +
                                   sqlite3_errmsg(copy.get())});
    // A busy or locked step has copied nothing final; stepping again (within
    // a bound) keeps a half copy from passing as a finished backup.
    int step = SQLITE_OK;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // -1 asks for all remaining pages in one step. A source that stays busy is retried 100 times
      // with 50 ms between, about 5 seconds, and then fails the SQLITE_DONE test below.
      step = sqlite3_backup_step(backup, -1);
      if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
      sqlite3_sleep(50);
    }
    // Called before either result is judged, so the backup object is released on failure too.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
      throw DbError(DbError::BackupFailed{std::string("Falha na transferência de páginas: ") +
                                   sqlite3_errstr(step), disk_full_code(step)});
    if (finish != SQLITE_OK)
      throw DbError(DbError::BackupFailed{std::string("Falha na transferência de páginas: ") +
                                   sqlite3_errmsg(copy.get()), disk_full_code(finish)});

    std::string mode;
    try {
      mode = first_row_text(copy.get(), "PRAGMA journal_mode = DELETE;");
    } catch (const SqliteError& e) {
      throw DbError(DbError::BackupFailed{"Falha ao definir o modo de diário do backup: " + e.message(),
                                          disk_full_code(e.code())});
    }
    if (!ascii_iequals(mode, "delete"))
      throw DbError(DbError::BackupFailed{"Backup permaneceu no modo de diário '" + mode + "'"});

    std::string integrity;
    try {
      // The full check, run while the copy still has its temporary name: a damaged copy throws
      // here and never gets the final one.
      integrity = first_row_text(copy.get(), "PRAGMA integrity_check;");
    } catch (const SqliteError& e) {
      throw DbError(DbError::BackupFailed{"Erro ao checar integridade do snapshot: " + e.message()});
    }
    if (integrity != "ok")
      throw DbError(DbError::IntegrityCheckFailed{
          "Snapshot falhou na verificação de integridade (retornou: '" + integrity + "')"});
    // Closed by hand because a failure must stop the backup, and it has to happen before the side
    // files are cleared and the file is renamed.
    if (auto failure = close_connection(copy))
      throw DbError(DbError::BackupFailed{"Falha ao fechar a cópia do backup: " + *failure});
  }
  remove_backup_sidecars(temporary, false);
  std::error_code ec;
  // The lock is still held here, so a cleaner that finds the temporary sees a live writer until
  // the name is gone.
  fs::rename(temporary, final_path, ec);
  if (ec)
    throw DbError(DbError::BackupFailed{"Falha ao renomear arquivo de backup concluído: " + ec.message(),
                                        ec == std::errc::no_space_on_device});
}

fs::path create_automatic_backup(sqlite3* db, const fs::path& folder, std::string_view label,
                                 const Clock& clock) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is missing counts
  // as present and no folder is created.
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    fs::create_directories(folder, ec);
    if (ec) throw DbError(DbError::DirectoryCreation{folder, ec});
  }
  const std::string stem = fmt::format("{}v{}_{}", kBackupPrefix, label, unix_time_millis(clock));
  // Another process on the same folder may back up in the same millisecond
  // (two starts migrating at once): a shared temporary would be written by
  // both and renamed away under one of them.
  const fs::path temporary =
      folder / (stem + "." + new_uuid_v4().to_simple_string().substr(0, 8) + ".tmp");
  const fs::path final_path = folder / (stem + ".db");
  // Clearing what killed backups left is a courtesy to the disk: the backup
  // itself does not depend on it.
  try {
    if (fs::is_directory(folder, ec)) remove_abandoned_backup_temporaries(folder);
  } catch (const DbError& e) {
    write_log(LogLevel::Aviso, "[Norvo Storage] Aviso: limpeza da pasta de backups não concluída: " + e.display());
  }
  // Comes after the cleaning, so the space the abandoned copies took already counts as free.
  require_room_for_backup(db, folder);
  backup_database_to_file(db, temporary, final_path);
  // Old backups go only once the new one has its final name. A pruning failure still reaches the
  // caller, though the new file stays in place.
  if (fs::is_directory(folder, ec)) prune_backups(folder);
  remove_orphan_backup_sidecars(folder);
  return final_path;
}

std::size_t remove_backup_sidecars(const fs::path& path, bool force) {
  const fs::path wal = sibling_path_with_suffix(path, "-wal");
  const fs::path shm = sibling_path_with_suffix(path, "-shm");
  std::error_code ec;
  // A -wal with content may hold changes not yet in the database file, so without force both side
  // files stay and the answer is 0. An empty or absent -wal lets both go.
  if (!force && fs::exists(wal, ec) && fs::file_size(wal, ec) > 0 && !ec) {
    write_log(LogLevel::Aviso,
              fmt::format("[Norvo Storage] Aviso: '{}' tem conteúdo e foi preservado junto com o "
                          "-shm",
                          wal.string()));
    return 0;
  }
  std::size_t removed = 0;
  for (const fs::path& side : {wal, shm}) {
    std::error_code rm;
    if (fs::remove(side, rm)) {
      ++removed;
    } else if (rm && rm != std::errc::no_such_file_or_directory) {
      write_log(LogLevel::Aviso,
                fmt::format("[Norvo Storage] Aviso: falha ao remover arquivo auxiliar de backup "
                            "'{}': {}",
                            side.string(), rm.message()));
    }
  }
  return removed;
}

std::size_t remove_orphan_backup_sidecars(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return 0;
  // A set, because a base may have both a -wal and a -shm and one call handles the pair. The base
  // is only cut from the side file's name; whether that file exists is not looked at.
  std::set<std::string> bases;
  list_backups_folder(folder, [&](const fs::directory_entry& entry) {
    if (!is_regular_file(entry)) return;
    const std::string name = to_valid_utf8(entry.path().filename().string());
    if (!name.starts_with(kBackupPrefix)) return;
    if (name.ends_with("-wal") || name.ends_with("-shm"))
      bases.insert(name.substr(0, name.size() - 4));
  });
  std::size_t removed = 0;
  for (const auto& base : bases) removed += remove_backup_sidecars(folder / base, false);
  return removed;
}

// Judges by the modification time alone and does not consult the writer's lock;
// remove_abandoned_backup_temporaries is the one that does. A temporary goes only when it was last
// written more than kStaleBackupAge ago.
std::size_t remove_stale_backup_temporaries(const fs::path& folder, const Clock& clock) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return 0;
  const auto cutoff = clock.now_utc() - kStaleBackupAge;
  // Collected first and removed after the listing, so the folder does not change under the
  // iterator.
  std::vector<fs::path> stale;
  list_backups_folder(folder, [&](const fs::directory_entry& entry) {
    if (!is_regular_file(entry)) return;
    const std::string name = to_valid_utf8(entry.path().filename().string());
    if (!name.starts_with(kBackupPrefix)) return;
    if (!name.ends_with(".tmp") && !name.ends_with(".tmp-journal") && !name.ends_with(".tmp-wal") &&
        !name.ends_with(".tmp-shm"))
      return;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) return;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (written < cutoff) stale.push_back(entry.path());
  });
  std::size_t removed = 0;
  for (const fs::path& path : stale) {
    std::error_code rm;
    if (fs::remove(path, rm)) {
      ++removed;
    } else if (rm && rm != std::errc::no_such_file_or_directory) {
      write_log(LogLevel::Aviso, fmt::format("[Norvo Storage] Aviso: falha ao remover arquivo temporário "
                                             "de backup '{}': {}",
                                             path.string(), rm.message()));
    }
  }
  return removed;
}

// Works in two passes: the first decides for each ".tmp" whether its writer is gone, the second
// removes the files belonging to those. A copy and its side files thus share one verdict, however
// the folder lists them.
std::size_t remove_abandoned_backup_temporaries(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return 0;
  std::vector<fs::path> found;
  list_backups_folder(folder, [&](const fs::directory_entry& entry) {
    if (is_regular_file(entry) && is_backup_temporary_name(to_valid_utf8(entry.path().filename().string())))
      found.push_back(entry.path());
  });
  std::set<fs::path> gone_writers, held;
  for (const fs::path& path : found) {
    const fs::path base = temporary_base(path);
    if (gone_writers.contains(base) || held.contains(base)) continue;
    // Opened without O_CREAT, so looking for a copy does not create one.
    const int fd = ::open(base.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      // Side files with no copy beside them: nothing writes them any more.
      gone_writers.insert(base);
      continue;
    }
    // Does not wait: a refused lock means the copy is left alone together with its side files.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Removed while locked, so no new writer can take this very file.
      std::error_code rm;
      fs::remove(base, rm);
      gone_writers.insert(base);
    } else {
      held.insert(base);
    }
    ::close(fd);
  }
  std::size_t removed = 0;
  for (const fs::path& path : found) {
    if (!gone_writers.contains(temporary_base(path))) continue;
    std::error_code rm;
    // The copy itself already went in the first pass, so finding it absent still counts: a ".tmp"
    // with its "-wal" answers 2.
    if (fs::remove(path, rm) || (!rm && !fs::exists(path, rm))) {
      ++removed;
    } else if (rm && rm != std::errc::no_such_file_or_directory) {
      write_log(LogLevel::Aviso, fmt::format("[Norvo Storage] Aviso: falha ao remover arquivo temporário "
                                             "de backup '{}': {}",
                                             path.string(), rm.message()));
    }
  }
  return removed;
}

// Refuses a backup the disk has no room for before any page is copied. When the sizes or the free
// space cannot be read it lets the backup go ahead.
void require_room_for_backup(sqlite3* db, const fs::path& folder) {
  std::int64_t pages = 0, page_size = 0;
  try {
    Statement count(db, "PRAGMA page_count");
    if (count.step()) pages = count.int64(0);
    Statement size(db, "PRAGMA page_size");
    if (size.step()) page_size = size.int64(0);
  } catch (const SqliteError&) {
    return;  // the copy itself will tell what is wrong
  }
  struct statvfs fsinfo {};
  if (::statvfs(folder.c_str(), &fsinfo) != 0) return;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so space reserved for
  // root is left out.
  const auto free_bytes = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
  // The copy, its rollback journal while the mode changes, and some room for
  // the live database to go on writing.
  const auto needed = static_cast<std::uint64_t>(pages * page_size) + kBackupSpareBytes;
  if (free_bytes < needed) {
    throw DbError(DbError::BackupFailed{
        fmt::format("Espaço livre insuficiente para o backup: {} bytes livres, {} necessários", free_bytes, needed),
        true});
  }
}

void remove_file_for_restore(const fs::path& path) {
  remove_or_throw(path, [&](const std::error_code& ec) {
    return DbError(DbError::RestoreFailed{
        fmt::format("Falha ao remover arquivo '{}': {}", path.string(), ec.message())});
  });
}

namespace {
// Guards wipe_seam, which one thread may set while another is removing files.
std::mutex wipe_seam_mu;
WipeRemovalSeam wipe_seam;
}  // namespace

void set_wipe_removal_seam(WipeRemovalSeam seam) {
  std::lock_guard lock(wipe_seam_mu);
  wipe_seam = std::move(seam);
}

void remove_file_if_exists(const fs::path& path) {
  WipeRemovalSeam seam;
  {
    std::lock_guard lock(wipe_seam_mu);
    // Copied out so the seam runs without the mutex held; a seam that calls set_wipe_removal_seam
    // would otherwise lock it twice.
    seam = wipe_seam;
  }
  if (seam) {
    // An error from the seam is thrown as if the removal had failed, and the file is not touched.
    // With no error the real removal follows.
    if (const std::error_code ec = seam(path)) {
      throw DbError(DbError::WipeFailed{fmt::format("{}: {}", path.string(), ec.message())});
    }
  }
  remove_or_throw(path, [&](const std::error_code& ec) {
    return DbError(DbError::WipeFailed{fmt::format("{}: {}", path.string(), ec.message())});
  });
}

}  // namespace norvo::db
