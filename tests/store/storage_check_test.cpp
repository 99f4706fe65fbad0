/*
 * Runs the storage check on an open database and again after the connection is closed, expecting
 * true and then no value plus an error line in the log file.
 */
#include "store/storage_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "fixtures/db_fixture.h"

namespace norvo::db {
namespace {

TEST(StorageCheck, AnswersTrueThenLogsWhenTheConnectionIsGone) {
  testing::TempDb tdb;
  EXPECT_EQ(check_local_storage(tdb.state()), true);

  const auto log_path = tdb.dir() / "norvo.log";
  // A false result counts as success here.
  ASSERT_FALSE(install_log_file(log_path));
  checkpoint_and_close(tdb.state());
  EXPECT_EQ(check_local_storage(tdb.state()), std::nullopt);
  // Closed before reading, so the whole text is in the file.
  close_log_file();
  std::stringstream text;
  text << std::ifstream(log_path).rdbuf();
  EXPECT_NE(text.str().find("[ERRO] [Norvo Storage] Falha ao verificar armazenamento local: A "
                            "conexão com o banco de dados já foi encerrada"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(kStorageUnavailable, "Armazenamento local indisponível");
}

}  // namespace
}  // namespace norvo::db
