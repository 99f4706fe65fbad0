/*
 * Replaces a database file with a backup and reopens it, holding the old file under a second name
 * so that it can be put back. The backup is copied beside the target, checked, renamed over it,
 * then opened and migrated. Device and inode numbers tie the checked copy to the file that ends up
 * at the target. When a step fails after the old file got its second name, the code tries to bring
 * that file back and reopen it, and the error thrown tells how far that went. A separate sweep
 * clears names and copies left by interrupted runs.
 */
#include "store/restore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "store/backup.h"

namespace norvo::db {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process and not owned here: a hook that has been set must outlive its use,
// or be replaced with null first.
std::atomic<RestoreFileHook*> g_hook{nullptr};

// An error from the hook stands in for a failure of the real operation, and callers return or
// throw before they touch the disk. The matching after call is made only once the operation has
// succeeded.
std::error_code injected(RestoreFileOp op, const fs::path& path) {
  RestoreFileHook* hook = g_hook.load();
  return hook != nullptr ? hook->before(op, path) : std::error_code{};
}

void done(RestoreFileOp op, const fs::path& path) {
  if (RestoreFileHook* hook = g_hook.load()) hook->after(op, path);
}

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// A bare name such as "norvo.db" has an empty parent path; "." stands for it so that the folder
// can be opened and synced.
fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string name_of(const fs::path& target) {
  return target.has_filename() ? target.filename().string() : std::string("norvo.db");
}

// For "norvo.db" this is "norvo", the prefix shared by temporary copies, preserved files and the
// sweep that looks for both. A change here must keep those three in step.
std::string stem_of(const fs::path& target) {
  return target.has_filename() ? target.stem().string() : std::string("norvo");
}

// A rename reaches the disk with the folder's entry.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is an extra effort: a folder that can't be opened is passed over, and the
  // operation before it still counts as done.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Links are not followed, so a dangling symbolic link counts as existing and its name is treated
// as taken.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Returns the error instead of throwing, so each caller can choose its own message and recovery.
// POSIX rename replaces an existing destination in one step, which the swap and the way back both
// rely on.
std::error_code rename_file(RestoreFileOp op, const fs::path& from, const fs::path& to) {
  if (auto ec = injected(op, to)) return ec;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_code(errno);
  sync_folder(folder_of(to));
  done(op, to);
  return {};
}

// Missing is fine; another failure throws RestoreFailed.
void remove_for_restore(RestoreFileOp op, const fs::path& path) {
  if (auto ec = injected(op, path)) {
    throw DbError(DbError::RestoreFailed{
        fmt::format("Falha ao remover arquivo '{}': {}", path.string(), ec.message())});
  }
  remove_file_for_restore(path);
  done(op, path);
}

std::error_code copy_file_flushed(const fs::path& from, const fs::path& to) {
  if (auto ec = injected(RestoreFileOp::CopyBackup, to)) return ec;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_code(errno);
  // O_EXCL makes the open fail if the name already exists, so the copy never overwrites another
  // file. Mode 0600 keeps the copied data to its owner.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(in);
    return errno_code(err);
  }
  std::vector<char> buffer(1 << 20);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked. With a full buffer of 1048576 and a first write of
    // 400000, the next round offers the remaining 648576. EINTR leaves err at 0 and repeats the
    // same piece; another error ends the loop.
    for (ssize_t put = 0; put < n && err == 0;) {
      const ssize_t w = ::write(out, buffer.data() + put, static_cast<std::size_t>(n - put));
      if (w < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      put += w;
    }
    if (err != 0) break;
  }
  // The copy must be on the disk before a rename can put it at the target.
  if (err == 0 && ::fsync(out) != 0) err = errno;
  // Close can report a late write error, so its result counts too, but it must not hide an earlier
  // one.
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  // A partly written file stays at this point; the caller's CopyGuard removes it.
  if (err != 0) return errno_code(err);
  done(RestoreFileOp::CopyBackup, to);
  return {};
}

// Removes the temporary copy however the swap ends.
class CopyGuard {
 public:
  explicit CopyGuard(fs::path path) : path_(std::move(path)) {}
  ~CopyGuard() {
    std::error_code ec;
    // After a successful swap the copy has been renamed away, so remove finds nothing and sets no
    // error; that case is quiet. A real failure is only logged, because a destructor must not
    // throw.
    if (fs::remove(path_, ec) || !ec || ec == std::errc::no_such_file_or_directory) return;
    write_log(LogLevel::Aviso,
              fmt::format("[Norvo Storage] Aviso em Drop: falha ao remover arquivo temporário de "
                          "restauração '{}': {}",
                          path_.string(), ec.message()));
  }

