#include "maintenance/user_restore.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "maintenance/backup_inspection.h"
#include "maintenance/user_backup.h"
#include "store/restore.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRestoreFailed = "Não foi possível restaurar o backup. Seus dados atuais foram mantidos.";

std::string first_text(sqlite3* conn, const char* sql) {
  db::Statement st(conn, sql);
  return st.step() && !st.is_null(0) ? st.text(0) : std::string();
}

// Whether the live database itself is damaged, so that no sound copy of it
// can be made; a copy that failed for another reason (a full disk, a
// folder refusing writes) stops the restore instead.
bool live_database_damaged(sqlite3* conn) {
  try {
    return first_text(conn, "PRAGMA quick_check;") != "ok";
  } catch (const SqliteError&) {
    return true;
  }
}

// The live connection checkpointed and made the file's only user: the log
// folded in and gone, so the file is whole on its own. Another connection
// (a sqlite3 shell, say) would keep writing its log into whatever file is
// at the path after the swap, so the restore stops here while one exists.
void make_sole_connection(sqlite3* conn) {
  try {
    db::Statement st(conn, "PRAGMA wal_checkpoint(TRUNCATE);");
    if (st.step() && st.int64(0) != 0)
      throw SqliteError(SQLITE_BUSY, SQLITE_BUSY, "outra conexão ainda usa o banco de dados");
  } catch (const SqliteError& e) {
    throw DbError(DbError::PragmaExecution{"wal_checkpoint(TRUNCATE)", e});
  }
  try {
    // Leaving WAL is granted only to a connection that is alone on the file.
    const std::string mode = first_text(conn, "PRAGMA journal_mode = DELETE;");
    if (mode != "delete")
      throw SqliteError(SQLITE_BUSY, SQLITE_BUSY,
                        "o banco de dados continua no modo '" + mode + "': outra conexão ainda o usa");
  } catch (const SqliteError& e) {
    throw DbError(DbError::PragmaExecution{"journal_mode = DELETE", e});
  }
}

// A restore that stops before the swap leaves the connection as it was.
void back_to_wal(sqlite3* conn) { sqlite3_exec(conn, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr); }

// Gives the file-lock hold back whatever way the restore ends.
struct ExclusiveHold {
  db::DatabaseFileLock& lock;
  ~ExclusiveHold() { lock.make_shared(); }
};

constexpr std::string_view kKeptName = "norvo.antes-da-restauracao_{}.db";

// A sound database of this program: whole, and holding our migrations.
bool sound_database_of_ours(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) return false;
  try {
    if (first_text(conn.get(), "PRAGMA integrity_check;") != "ok") return false;
    db::Statement st(conn.get(), "SELECT COUNT(*) FROM __local_migrations");
    return st.step() && st.int64(0) > 0;
  } catch (const SqliteError&) {
    return false;
  }
}

// The restore's own time, from "{stem}.corrupted_{ms}[_{n}].db".
std::optional<std::chrono::system_clock::time_point> preserved_at(std::string_view name, std::string_view stem) {
  const std::string_view head = ".corrupted_";
  std::string_view rest = name.substr(stem.size() + head.size());
  std::uint64_t ms = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 16 && rest[i] >= '0' && rest[i] <= '9'; ++i) ms = ms * 10 + (rest[i] - '0');
  if (i == 0 || i >= rest.size() || (rest[i] != '.' && rest[i] != '_')) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

std::size_t settle_interrupted_restore(sqlite3* live, const fs::path& db_path, const Clock& clock) {
  try {
    if (const std::size_t n = db::remove_restore_leftovers(db_path, clock); n > 0) {
      write_log(LogLevel::Info, "[Norvo Storage] " + std::to_string(n) +
                                    " arquivo(s) deixado(s) por uma restauração interrompida removido(s).");
    }
    const fs::path folder = db_path.parent_path();
    const std::string stem = db_path.stem().string();
    const auto database = db::file_identity(db_path);
    std::vector<fs::path> kept;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      if (!name.starts_with(stem + ".corrupted_") || !name.ends_with(".db") || !it->is_regular_file(type_ec))
        continue;
      if (fs::exists(db::left_for_user_marker(it->path()), type_ec)) continue;
      const auto identity = db::file_identity(it->path());
      if (!identity || (database && *identity == *database)) continue;
      kept.push_back(it->path());
    }
    if (kept.empty()) return 0;
    if (live == nullptr || first_text(live, "PRAGMA integrity_check;") != "ok") return 0;

    std::size_t renamed = 0;
    std::sort(kept.begin(), kept.end());
    for (const fs::path& file : kept) {
      if (!sound_database_of_ours(file)) continue;
      const std::string name = file.filename().string();
      const auto when = preserved_at(name, stem).value_or(clock.now_utc());
      const fs::path dated = unique_file_path(folder, fmt::format(fmt::runtime(kKeptName), local_file_stamp(when)));
      std::error_code rename_ec;
      fs::rename(file, dated, rename_ec);
      if (rename_ec) {
        write_log(LogLevel::Aviso, fmt::format("[Norvo Restauração] Aviso: banco anterior mantido como '{}': {}",
                                               to_valid_utf8(name), rename_ec.message()));
        continue;
      }
      ++renamed;
      write_log(LogLevel::Info,
                fmt::format("[Norvo Restauração] Banco anterior a uma restauração interrompida guardado como {}.",
                            to_valid_utf8(dated.filename().string())));
    }
    return renamed;
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Restauração] Aviso: sobras da restauração não conferidas: ") +
                                   e.what());
    return 0;
  }
}

