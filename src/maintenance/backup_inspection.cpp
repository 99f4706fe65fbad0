/*
 * Decides whether a chosen SQLite file may be restored and answers with counts for the user or
 * with a refusal message. choose_backup_to_restore runs the open dialog, reads whose data the live
 * database holds and hands both to inspect_backup_file. That inspection goes from the soundness of
 * the file to its migration history, its triggers and views, and its account, and stops at the
 * first refusal. An accepted path is kept in PendingRestore under a new token, which the later
 * restore must present. check_restore_copy puts a temporary copy through the same inspection, but
 * reports a refusal as a DbError.
 */
#include "maintenance/backup_inspection.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "account/profile_cache.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_dialog_ask.h"
#include "platform/shell_services.h"
#include "store/migrations.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

// type, name, table, SQL text of a trigger or view.
using SchemaObject = std::tuple<std::string, std::string, std::string, std::string>;

// The SQL text is part of each tuple, so a trigger with a familiar name but a different body does
// not compare equal to ours.
std::vector<SchemaObject> triggers_and_views(sqlite3* conn) {
  db::Statement st(conn,
                   "SELECT type, name, tbl_name, IFNULL(sql, '') FROM sqlite_schema "
                   "WHERE type IN ('trigger', 'view')");
  std::vector<SchemaObject> out;
  while (st.step()) out.emplace_back(st.text(0), st.text(1), st.text(2), st.text(3));
  return out;
}

// Every trigger and view some migration of ours makes (also those a later
// one drops again: an older backup may still hold them). Anything else in
// a backup would run our own writes through someone else's SQL.
const std::set<SchemaObject>& migration_schema_objects() {
  // Built on the first call by replaying the migrations into an empty in-memory database. If that
  // throws, the static stays uninitialised and the next call tries again.
  static const std::set<SchemaObject> objects = [] {
    std::set<SchemaObject> made;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db::Connection conn(raw);
    db::exec(conn.get(), "PRAGMA foreign_keys = ON;");
    db::ensure_migrations_table(conn.get());
    // Collect after each migration, not once at the end: a view made by the third and dropped by
    // the fifth would be missing from the final schema. The set absorbs the repeats.
    for (const auto& m : db::migration_list()) {
      db::apply_migration(conn.get(), m);
      for (auto& o : triggers_and_views(conn.get())) made.insert(std::move(o));
    }
    return made;
  }();
  return objects;
}

// A file URI for SQLite: every byte outside the unreserved set escaped.
std::string file_uri(const fs::path& path) {
  // In a URI a bare "?" or "#" would end the path, so "a b?.db" is written as "a%20b%3F.db".
  const std::string text = fs::absolute(path).string();
  std::string out = "file:";
  // The unsigned type matters for bytes above 0x7F, which could be negative as plain char: "ã"
  // must come out as "%C3%A3".
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  // With immutable set, SQLite takes no locks and does not look for changes, so the file must not
  // be written to while this connection is open.
  return out + "?immutable=1";
}

std::optional<db::Connection> open_untrusted(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file_uri(path).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when the open fails, so the handle gets its owner
  // before rc is looked at.
  db::Connection conn(raw);
  // Success here does not yet mean a database: SQLite reads the header lazily, so a text file
  // passes this point and fails at the first statement.
  if (rc != SQLITE_OK) return std::nullopt;
  // Both settings come before the first statement. This one keeps SQL stored in the file's schema
  // from calling functions not marked as innocuous; the next one blocks statements that could
  // deliberately corrupt a database file.
  sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return conn;
}

InspectionRefusal refuse(std::string_view text) { return {std::string(text)}; }

}  // namespace

namespace {

// Nothing for a provisional user, for an empty slot, and also for a session whose user row is
// gone, since the inner join then yields no row.
std::optional<std::string> linked_user(sqlite3* conn) {
  db::Statement st(conn,
                   "SELECT u.id, u.is_provisional FROM active_session s JOIN users u ON u.id = s.user_id "
                   "WHERE s.slot = 'current_user'");
  if (!st.step() || st.int64(1) != 0) return std::nullopt;
  return st.text(0);
}

std::optional<std::string> cached_account(sqlite3* conn) {
  const auto profile = account::read_cached_profile(conn);
  if (!profile || profile->id.empty()) return std::nullopt;
  return profile->id;
}

}  // namespace

// All or nothing: if either lookup throws SqliteError, the default value comes back with known
// false, not a half-filled account.
LiveAccount read_live_account(sqlite3* conn) {
  try {
    return {true, linked_user(conn), cached_account(conn)};
  } catch (const SqliteError&) {
    return {};
  }
}