 private:
  fs::path path_;
};

// No row and a NULL both give an empty string, which the integrity checks treat as a failure
// because it is not "ok".
std::string first_row(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  if (!stmt.step() || stmt.is_null(0)) return {};
  return stmt.text(0);
}

Connection open_read_only(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // The handle is wrapped before the result is tested: SQLite usually returns one even when
  // opening fails, and it still has to be closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) throw DbError(DbError::ConnectionOpen{SqliteError::from_code(rc, raw)});
  return conn;
}

std::string join_cleanup(const std::string& earlier, const std::string& added) {
  if (earlier.empty()) return added;
  if (added.empty()) return earlier;
  return earlier + "; " + added;
}

// The first free preserved name; the second name is made at once so no
// other restore can take it.
fs::path preserve_target(const fs::path& target, std::uint64_t ms) {
  const fs::path folder = folder_of(target);
  const std::string stem = stem_of(target);
  // With stem "norvo" and ms 5 the names tried are norvo.corrupted_5.db, norvo.corrupted_5_1.db,
  // norvo.corrupted_5_2.db and so on.
  for (std::uint64_t n = 0;; ++n) {
    const fs::path candidate =
        folder / (n == 0 ? fmt::format("{}.corrupted_{}.db", stem, ms)
                         : fmt::format("{}.corrupted_{}_{}.db", stem, ms, n));
    if (exists_at(candidate)) continue;
    std::error_code ec = injected(RestoreFileOp::PreserveTarget, candidate);
    // A hard link gives the same file a second name and leaves the target where it is. The later
    // rename over the target replaces only that name, and the old data lives on under this one.
    // Link fails with EEXIST if the name was taken after the test above, and the next number is
    // tried.
    if (!ec && ::link(target.c_str(), candidate.c_str()) != 0) {
      if (errno == EEXIST) continue;
      ec = errno_code(errno);
    }
    if (ec) throw DbError(DbError::RestoreFailed{"Falha ao preservar banco danificado: " + ec.message()});
    sync_folder(folder);
    done(RestoreFileOp::PreserveTarget, candidate);
    return candidate;
  }
}

// The preserved file stays the user's to rename: noted beside it.
void mark_left_for_user(const fs::path& preserved) {
  // The marker's existence is the whole message, so no content is written. Without a preserved
  // file there is nothing to mark, and failing to create the marker is only logged so that it
  // can't hide the restore error being built.
  if (!exists_at(preserved)) return;
  const fs::path marker = left_for_user_marker(preserved);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    write_log(LogLevel::Aviso, fmt::format("[Norvo Storage] Aviso: falha ao anotar o arquivo preservado '{}': {}",
                                           preserved.string(), std::strerror(errno)));
    return;
  }
  ::fsync(fd);
  ::close(fd);
  sync_folder(folder_of(preserved));
}

}  // namespace

fs::path left_for_user_marker(const fs::path& preserved) {
  fs::path marker = preserved;
  // Appends to the file name without a separator: norvo.corrupted_5.db gets
  // norvo.corrupted_5.db.manter. The sweep matches this ending by its own literals, so both places
  // must change together.
  marker += ".manter";
  return marker;
}

void set_restore_file_hook(RestoreFileHook* hook) { g_hook.store(hook); }

std::string_view restore_candidate_name(RestoreCandidate kind) {
  switch (kind) {
    case RestoreCandidate::RestoredSnapshot: return "RestoredSnapshot";
    case RestoreCandidate::OriginalInPlace: return "OriginalInPlace";
    case RestoreCandidate::OriginalRevertedToTarget: return "OriginalRevertedToTarget";
  }
  return "";
}

// A rename keeps both numbers, which is why they can recognise the copy at its new path. The pair
// is only meaningful while the file exists, since inode numbers can be reused. Any stat failure
// gives an absent value, not just a missing file.
std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

void check_copy_integrity(const fs::path& copy) {
  Connection conn = open_read_only(copy);
  std::string answer;
  try {
    answer = first_row(conn.get(), "PRAGMA integrity_check;");
  } catch (const SqliteError& e) {
    throw DbError(DbError::RestoreFailed{"Erro ao checar integridade do arquivo temporário: " + e.message()});
  }
  if (answer != "ok")
    throw DbError(DbError::DatabaseCorrupted{"Arquivo temporário de restauração corrompido: " + answer});
}

// Opens a candidate for use and returns it only when it has passed. The kind decides the proof: a
// restored snapshot with a known identity is compared with it, while an original, or a snapshot
// without an identity, gets a full integrity_check. On a throw the local connection closes itself,
// so the file is free to be replaced.
Connection open_validated_database(const fs::path& path, const fs::path& backups_dir,
                                   RestoreCandidate kind, std::optional<FileIdentity> expected) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw DbError(DbError::ConnectionOpen{SqliteError(
        SQLITE_CANTOPEN, SQLITE_CANTOPEN,
        fmt::format("Candidato esperado não foi encontrado no caminho: {}", path.string()))});
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) throw DbError(DbError::ConnectionOpen{SqliteError::from_code(rc, raw)});
  sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);
  apply_connection_pragmas(conn.get());
  enable_statement_cache(conn.get());
  const std::string_view name = restore_candidate_name(kind);
  if (kind == RestoreCandidate::RestoredSnapshot && expected) {
    // The copy was checked whole before the rename; reading every page
    // again would only prove that a rename moves no bytes.
    const auto now = file_identity(path);
    if (!now || !(*now == *expected))
      throw DbError(DbError::DatabaseCorrupted{fmt::format(
          "Falha na verificação de integridade do candidato ({}): o arquivo não é mais a cópia "
          "conferida",
          name)});
  } else {
    std::string answer;
    try {
      answer = first_row(conn.get(), "PRAGMA integrity_check;");
    } catch (const SqliteError& e) {
      throw DbError(DbError::DatabaseCorrupted{
          fmt::format("Falha ao executar integrity_check no candidato ({}): {}", name, e.message())});
    }
    if (answer != "ok")
      throw DbError(DbError::DatabaseCorrupted{
          fmt::format("Falha na verificação de integridade do candidato ({}): {}", name, answer)});
  }
  // Only a snapshot is migrated, as its schema may be older than the program expects. A migration
  // that throws DbError makes swap_and_reopen go back to the preserved file.
  if (kind == RestoreCandidate::RestoredSnapshot) run_migrations(conn.get(), backups_dir);
  return conn;
}

void restore_original_back(const fs::path& target, const fs::path& preserved) {
  auto failed = [&](const std::error_code& ec) {
    return DbError(DbError::RestoreFailed{fmt::format(
        "Falha ao restaurar banco original de volta a partir de {}: {}", preserved.string(), ec.message())});
  };
  // Still two names of one file (the target was never replaced): renaming
  // one onto the other would do nothing, so the spare name goes.
  const auto at_target = file_identity(target);
  const auto kept = file_identity(preserved);
  if (at_target && kept && *at_target == *kept) {
    std::error_code ec = injected(RestoreFileOp::RemovePreserved, preserved);
    if (!ec && ::unlink(preserved.c_str()) != 0) ec = errno_code(errno);
    if (ec) throw failed(ec);
    sync_folder(folder_of(target));
    done(RestoreFileOp::RemovePreserved, preserved);
    return;
  }
  // The names now belong to different files, or the target is gone. The rename puts the old file
  // over whatever is there and uses up the preserved name.
  if (auto ec = rename_file(RestoreFileOp::RenameBack, preserved, target)) throw failed(ec);
}