json::Ordered RestoreResultDto::to_json() const {
  json::Ordered o;
  o["safetyBackupPath"] = safety_backup_path;
  return o;
}

RestoreResultDto restore_user_backup(db::DbState& db, PendingRestore& pending, std::string_view token,
                                     std::chrono::system_clock::time_point now) {
  fs::path chosen;
  {
    std::lock_guard lock(pending.mu);
    if (!pending.choice || pending.choice->token != token)
      throw validation_error("Escolha o backup de novo antes de restaurar.");
    chosen = std::move(pending.choice->file);
    pending.choice.reset();
  }

  const fs::path folder = manual_backups_folder();
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      write_log(LogLevel::Erro, "[Norvo Restauração] Falha ao criar a pasta de backups: " + ec.message());
      throw storage_error("Não foi possível criar a pasta de backups.");
    }
  }
  remove_stale_user_backup_temporaries(folder, now);
  const fs::path safety = unique_file_path(
      folder, fmt::format("Norvo-antes-de-restaurar-{}.{}", local_file_stamp(now), kUserBackupExtension));

  // From the safety copy to the reopen, no database job of this process and
  // no other process of ours may touch the file.
  return db.with_slot([&](db::Connection& slot) -> RestoreResultDto {
    auto fail = [&](const DbError& e) -> CommandError {
      write_log(LogLevel::Erro, "[Norvo Restauração] Falha ao restaurar: " + e.display());
      return storage_error(std::string(kRestoreFailed));
    };
    if (!db.file_lock().make_exclusive())
      throw fail(DbError(DbError::RestoreFailed{"outro processo do Norvo está com o banco de dados aberto"}));
    ExclusiveHold hold{db.file_lock()};

    // Checked before anything is written, so a refusal leaves no trace.
    if (slot) {
      try {
        make_sole_connection(slot.get());
      } catch (const DbError& e) {
        back_to_wal(slot.get());
        throw fail(e);
      }
    }

    // Safety backup. A damaged live database must not block its own cure:
    // then the copy is skipped and the previous file the swap keeps is the
    // way back.
    std::optional<fs::path> safety_written;
    if (!slot) {
      write_log(LogLevel::Aviso,
                "[Norvo Restauração] Aviso: sem banco aberto, o estado anterior fica só no arquivo preservado.");
    } else {
      const BackupCopyResult copy = write_backup_copy(slot.get(), safety);
      if (copy.note_count) {
        safety_written = safety;
      } else if (live_database_damaged(slot.get())) {
        write_log(LogLevel::Aviso, "[Norvo Restauração] Aviso: banco atual danificado, backup de segurança "
                                   "impossível: " + copy.error);
      } else {
        back_to_wal(slot.get());
        write_log(LogLevel::Erro, "[Norvo Restauração] Falha no backup de segurança: " + copy.error);
        throw storage_error("Não foi possível fazer o backup de segurança do estado atual; nada foi restaurado.");
      }
    }

    std::optional<fs::path> preserved;
    try {
      const LiveAccount live = slot ? read_live_account(slot.get()) : LiveAccount{};
      if (auto failure = db::close_connection(slot)) {
        back_to_wal(slot.get());
        throw DbError(DbError::ConnectionCloseFailed{"Não foi possível fechar o banco antes da restauração: " +
                                                     *failure});
      }
      preserved = db::swap_and_reopen(slot, db.db_path(), db.backups_dir(), chosen,
                                      [&](const fs::path& copy) { check_restore_copy(copy, live); });
    } catch (const DbError& e) {
      throw fail(e);
    }

    std::optional<fs::path> kept = preserved;
    if (preserved) {
      const fs::path dated =
          unique_file_path(preserved->parent_path(), fmt::format(fmt::runtime(kKeptName), local_file_stamp(now)));
      std::error_code ec;
      fs::rename(*preserved, dated, ec);
      if (ec) {
        write_log(LogLevel::Aviso, fmt::format("[Norvo Restauração] Aviso: banco anterior mantido como '{}': {}",
                                               to_valid_utf8(preserved->filename().string()), ec.message()));
      } else {
        kept = dated;
      }
    }
    const fs::path answer = safety_written ? *safety_written : kept.value_or(fs::path{});
    write_log(LogLevel::Info, fmt::format("[Norvo Restauração] Backup restaurado: {}; estado anterior salvo em {}.",
                                          to_valid_utf8(chosen.filename().string()),
                                          to_valid_utf8(answer.filename().string())));
    return {answer.string()};
  });
}

}  // namespace norvo
