/*
 * Copies the live database into a backup file and reports its size and counts. create_user_backup
 * clears old temporaries, settles the target, either a free name in the default folder or the
 * place picked in the dialog, and then copies and counts on the database's connection.
 * write_backup_copy returns database errors in its result, which lets the restore, its other
 * caller, decide what a failed copy means. The cleaner knows leftovers by the name shape
 * write_backup_copy builds, so the two must change together.
 */
#include "maintenance/user_backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_dialog_ask.h"
#include "platform/shell_services.h"
#include "store/backup.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a dangling link counts as taken and its name is not
// offered as free.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A failed count gives 0 instead of an error: the figure is only reported, and the backup is
// already written when it is taken.
std::int64_t count_or_zero(sqlite3* conn, const char* sql) {
  try {
    db::Statement st(conn, sql);
    return st.step() ? st.int64(0) : 0;
  } catch (const SqliteError&) {
    return 0;
  }
}

// The names write_backup_copy gives its temporary, and SQLite its journal.
bool is_user_backup_temporary(std::string_view name) {
  if (!name.starts_with('.')) return false;
  // Side files carry the temporary's name plus a suffix, so dropping it first lets one test serve
  // both. ".x.norvo-backup.1a2b3c4d.tmp-wal" loses "-wal", ".tmp" and the eight hex digits, and
  // the ".x.norvo-backup." left over matches.
  for (std::string_view side : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(side)) {
      name.remove_suffix(side.size());
      break;
    }
  }
  constexpr std::string_view kTail = ".tmp";
  constexpr std::size_t kHex = 8;
  if (!name.ends_with(kTail) || name.size() < kTail.size() + kHex + 1) return false;
  name.remove_suffix(kTail.size());
  const std::string_view hex = name.substr(name.size() - kHex);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return hex_value(c) >= 0; })) return false;
  name.remove_suffix(kHex);
  return name.ends_with("." + std::string(kUserBackupExtension) + ".");
}

}  // namespace

std::size_t remove_stale_user_backup_temporaries(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  // Paths are gathered first and removed after the loop, so this function does not alter the
  // folder while iterating over it.
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!is_user_backup_temporary(name)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link or folder bearing such a name is left alone.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // The hour's margin spares a temporary that another backup may still be writing: one touched
    // 59 minutes ago stays.
    if (written < now - std::chrono::hours(1)) stale.push_back(entry.path());
  }
  std::size_t removed = 0;
  for (const fs::path& path : stale) {
    std::error_code rm;
    // False without an error means the file was already gone, so it is neither counted nor
    // reported.
    if (fs::remove(path, rm)) {
      ++removed;
    } else if (rm) {
      write_log(LogLevel::Aviso, "[Norvo Backup] Aviso: falha ao remover arquivo temporário '" +
                                     to_valid_utf8(path.filename().string()) + "': " + rm.message());
    }
  }
  if (removed > 0) {
    write_log(LogLevel::Info, fmt::format("[Norvo Backup] {} arquivo(s) temporário(s) de backup abandonado(s) "
                                          "removido(s).",
                                          removed));
  }
  return removed;
}

fs::path manual_backups_folder() {
  const DataFolder data = data_folder();
  if (data.isolated_profile) return data.path / "backups-manuais";
  const platform::FolderResult docs = platform_services().paths->documents_dir();
  if (!docs.path) {
    write_log(LogLevel::Erro, "[Norvo Backup] Pasta Documentos indisponível: " + docs.error);
    throw storage_error("Não foi possível localizar a pasta Documentos.");
  }
  return *docs.path / "Backups do Norvo";
}

fs::path unique_file_path(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / fs::path(std::string(name));
  if (!exists_at(first)) return first;
  // Only the last dot splits the name: "a.b.norvo-backup" becomes "a.b (2).norvo-backup". Without
  // a dot the number goes at the end.
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  for (std::uint64_t n = 2;; ++n) {
    const fs::path candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!exists_at(candidate)) return candidate;
  }
}

std::string local_file_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d_%H%M%S", &local);
  return out;
}