// Nothing touches the target until the copy has been written, flushed and checked, so a bad backup
// needs no rollback. On success the result carries the second name of the old file, absent when
// there was no target, and the identity of the checked copy. On failure past that point the old
// file is put back before the error is thrown, if that can be done.
ReplacedFile replace_database_file(const fs::path& target, const fs::path& backup,
                                   const RestoreCopyCheck& check, const Clock& clock) {
  if (!exists_at(backup))
    throw DbError(DbError::RestoreFailed{"Arquivo de backup especificado não existe: " + backup.string()});

  const fs::path folder = folder_of(target);
  const std::string name = name_of(target);
  const std::uint64_t ms = unix_time_millis(clock);
  // The copy lies in the target's own folder because a rename can't cross file systems. The new
  // UUID keeps two restores in the same millisecond apart.
  const fs::path copy =
      folder / fmt::format("{}.restore_tmp_{}_{}.tmp", stem_of(target), ms, new_uuid_v7(clock).to_string());
  // Built before the copying starts, so a file left half written is removed too.
  CopyGuard guard(copy);
  if (auto ec = copy_file_flushed(backup, copy))
    throw DbError(DbError::RestoreFailed{"Falha ao copiar backup para arquivo temporário de restauração: " +
                                         ec.message()});
  const auto copy_identity = file_identity(copy);
  if (!copy_identity)
    throw DbError(DbError::RestoreFailed{
        "Falha ao copiar backup para arquivo temporário de restauração: arquivo temporário sumiu"});
  // A check given by the caller takes the place of the integrity check; it does not run in
  // addition to it. It must throw to refuse the copy.
  if (check) {
    check(copy);
  } else {
    check_copy_integrity(copy);
  }

  std::optional<fs::path> preserved;
  if (exists_at(target)) preserved = preserve_target(target, ms);

  // Builds the error for the caller to throw. With no preserved file, or once the old one is back,
  // that is the primary error, extended by any cleanup failure. If going back fails as well,
  // RestoreRollbackFailed carries both errors, the preserved path and state, which tells
  // swap_and_reopen whether the file at the target may still be opened.
  auto rollback = [&](const DbError& primary, const std::string& cleanup, const std::string& state) -> DbError {
    auto plain = [&]() -> DbError {
      if (cleanup.empty()) return primary;
      return DbError(DbError::RestoreFailed{primary.display() +
                                            "; Adicionalmente, falha ao limpar arquivo corrompido: " + cleanup});
    };
    if (!preserved) return plain();
    try {
      restore_original_back(target, *preserved);
      return plain();
    } catch (const DbError& back) {
      return DbError(DbError::RestoreRollbackFailed{primary.display(), back.display(), cleanup, *preserved,
                                                    target, state});
    }
  };

  try {
    // Both side files belong to the old database and must be gone before the copy takes its name,
    // or SQLite could apply an old log to the new file. Commits held only in the log go with it,
    // so the old database has to be closed before this call.
    remove_for_restore(RestoreFileOp::RemoveWal, sibling_path_with_suffix(folder / name, "-wal"));
    remove_for_restore(RestoreFileOp::RemoveShm, sibling_path_with_suffix(folder / name, "-shm"));
  } catch (const DbError& e) {
    throw rollback(e, {}, "UnmodifiedOrMissing");
  }
  if (auto ec = rename_file(RestoreFileOp::RenameCopy, copy, target))
    throw rollback(DbError(DbError::RestoreFailed{
                       "Falha ao renomear arquivo temporário para o destino final: " + ec.message()}),
                   {}, "UnmodifiedOrMissing");

  const auto at_target = file_identity(target);
  // The rename reported success, but only the same device and inode show that the checked copy is
  // what now stands at the target; another process may have changed the path in between.
  if (at_target && *at_target == *copy_identity) return {preserved, *copy_identity};
  const DbError primary =
      at_target ? DbError(DbError::DatabaseCorrupted{
                      "Banco restaurado falhou no integrity_check pós-restauração: o arquivo no destino não "
                      "é a cópia conferida"})
                : DbError(DbError::RestoreFailed{"Erro ao checar integridade do banco restaurado: " +
                                                 errno_code(errno).message()});
  std::string cleanup;
  // With a preserved file the rename back replaces what is there in one
  // step; removing it first would leave the path empty in between.
  if (!preserved) {
    try {
      remove_for_restore(RestoreFileOp::RemoveTarget, target);
    } catch (const DbError& e) {
      cleanup = e.display();
    }
  }
  // This state marks the file at the target as unfit, so swap_and_reopen won't try to open it
  // where it is.
  throw rollback(primary, cleanup, "PreviouslyInvalidated");
}

