/*
 * Checks the Portuguese texts a user sees when the data file cannot be opened at startup. The
 * first test feeds `store_failure_reason` one `DbError` after another and compares how each
 * sentence begins. The second builds a real temporary folder and checks the whole message of
 * `store_failure_message`, which puts that same reason before the path of the data file, the count
 * of backups and the path of the log.
 */
#include "app/startup_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

namespace norvo {
namespace {

// SQLite keeps the primary code in the low byte of an extended one, so the mask derives the first
// argument from the second: `SQLITE_IOERR_READ` is 266, and 266 & 0xFF gives 10, `SQLITE_IOERR`. A
// code that is already primary passes through unchanged.
SqliteError sqlite(int extended) { return SqliteError(extended & 0xFF, extended, "texto do SQLite"); }

TEST(StoreFailure, ReasonInPlainWordsFromTheErrorAndItsCause) {
  const std::string damaged = "O arquivo de dados está danificado ou não é um banco de dados do Norvo.";
  struct Case {
    DbError error;
    std::string starts;
  };
  const Case cases[] = {
      {DbError::pragma_execution("journal_mode", sqlite(SQLITE_NOTADB)), damaged},
      {DbError::migration_failed("0004", sqlite(SQLITE_CORRUPT)), damaged},
      {DbError::connection_open(sqlite(SQLITE_CANTOPEN)), "O arquivo de dados não pôde ser aberto. Verifique"},
      {DbError::connection_open(sqlite(SQLITE_READONLY_DIRECTORY)), "Você não tem permissão"},
      {DbError::pragma_execution("journal_mode", sqlite(SQLITE_FULL)), "Não há espaço livre no disco"},
      {DbError::pragma_execution("journal_mode", sqlite(SQLITE_IOERR_READ)), "O disco falhou"},
      {DbError::pragma_execution("journal_mode", sqlite(SQLITE_BUSY)), "O arquivo de dados está em uso"},
      // A check of a migration that failed: the update, not the file.
      {DbError::migration_failed("0011", sqlite(SQLITE_CONSTRAINT_CHECK)),
       "Não foi possível atualizar o arquivo de dados para esta versão do Norvo."},
      {DbError::backup_failed("disco cheio"), "Não foi possível fazer a cópia de segurança"},
      {DbError::directory_creation("/x", std::make_error_code(std::errc::permission_denied)),
       "Não foi possível criar a pasta de dados."},
      {DbError::directory_resolution("HOME"), "Não foi possível localizar a pasta de dados."},
      {DbError::connection_closed(), "O arquivo de dados não pôde ser aberto."},
  };
  for (const auto& c : cases) {
    const std::string reason = store_failure_reason(c.error);
    // Only the beginning is compared, so a table entry may stop before the advice that follows it
    // in the sentence.
    EXPECT_TRUE(reason.starts_with(c.starts)) << c.error.debug() << " → " << reason;
  }
}

TEST(StoreFailure, MessageNamesTheFileTheBackupsAndTheLog) {
  // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/norvo-falha-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const DbError error = DbError::pragma_execution("journal_mode", sqlite(SQLITE_NOTADB));

  struct Case {
    std::vector<std::string> files;  // in the backups folder
    std::string line;
  };
  // The second case holds three files yet expects 1: neither the `-wal` companion nor a file with
  // another name counts as a backup. The wording also changes between none, one and several.
  const Case cases[] = {
      {{}, "Ainda não há cópias de segurança automáticas em: " + (dir / "backups").string()},
      {{"norvo_backup_v0026_1.db", "norvo_backup_v0026_1.db-wal", "outro.db"},
       "Há 1 cópia de segurança automática em: " + (dir / "backups").string()},
      {{"norvo_backup_v0026_1.db", "norvo_backup_v0026_2.db"},
       "Há 2 cópias de segurança automáticas em: " + (dir / "backups").string()},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder; files left by the case before would raise the count.
    std::filesystem::remove_all(dir / "backups");
    std::filesystem::create_directories(dir / "backups");
    for (const auto& f : c.files) std::ofstream(dir / "backups" / f) << "x";
    const StartupFailureMessage m = store_failure_message(error, dir);
    EXPECT_EQ(m.title, "O Norvo não conseguiu abrir seus dados");
    EXPECT_EQ(m.details, store_failure_reason(error) + "\n\nArquivo de dados: " +
                             (dir / "norvo.db").string() + "\n" + c.line +
                             "\n\nOs detalhes técnicos estão no registro: " +
                             (dir / "logs" / "norvo.log").string());
  }
  // Without a data folder there is no path to name.
  EXPECT_EQ(store_failure_message(DbError::directory_resolution("HOME"), {}).details,
            "Não foi possível localizar a pasta de dados.");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvo
