/*
 * Builds the text shown when the store cannot be opened, going from the most specific cause to the
 * most general. The kind of storage error is tried first, then the SQLite code behind it, then a
 * general sentence. The full message adds the places of the data file, backups and log to that
 * reason, reading the backups folder to count its files.
 */
#include "app/startup_failure.h"

#include <sqlite3.h>

#include <system_error>

namespace norvo {

namespace {

// Automatic backups are named "norvo_backup_v<label>_<ms>.db".
std::size_t count_automatic_backups(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop does not
  // start, or stops early, and the count so far stands.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("norvo_backup_") && name.ends_with(".db") && it->is_regular_file(ec)) ++n;
  }
  return n;
}

std::string backups_line(const std::filesystem::path& folder) {
  const std::size_t n = count_automatic_backups(folder);
  if (n == 0) return "Ainda não há cópias de segurança automáticas em: " + folder.string();
  if (n == 1) return "Há 1 cópia de segurança automática em: " + folder.string();
  return "Há " + std::to_string(n) + " cópias de segurança automáticas em: " + folder.string();
}

std::string sqlite_reason(int code) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xFF
  // is 10, SQLITE_IOERR. An empty result means there is no specific sentence, and the caller goes
  // on to its own.
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return "O arquivo de dados está danificado ou não é um banco de dados do Norvo.";
    case SQLITE_CANTOPEN:
      return "O arquivo de dados não pôde ser aberto. Verifique se ele é um arquivo (e não uma "
             "pasta) e se você tem permissão para usá-lo.";
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return "Você não tem permissão para ler ou gravar o arquivo de dados.";
    case SQLITE_FULL:
      return "Não há espaço livre no disco para o arquivo de dados.";
    case SQLITE_IOERR:
      return "O disco falhou ao ler ou gravar o arquivo de dados.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "O arquivo de dados está em uso por outro programa.";
    default:
      return {};
  }
}

}  // namespace

std::string store_failure_reason(const DbError& error) {
  using K = DbError::Kind;
  // These kinds are answered before the SQLite cause is consulted, so a backup that failed on a
  // full disk is still reported as a failed backup.
  switch (error.kind()) {
    case K::DirectoryResolution:
      return "Não foi possível localizar a pasta de dados.";
    case K::DirectoryCreation:
      return "Não foi possível criar a pasta de dados.";
    case K::BackupFailed:
      return "Não foi possível fazer a cópia de segurança que antecede a atualização do arquivo de "
             "dados.";
    default:
      break;
  }
  if (auto cause = error.sqlite_source()) {
    std::string reason = sqlite_reason(cause->extended_code() != 0 ? cause->extended_code() : cause->code());
    if (!reason.empty()) return reason;
  }
  // Reached only when SQLite gave no specific reason; a migration stopped by a full disk reports
  // the disk instead.
  if (error.kind() == K::MigrationFailed) {
    return "Não foi possível atualizar o arquivo de dados para esta versão do Norvo.";
  }
  return "O arquivo de dados não pôde ser aberto.";
}

StartupFailureMessage store_failure_message(const DbError& error, const std::filesystem::path& data_dir) {
  StartupFailureMessage m;
  m.title = "O Norvo não conseguiu abrir seus dados";
  m.details = store_failure_reason(error);
  // With an empty folder the joined paths would be bare relative names that tell the user nothing,
  // so the reason stands alone.
  if (!data_dir.empty()) {
    m.details += "\n\nArquivo de dados: " + (data_dir / "norvo.db").string();
    m.details += "\n" + backups_line(data_dir / "backups");
    m.details += "\n\nOs detalhes técnicos estão no registro: " +
                 (data_dir / "logs" / "norvo.log").string();
  }
  return m;
}

}  // namespace norvo