// On success slot holds the restored database and the result names the preserved file, if there
// was one. A throw means the restore did not happen, not that there is no connection: where the
// old database could be reopened, slot already holds it. The slot must be empty on entry, because
// a filled one is later read as a successful reopening.
std::optional<fs::path> swap_and_reopen(Connection& slot, const fs::path& target,
                                        const fs::path& backups_dir, const fs::path& backup,
                                        const RestoreCopyCheck& check, const Clock& clock) {
  const fs::path folder = folder_of(target);
  const std::string name = name_of(target);
  const fs::path wal = folder / (name + "-wal");
  const fs::path shm = folder / (name + "-shm");

  ReplacedFile replaced;
  try {
    replaced = replace_database_file(target, backup, check, clock);
  } catch (const DbError& e) {
    if (const auto* failed = e.get_if<DbError::RestoreRollbackFailed>()) {
      // The way back failed, yet the original may never have left the target, so it is tried there
      // first unless the target was marked invalid.
      if (failed->target_provenance != "PreviouslyInvalidated" && exists_at(target)) {
        try {
          slot = open_validated_database(target, backups_dir,
                                         failed->target_provenance == "OriginalReverted"
                                             ? RestoreCandidate::OriginalRevertedToTarget
                                             : RestoreCandidate::OriginalInPlace);
        } catch (const DbError&) {
        }
        // The inner handler has ended, so this rethrows the rollback error, now with a working
        // connection in slot. If opening failed, slot is still empty and the emergency path goes
        // on.
        if (slot) throw;
      }
      // Emergency: the preserved file is the one copy of the previous data.
      std::string cleanup = failed->cleanup_error;
      if (exists_at(failed->preserved_path)) {
        // A second try at the rename that the rollback could not do, for a cause that has passed
        // since then.
        if (auto ec = rename_file(RestoreFileOp::RenameBack, failed->preserved_path, target); !ec) {
          try {
            slot = open_validated_database(target, backups_dir, RestoreCandidate::OriginalRevertedToTarget);
          } catch (const DbError& f) {
            throw DbError(DbError::RestoreUnrecoverable{
                failed->primary_error, failed->rollback_error, cleanup,
                "Renomeação de emergência do arquivo original teve sucesso, mas falhou ao reabrir/validar "
                "conexão: " + f.display(),
                {}, false, target, exists_at(target), true,
                "O banco de dados original foi renomeado de volta para o caminho definitivo (norvo.db), mas "
                "não pôde ser reaberto pelo SQLite. Verifique permissões ou bloqueios de arquivo no sistema "
                "operacional. O arquivo de preservação não existe mais."});
          }
          // Works on a copy of the caught error and changes its state, so the receiver learns that
          // the original is back at the target and open.
          DbError::RestoreRollbackFailed reverted = *failed;
          reverted.target_provenance = "OriginalReverted";
          reverted.cleanup_error = cleanup;
          throw DbError(std::move(reverted));
        } else {
          // Looked up again after the failed rename, so the error names the preserved path only if
          // the file is really there.
          const bool kept = exists_at(failed->preserved_path);
          mark_left_for_user(failed->preserved_path);
          throw DbError(DbError::RestoreUnrecoverable{
              failed->primary_error, failed->rollback_error, cleanup, ec.message(),
              kept ? failed->preserved_path : fs::path{}, kept, exists_at(target) ? target : fs::path{},
              exists_at(target), true,
              "O banco de dados original foi preservado com sufixo .corrupted_<timestamp>.db. Encerre o "
              "aplicativo, inspecione se norvo.db está bloqueado ou corrompido e restaure manualmente o "
              "arquivo preservado renomeando-o para norvo.db."});
        }
      }
      throw DbError(DbError::RestoreUnrecoverable{
          failed->primary_error, failed->rollback_error, cleanup,
          "Falha na recuperação de emergência: não foi possível restabelecer conexão operacional nem com "
          "destino nem com arquivo original preservado",
          {}, false, exists_at(target) ? target : fs::path{}, exists_at(target), true,
          "O banco de dados original foi preservado com sufixo .corrupted_<timestamp>.db. Encerre o "
          "aplicativo, inspecione se norvo.db está bloqueado ou corrompido e restaure manualmente o arquivo "
          "preservado renomeando-o para norvo.db."});
    }
    // The previous database is at the target, never moved or moved back.
    try {
      slot = open_validated_database(target, backups_dir, RestoreCandidate::OriginalInPlace);
    } catch (const DbError& f) {
      throw DbError(DbError::RestoreReopenFailed{
          e.display(), f.display(), target,
          "O arquivo original foi mantido no caminho de destino, mas não pôde ser reaberto pelo SQLite. "
          "Verifique permissões ou bloqueios de arquivo no sistema operacional."});
    }
    // Passes on the reason the restore failed, with the previous database open again in slot.
    throw;
  }

  try {
    slot = open_validated_database(target, backups_dir, RestoreCandidate::RestoredSnapshot, replaced.restored);
    return replaced.preserved;
  } catch (const DbError& e) {
    // There was no earlier database to return to. The rejected file is removed so that it isn't
    // taken for a good one, and a failure to remove it is only logged so that the opening error is
    // the one thrown.
    if (!replaced.preserved) {
      try {
        if (exists_at(target)) remove_for_restore(RestoreFileOp::RemoveTarget, target);
      } catch (const DbError& cleanup) {
        write_log(LogLevel::Aviso, "[Norvo Storage] Aviso: falha ao limpar arquivo corrompido: " + cleanup.display());
      }
      throw;
    }
    const fs::path& preserved = *replaced.preserved;
    // The restored file is not removed first: the rename back replaces it
    // in one step, so the path never stands empty.
    std::string cleanup;
    // Opening the restored file may have created a log and shared memory of its own, which must
    // not meet the old database when it returns to this name. Failures are collected as "wal: ...;
    // shm: ..." and not thrown, because the rename back matters more.
    for (const auto& [label, op, side] :
         {std::tuple{"wal", RestoreFileOp::RemoveWal, wal}, std::tuple{"shm", RestoreFileOp::RemoveShm, shm}}) {
      try {
        remove_for_restore(op, side);
      } catch (const DbError& f) {
        cleanup = join_cleanup(cleanup, fmt::format("{}: {}", label, f.display()));
      }
    }
    // Last way back: if it fails, slot stays empty and the error reports which of the two files
    // exist.
    if (auto ec = rename_file(RestoreFileOp::RenameBack, preserved, target)) {
      mark_left_for_user(preserved);
      throw DbError(DbError::RestoreUnrecoverable{
          e.display(), ec.message(), cleanup,
          "Falha ao reverter banco original preservado: o banco original permanece no arquivo de preservação",
          exists_at(preserved) ? preserved : fs::path{}, exists_at(preserved),
          exists_at(target) ? target : fs::path{}, exists_at(target), true,
          "O banco de dados original foi preservado com sufixo .corrupted_<timestamp>.db. Encerre o aplicativo, "
          "remova o arquivo norvo.db inválido e restaure o arquivo preservado renomeando-o para norvo.db."});
    }
    try {
      slot = open_validated_database(target, backups_dir, RestoreCandidate::OriginalRevertedToTarget);
    } catch (const DbError& f) {
      throw DbError(DbError::RestoreReopenFailed{
          e.display(), f.display(), target,
          "O banco original foi restaurado fisicamente no caminho de destino, mas não pôde ser reaberto pelo "
          "SQLite. Verifique permissões ou bloqueios de arquivo no sistema operacional."});
    }
    // The original is open again in slot either way. The opening error is rethrown as it was,
    // unless side files could not be removed, in which case their messages are added to it.
    if (cleanup.empty()) throw;
    throw DbError(DbError::RestoreFailed{
        e.display() + "; Adicionalmente, aviso de falha de limpeza durante o rollback: " + cleanup});
  }
}

// Sweeps what interrupted restores left beside the target and returns how many files went. Names
// are collected first and removed afterwards, so the folder doesn't change while it is being read.
// A folder that can't be read gives 0, and a read error midway still lets the names found so far
// be removed.
std::size_t remove_restore_leftovers(const fs::path& target, const Clock& clock) {
  const fs::path folder = folder_of(target);
  const std::string stem = stem_of(target);
  const auto database = file_identity(target);
  // A younger copy may belong to a restore still running. At 12:00 a copy last written at 10:59 is
  // removed and one from 11:01 stays.
  const auto cutoff = clock.now_utc() - std::chrono::hours(1);
  std::vector<fs::path> leftovers;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string file = it->path().filename().string();
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    if (file.starts_with(stem + ".restore_tmp_") && file.ends_with(".tmp")) {
      const auto written = std::chrono::system_clock::time_point(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      if (written < cutoff) leftovers.push_back(it->path());
    } else if (file.starts_with(stem + ".corrupted_") && file.ends_with(".db.manter")) {
      // The user put the file back (or away): its note has nothing to mark.
      if (!exists_at(folder / file.substr(0, file.size() - std::string_view(".manter").size())))
        leftovers.push_back(it->path());
    } else if (file.starts_with(stem + ".corrupted_") && file.ends_with(".db")) {
      // A killed swap's second name of the database itself holds nothing
      // the database does not; a preserved file of its own is kept.
      if (database && database->device == st.st_dev && database->inode == st.st_ino)
        leftovers.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  for (const fs::path& path : leftovers) {
    std::error_code rm;
    if (fs::remove(path, rm)) {
      // Only files removed by this call are counted; one that had already vanished is neither
      // counted nor logged.
      ++removed;
    } else if (rm && rm != std::errc::no_such_file_or_directory) {
      write_log(LogLevel::Aviso, fmt::format("[Norvo Storage] Aviso: falha ao remover sobra de restauração "
                                             "'{}': {}",
                                             path.string(), rm.message()));
    }
  }
  return removed;
}

}  // namespace norvo::db
