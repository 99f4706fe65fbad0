/*
 * Turns storage errors into text, and into the answers that commands give. An error from SQLite is
 * first captured as a SqliteError with its primary and extended code; a DbError holds one of
 * several kinds of failure and is rendered by visiting it, as a sentence or as a structured dump.
 * The log functions at the end write the full cause to the log and return a CommandError with a
 * general sentence, or the disk-full text when the checks for a full disk recognise the cause.
 */
#include "core/db_error.h"

#include <sqlite3.h>

#include "core/log.h"

namespace norvo {
namespace {

// Joins several lambdas into one callable with an overload for each kind, as std::visit needs.
// Where no lambda accepts everything, a kind that is left out fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* flag(bool b) { return b ? "true" : "false"; }

// Escapes quotes and backslashes and nothing else; a line break in the text passes through as it
// is. For example, a"b becomes "a\"b" with the outer quotes included.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// These overloads must stand before Fields: for standard types such as std::string,
// argument-dependent lookup from the template would not find a later one. A const char* would pick
// the bool overload, since pointer to bool beats a conversion to string, so pass real strings.
std::string debug_of(const std::string& s) { return debug_quote(s); }
std::string debug_of(const std::filesystem::path& p) { return debug_quote(p.string()); }
std::string debug_of(bool b) { return flag(b); }
std::string debug_of(const SqliteError& e) {
  return "SqliteError { code: " + std::to_string(e.code()) + ", extended_code: " +
         std::to_string(e.extended_code()) + ", message: " + debug_quote(e.message()) + " }";
}
// The message comes from the error's category, so its wording depends on the system; the number is
// the stable part.
std::string debug_of(const std::error_code& e) {
  return "Os { code: " + std::to_string(e.value()) + ", message: " + debug_quote(e.message()) + " }";
}

// Builds "Name { a: .., b: .. }" from name/value pairs.
class Fields {
 public:
  explicit Fields(const char* name) : out_(name) {}
  template <class T>
  Fields& add(const char* field, const T& value) {
    // The first field opens the brace and later ones add a comma. Two calls on Fields("X") with a
    // = true and b = false, then done(), give "X { a: true, b: false }".
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_.append(field).append(": ").append(debug_of(value));
    return *this;
  }
  // Without fields there is no opening brace to close, so the name is returned alone.
  std::string done() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// The form for kinds that carry one text: Name("text").
std::string one(const char* name, const std::string& value) { return std::string(name) + "(" + debug_quote(value) + ")"; }

// Splits what is known from what is told: the tag and the full cause go to the log, while the
// returned error carries a fixed sentence. A full disk replaces that sentence, because it is
// something the user can act on. The caller decides disk_full, as it still has the typed cause
// that the text here has lost.
CommandError log_and_answer(const char* tag, std::string_view cause, const char* answer, bool disk_full) {
  std::string line(tag);
  line.append(cause);
  write_log(LogLevel::Erro, line);
  return storage_error(disk_full ? std::string(kDiskFullText) : std::string(answer));
}

// The trailing space is part of the tag, as the cause is appended directly after it.
constexpr const char* kStorageTag = "[DB INTERNAL STORAGE ERROR] ";
constexpr const char* kStorageAnswer = "Falha interna ao acessar o armazenamento local.";

}  // namespace

SqliteError SqliteError::from(sqlite3* db) {
  // Read this before any other call on the same connection, since a later call may replace the
  // stored error. The low byte of an extended code is the primary one: 2067
  // (SQLITE_CONSTRAINT_UNIQUE) & 0xFF = 19 (SQLITE_CONSTRAINT).
  const int ext = sqlite3_extended_errcode(db);
  return SqliteError(ext & 0xFF, ext, sqlite3_errmsg(db));
}

SqliteError SqliteError::from_code(int rc, sqlite3* db) {
  // sqlite3_step answers only the primary code unless extended codes are on;
  // the connection still knows the extended one, which callers map errors by.
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xFF) == (rc & 0xFF)) return from(db);
  // Reached without a connection, or when the connection's last error is of another primary kind
  // than rc; the codes then come from rc itself. Without a connection the text is SQLite's general
  // description of the code.
  return SqliteError(rc & 0xFF, rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Gives the sentence for people, with the failure's own text inside it. It works on the variant
// passed in, not on value_. Each kind has its own lambda and each must return std::string, which
// is why fixed sentences are wrapped explicitly. is_disk_full searches this text, so a cause left
// out here must be recognised there in another way.
std::string DbError::make_display(const Variant& value) {
  using P = std::filesystem::path;
  auto path = [](const P& p) { return p.string(); };
  return std::visit(
      Overloaded{
          [](const DirectoryResolution& v) { return "Falha ao resolver diretório local de dados: " + v.text; },
          [&](const DirectoryCreation& v) { return "Falha ao criar diretório no disco: " + path(v.path); },
          [](const ConnectionOpen& v) {
            return "Erro ao abrir conexão com banco de dados SQLite: " + v.error.message();
          },
          [](const PragmaExecution& v) {
            return "Erro ao aplicar PRAGMA obrigatório '" + v.pragma + "': " + v.source.message();
          },
          [](const MutexPoisoned& v) {
            return "Lock do banco de dados envenenado (Mutex poisoned): " + v.text;
          },
          [](const ConnectionClosed&) { return std::string("A conexão com o banco de dados já foi encerrada"); },
          [](const TaskJoinError& v) { return "Falha na execução de tarefa bloqueante SQLite: " + v.text; },
          [](const BackupFailed& v) { return "Falha na criação de backup online: " + v.text; },
          [](const IntegrityCheckFailed& v) {
            return "Verificação de integridade falhou (PRAGMA integrity_check != 'ok'): " + v.text;
          },
          [](const MigrationFailed& v) {
            return "Erro ao executar lote da migração '" + v.version + "': " + v.source.message();
          },
          [](const DatabaseCorrupted& v) { return "Banco de dados em estado corrompido: " + v.text; },
          [](const RestoreFailed& v) { return "Falha ao restaurar banco de dados: " + v.text; },
          [&](const RestoreRollbackFailed& v) {
            // Both failures are told, with the two paths, so that someone reading the message can
            // find the preserved database and the target by hand.
            return "Falha na restauração (" + v.primary_error + ") e falha ao reverter banco original (" +
                   v.rollback_error + "). Limpeza: " + v.cleanup_error + ". Original: " +
                   path(v.preserved_path) + ". Destino: " + path(v.target_path) + " (" +
                   v.target_provenance + ")";
          },
          [&](const RestoreReopenFailed& v) {
            return "Falha na restauração (" + v.primary_error + ") e falha ao reabrir conexão original (" +
                   v.reopen_error + "). O DbState terminou FECHADO. Destino: " + path(v.target_path) +
                   ". Ações de recuperação: " + v.recovery_actions;
          },
          [&](const RestoreUnrecoverable& v) {
            return std::string("Falha crítica irrecuperável na restauração (DbState terminou fechado: ") +
                   flag(v.db_state_closed) + "). Erro primário: " + v.primary_error +
                   ". Erro de rollback: " + v.rollback_error + ". Erro de limpeza: " + v.cleanup_error +
                   ". Falha de reabertura: " + v.reopen_error + ". Banco original: " +
                   path(v.original_location) + " (existe: " + flag(v.original_exists) +
                   "). Snapshot restaurado: " + path(v.restored_location) + " (existe: " +
                   flag(v.restored_exists) + "). Ações de recuperação: " + v.recovery_actions;
          },
          [](const ConnectionCloseFailed& v) { return "Falha ao fechar conexão com SQLite: " + v.text; },
          [](const WipeFailed& v) { return "Não foi possível apagar os dados deste computador: " + v.text; },
      },
      value);
}

// Gives the dump for diagnosis: the kind's name with its fields, quoted and labelled. Unlike the
// display text it includes the codes of a SQLite error and the source of a failed directory
// creation.
std::string DbError::debug() const {
  return std::visit(
      Overloaded{
          [](const DirectoryResolution& v) { return one("DirectoryResolution", v.text); },
          [](const DirectoryCreation& v) {
            // The source appears here but not in the display sentence, which names the path alone.
            return Fields("DirectoryCreation").add("path", v.path).add("source", v.source).done();
          },
          [](const ConnectionOpen& v) { return "ConnectionOpen(" + debug_of(v.error) + ")"; },
          [](const PragmaExecution& v) {
            return Fields("PragmaExecution").add("pragma", v.pragma).add("source", v.source).done();
          },
          [](const MutexPoisoned& v) { return one("MutexPoisoned", v.text); },
          [](const ConnectionClosed&) { return std::string("ConnectionClosed"); },
          [](const TaskJoinError& v) { return one("TaskJoinError", v.text); },
          [](const BackupFailed& v) { return one("BackupFailed", v.text); },
          [](const IntegrityCheckFailed& v) { return one("IntegrityCheckFailed", v.text); },
          [](const MigrationFailed& v) {
            return Fields("MigrationFailed").add("version", v.version).add("source", v.source).done();
          },
          [](const DatabaseCorrupted& v) { return one("DatabaseCorrupted", v.text); },
          [](const RestoreFailed& v) { return one("RestoreFailed", v.text); },
          [](const RestoreRollbackFailed& v) {
            return Fields("RestoreRollbackFailed")
                .add("primary_error", v.primary_error)
                .add("rollback_error", v.rollback_error)
                .add("cleanup_error", v.cleanup_error)
                .add("preserved_path", v.preserved_path)
                .add("target_path", v.target_path)
                .add("target_provenance", v.target_provenance)
                .done();
          },
          [](const RestoreReopenFailed& v) {
            return Fields("RestoreReopenFailed")
                .add("primary_error", v.primary_error)
                .add("reopen_error", v.reopen_error)
                .add("target_path", v.target_path)
                .add("recovery_actions", v.recovery_actions)
                .done();
          },
          [](const RestoreUnrecoverable& v) {
            return Fields("RestoreUnrecoverable")
                .add("primary_error", v.primary_error)
                .add("rollback_error", v.rollback_error)
                .add("cleanup_error", v.cleanup_error)
                .add("reopen_error", v.reopen_error)
                .add("original_location", v.original_location)
                .add("original_exists", v.original_exists)
                .add("restored_location", v.restored_location)
                .add("restored_exists", v.restored_exists)
                .add("db_state_closed", v.db_state_closed)
                .add("recovery_actions", v.recovery_actions)
                .done();
          },
          [](const ConnectionCloseFailed& v) { return one("ConnectionCloseFailed", v.text); },
          [](const WipeFailed& v) { return one("WipeFailed", v.text); },
      },
      value_);
}

// Gives the message of the underlying error, for the four kinds that hold one as a typed value.
// The generic lambda takes the rest and loses to an exact match, so a new kind with a source would
// compile and quietly answer nothing until it gets its own lambda.
std::optional<std::string> DbError::source_text() const {
  return std::visit(Overloaded{
                        [](const DirectoryCreation& v) -> std::optional<std::string> { return v.source.message(); },
                        [](const ConnectionOpen& v) -> std::optional<std::string> { return v.error.message(); },
                        [](const PragmaExecution& v) -> std::optional<std::string> { return v.source.message(); },
                        [](const MigrationFailed& v) -> std::optional<std::string> { return v.source.message(); },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    value_);
}

// Returns a copy of the SQLite error for the three kinds that wrap one, with its codes intact.
// DirectoryCreation is not among them, as its source is a system error code. A new kind that wraps
// a SqliteError must be added here for is_disk_full to see its codes.
std::optional<SqliteError> DbError::sqlite_source() const {
  if (const auto* v = get_if<ConnectionOpen>()) return v->error;
  if (const auto* v = get_if<PragmaExecution>()) return v->source;
  if (const auto* v = get_if<MigrationFailed>()) return v->source;
  return std::nullopt;
}

bool is_disk_full_text(std::string_view cause) {
  // SQLite's own text for SQLITE_FULL and the system's for ENOSPC/EDQUOT.
  for (std::string_view mark : {"database or disk is full", "No space left on device", "Disk quota exceeded"}) {
    // A plain, case-sensitive search anywhere in the text, so the mark is found even inside a
    // longer sentence that wraps it.
    if (cause.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

bool is_disk_full(const SqliteError& cause) {
  // The codes are tried first because they do not depend on wording; the text catches a full disk
  // reported under another code. Masking reduces an extended code to its primary one before the
  // comparison.
  return cause.code() == SQLITE_FULL || (cause.extended_code() & 0xFF) == SQLITE_FULL ||
         is_disk_full_text(cause.message());
}

bool is_disk_full(const DbError& cause) {
  // A failed backup carries its own flag, since the typed error behind it is no longer there to
  // ask.
  if (const auto* backup = cause.get_if<DbError::BackupFailed>(); backup != nullptr && backup->disk_full) return true;
  // This needs its own test: the display sentence for this kind holds the path and not the
  // system's message, so the text search at the end would miss it. Comparing with std::errc also
  // keeps the test free of the message's language.
  if (const auto* created = cause.get_if<DbError::DirectoryCreation>();
      created != nullptr && (created->source == std::errc::no_space_on_device)) {
    return true;
  }
  if (auto source = cause.sqlite_source(); source && is_disk_full(*source)) return true;
  // The last resort, for kinds that hold their cause as text alone, such as RestoreFailed.
  return is_disk_full_text(cause.display());
}

// The log gets the display sentence, which names the step that failed, while the disk check works
// on the typed error.
CommandError log_storage_failure(const DbError& cause) {
  return log_and_answer(kStorageTag, cause.display(), kStorageAnswer, is_disk_full(cause));
}
// For a SQLite error that has no DbError around it; the codes are still at hand for the disk
// check.
CommandError log_sqlite_storage_failure(const SqliteError& cause) {
  return log_and_answer(kStorageTag, cause.message(), kStorageAnswer, is_disk_full(cause));
}
CommandError log_json_storage_failure(const std::exception& cause) {
  // A SQLite error may arrive here as a plain std::exception. The cast recovers its codes, so a
  // full disk is recognised by number and not just by wording; any other exception is judged by
  // what() alone.
  if (const auto* sqlite = dynamic_cast<const SqliteError*>(&cause)) return log_sqlite_storage_failure(*sqlite);
  return log_and_answer(kStorageTag, cause.what(), kStorageAnswer, is_disk_full_text(cause.what()));
}
CommandError log_app_storage_failure(std::string_view cause) {
  // With text as the one thing known, a full disk is found by the marks in is_disk_full_text or
  // not at all.
  return log_and_answer(kStorageTag, cause, kStorageAnswer, is_disk_full_text(cause));
}
CommandError log_text_storage_failure(std::string_view cause) {
  return log_and_answer(kStorageTag, cause, kStorageAnswer, is_disk_full_text(cause));
}
// Has its own tag and answer, so that a failure of the sync queue can be told from other storage
// failures in the log and by the user. A full disk still gives the common disk-full text.
CommandError log_outbox_failure(const SqliteError& cause) {
  return log_and_answer("[DB INTERNAL OUTBOX ERROR] ", cause.message(),
                        "Falha interna ao acessar a fila de sincronização local.", is_disk_full(cause));
}

}  // namespace norvo