// Only the linked-user lookup is guarded, so a schema without those tables falls through to the
// cached profile. An error from that second lookup reaches the caller.
std::optional<std::string> backup_account(sqlite3* conn) {
  try {
    if (auto linked = linked_user(conn)) return linked;
  } catch (const SqliteError&) {
  }
  return cached_account(conn);
}

// The signed-in account alone decides when there is one: a backup of A is refused while B is
// signed in, even if this database is linked to A. With nobody signed in and no linked user, a
// backup that has an account is refused.
bool backup_belongs_here(const std::optional<std::string>& backup, const LiveAccount& live) {
  if (!live.known || !backup) return true;
  if (live.signed_in) return *backup == *live.signed_in;
  return live.account_id && *backup == *live.account_id;
}

// A DbError from with_conn becomes an unknown account, so a live database that cannot be reached
// does not stop the inspection.
LiveAccount read_live_account(db::DbState& db) {
  try {
    return db.with_conn([](sqlite3* conn) { return read_live_account(conn); });
  } catch (const DbError&) {
    return {};
  }
}

// inspect_backup_file compares a backup against the start of this list, so the order of
// migration_list must be kept.
std::vector<std::string> known_migration_versions() {
  std::vector<std::string> out;
  for (const auto& m : db::migration_list()) out.emplace_back(m.version);
  return out;
}

// The numbers only inform the user, so a table an older schema lacks counts as 0 and does not turn
// the backup away.
std::int64_t backup_candidate_count(sqlite3* conn, const char* sql) {
  try {
    db::Statement st(conn, sql);
    return st.step() ? st.int64(0) : 0;
  } catch (const SqliteError&) {
    return 0;
  }
}

Inspection inspect_backup_file(const fs::path& path, std::span<const std::string> known_versions,
                               const LiveAccount& live) {
  auto conn = open_untrusted(path);
  if (!conn) return refuse(kNotABackup);
  sqlite3* db = conn->get();

  try {
    db::Statement st(db, "PRAGMA integrity_check;");
    // A sound database gives the single row "ok"; otherwise the rows describe problems, so the
    // first row is enough.
    if (!st.step() || st.is_null(0)) return refuse(kNotABackup);
    if (st.text(0) != "ok") return refuse(kDamagedBackup);
  } catch (const SqliteError& e) {
    // A database cut short fails the statement as corrupt; a file that is
    // no database at all fails it as such.
    return refuse(e.code() == SQLITE_CORRUPT ? kDamagedBackup : kNotABackup);
  }

  std::vector<std::string> versions;
  try {
    db::Statement st(db, "SELECT version FROM __local_migrations");
    while (st.step()) {
      if (st.is_null(0)) return refuse(kNotABackup);
      versions.push_back(st.text(0));
    }
  } catch (const SqliteError&) {
    return refuse(kNotABackup);
  }
  if (versions.empty()) return refuse(kNotABackup);
  // This runs before the prefix test below, so that an unknown version gets the advice to update,
  // not the "not a backup" message.
  for (const auto& v : versions) {
    if (std::find(known_versions.begin(), known_versions.end(), v) == known_versions.end())
      return refuse(kNewerBackup);
  }
  // Only some start of our list is a schema an older program of ours left.
  const std::set<std::string> held(versions.begin(), versions.end());
  // With known versions A, B, C, a backup holding A and B passes. A and C fails, because the first
  // two known are A and B; A twice fails, because the set is smaller than the list. The middle
  // condition keeps the iterator range inside known_versions.
  if (held.size() != versions.size() || held.size() > known_versions.size() ||
      !std::all_of(known_versions.begin(), known_versions.begin() + static_cast<std::ptrdiff_t>(held.size()),
                   [&](const std::string& v) { return held.contains(v); }))
    return refuse(kNotABackup);

  try {
    const auto& ours = migration_schema_objects();
    for (const auto& o : triggers_and_views(db))
      if (!ours.contains(o)) return refuse(kNotABackup);
  } catch (const SqliteError&) {
    return refuse(kNotABackup);
  } catch (const DbError&) {
    return refuse(kNotABackup);
  }

  // Comes after the check on views, so the account queries cannot be answered by a view that no
  // migration makes.
  if (!backup_belongs_here(backup_account(db), live)) return refuse(kOtherAccountBackup);

  BackupCounts counts;
  counts.notes = backup_candidate_count(db, "SELECT COUNT(*) FROM notes WHERE is_trashed = 0");
  counts.notebooks = backup_candidate_count(db, "SELECT COUNT(*) FROM notebooks");
  counts.events = backup_candidate_count(db, "SELECT COUNT(*) FROM events WHERE is_trashed = 0");
  return counts;
}

void check_restore_copy(const fs::path& copy, const LiveAccount& live) {
  static const std::vector<std::string> known = known_migration_versions();
  const Inspection result = inspect_backup_file(copy, known, live);
  const auto* refusal = std::get_if<InspectionRefusal>(&result);
  if (refusal == nullptr) return;
  // A refusal carries only its text, so the kind of failure is recovered by comparing with the
  // constant. Adding detail to that message in inspect_backup_file would turn damage into
  // RestoreFailed here.
  if (refusal->message == kDamagedBackup)
    throw DbError(DbError::DatabaseCorrupted{"Arquivo temporário de restauração corrompido: " + refusal->message});
  throw DbError(DbError::RestoreFailed{"Erro ao checar integridade do arquivo temporário: " + refusal->message});
}

std::string saved_at_text(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = head;
  // The shortest exact width wins: 120'000'000 gives ".120", while 1'500'000 is no whole number of
  // milliseconds and gives ".001500". The zero padding keeps the value right.
  if (nanoseconds > 0) {
    if (nanoseconds % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
      out += fmt::format(".{:06}", nanoseconds / 1'000);
    } else {
      out += fmt::format(".{:09}", nanoseconds);
    }
  }
  return out + "+00:00";
}

json::Ordered BackupSummaryDto::to_json() const {
  json::Ordered o;
  o["token"] = token;
  o["fileName"] = file_name;
  o["noteCount"] = note_count;
  o["notebookCount"] = notebook_count;
  o["eventCount"] = event_count;
  o["savedAt"] = saved_at ? json::Ordered(*saved_at) : json::Ordered(nullptr);
  return o;
}

std::optional<BackupSummaryDto> choose_backup_to_restore(db::DbState& db, PendingRestore& pending,
                                                         std::string_view window) {
  platform::OpenFileRequest request;
  request.parent_window = std::string(window);
  request.title = "Restaurar backup do Norvo";
  request.filters = {{"Backup do Norvo", {"norvo-backup", "db"}}};
  const auto chosen = platform::ask_open_location(platform_services().dialogs, request,
                                                  "[Norvo Restauração] Falha no diálogo de abrir: ",
                                                  "Não foi possível abrir o diálogo.");
  if (!chosen) return std::nullopt;
  // The dialog can return an address that has no local path; SQLite needs a real file, so the
  // address is only logged.
  if (!chosen->path) {
    write_log(LogLevel::Erro, "[Norvo Restauração] Caminho escolhido inválido: " + chosen->address);
    throw validation_error("O arquivo escolhido não está numa pasta do computador.");
  }
  const fs::path file = *chosen->path;

  Inspection result;
  try {
    const LiveAccount live = read_live_account(db);
    static const std::vector<std::string> known = known_migration_versions();
    result = inspect_backup_file(file, known, live);
  } catch (const std::exception& e) {
    write_log(LogLevel::Erro, std::string("[Norvo Restauração] Falha ao conferir o backup: ") + e.what());
    throw storage_error("Não foi possível conferir o backup.");
  }
  // Thrown outside the try above, so that the user reads the specific refusal and not the general
  // storage message.
  if (const auto* refusal = std::get_if<InspectionRefusal>(&result)) throw validation_error(refusal->message);
  const auto& counts = std::get<BackupCounts>(result);

  BackupSummaryDto dto;
  struct stat st {};
  // The date is the file's modification time. If stat fails, savedAt goes out as null and the
  // backup can still be chosen.
  if (::stat(file.c_str(), &st) == 0) dto.saved_at = saved_at_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  dto.token = new_uuid_v4().to_string();
  // File names on Linux are arbitrary bytes, while JSON text must be valid UTF-8. Only this
  // display name is converted; the pending choice keeps the original path.
  dto.file_name = to_valid_utf8(file.filename().string());
  dto.note_count = counts.notes;
  dto.notebook_count = counts.notebooks;
  dto.event_count = counts.events;
  {
    // Locked only for the assignment, after the dialog and the inspection. A new choice replaces
    // the previous one, so only the newest token stays on record.
    std::lock_guard lock(pending.mu);
    pending.choice = PendingRestoreChoice{dto.token, file};
  }
  return dto;
}

}  // namespace norvo