BackupCopyResult write_backup_copy(sqlite3* conn, const fs::path& target) {
  // The same temporary form as every file written for the user: hidden,
  // beside the target, unique.
  constexpr std::size_t kSuffixBytes = 1 + 1 + 8 + 4;
  // The temporary's name adds 14 bytes: a leading dot, a second dot, eight hex digits and ".tmp".
  // Shortening the stem to leave room for them keeps the whole within kFileNameMaxBytes, and the
  // cut falls between characters so that no UTF-8 sequence is split.
  const std::string stem(cut_at_char_boundary(target.filename().string(), kFileNameMaxBytes - kSuffixBytes));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path temporary =
      folder / ("." + stem + "." + new_uuid_v4().to_simple_string().substr(0, 8) + ".tmp");
  try {
    db::backup_database_to_file(conn, temporary, target);
  } catch (const DbError& e) {
    return {std::nullopt, e.display()};
  }
  // Syncing the folder makes the new entry durable; a failure here does not fail the backup.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  try {
    db::Statement st(conn, "SELECT COUNT(*) FROM notes WHERE is_trashed = 0");
    // Both callers read a set note_count as success, so a database without notes must answer 0 and
    // not an empty value.
    return {st.step() ? st.int64(0) : 0, {}};
  } catch (const SqliteError& e) {
    return {std::nullopt, e.message()};
  }
}

json::Ordered UserBackupDto::to_json() const {
  json::Ordered o;
  o["path"] = path;
  o["fileName"] = file_name;
  o["folder"] = folder;
  o["sizeBytes"] = size_bytes;
  o["noteCount"] = note_count;
  o["eventCount"] = event_count;
  return o;
}

std::optional<UserBackupDto> create_user_backup(db::DbState& db, bool choose_location, std::string_view window,
                                                std::chrono::system_clock::time_point now) {
  const fs::path folder = manual_backups_folder();
  remove_stale_user_backup_temporaries(folder, now);
  const std::string name = fmt::format("Norvo-backup-{}.{}", local_file_stamp(now), kUserBackupExtension);
  fs::path target;
  if (choose_location) {
    platform::SaveFileRequest request;
    request.parent_window = std::string(window);
    request.title = "Salvar backup do Norvo";
    request.file_name = name;
    request.filters = {{"Backup do Norvo", {std::string(kUserBackupExtension)}}};
    std::error_code ec;
    // This branch does not create the folder, so it is offered as the starting place only when it
    // already exists.
    if (fs::is_directory(folder, ec)) request.start_folder = folder;
    const auto chosen = platform::ask_save_location(platform_services().dialogs, request,
                                                    "[Norvo Backup] Falha no diálogo de salvar: ",
                                                    "Não foi possível abrir o diálogo de salvar.");
    if (!chosen) return std::nullopt;
    if (!chosen->path) {
      write_log(LogLevel::Erro, "[Norvo Backup] Caminho escolhido inválido: " + chosen->address);
      throw validation_error("O local escolhido não é uma pasta do computador.");
    }
    target = ensure_extension(*chosen->path, kUserBackupExtension);
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      write_log(LogLevel::Erro, "[Norvo Backup] Falha ao criar a pasta de backups: " + ec.message());
      throw storage_error("Não foi possível criar a pasta de backups.");
    }
    target = unique_file_path(folder, name);
  }

  BackupCopyResult copy;
  std::int64_t events = 0;
  try {
    // write_backup_copy needs the database lock held, so the copy and the event count share one
    // with_conn call. A DbError caught below means the connection could not be used; a failed copy
    // arrives in copy.error instead.
    db.with_conn([&](sqlite3* conn) {
      copy = write_backup_copy(conn, target);
      if (copy.note_count) events = count_or_zero(conn, "SELECT COUNT(*) FROM events WHERE is_trashed = 0");
    });
  } catch (const DbError& e) {
    write_log(LogLevel::Erro, "[Norvo Backup] Banco indisponível para o backup: " + e.display());
    throw storage_error("Não foi possível criar o backup.");
  }
  if (!copy.note_count) {
    write_log(LogLevel::Erro, "[Norvo Backup] Falha ao gravar o backup: " + copy.error);
    throw storage_error(
        "Não foi possível gravar o backup. Verifique se a pasta permite gravação e se há espaço livre.");
  }

  UserBackupDto dto;
  dto.path = target.string();
  dto.file_name = to_valid_utf8(target.filename().string());
  dto.folder = target.parent_path().string();
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  // On error file_size answers the largest value of its type, so ec must be tested. The backup is
  // already written by then, and only its size is reported as 0.
  dto.size_bytes = ec ? 0 : size;
  dto.note_count = *copy.note_count;
  dto.event_count = events;
  write_log(LogLevel::Info, fmt::format("[Norvo Backup] Backup salvo: {} ({} notas, {} eventos, {} bytes).",
                                        dto.file_name, dto.note_count, dto.event_count, dto.size_bytes));
  return dto;
}

}  // namespace norvo
