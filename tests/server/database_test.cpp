/*
 * Checks that the server's database builds its schema and keeps its rows across openings, and that
 * a failed transaction is undone whole. The fixture makes a temporary folder for the test and
 * removes it afterwards, so the two tests never meet each other's file. The rows are read back
 * through prepared statements, which must be stepped once before a column is read.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "server/store/database.h"
#include "server/store/migrations.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

class NorvoServerDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's in place, so it needs this writable string
    // and not a temporary.
    std::string tmpl = (fs::temp_directory_path() / "norvo-servidor-db-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(NorvoServerDatabase, MigratesOnceAndAgainIsANoOp) {
  {
    // The inner block closes this connection before the folder's database is opened a second time
    // below.
    server::Database db(dir / "servidor.db");
    EXPECT_EQ(db.schema_version(), static_cast<int>(server::migrations().size()));
    db.exec("INSERT INTO accounts (id, username, email, email_key, display_name, created_at) "
            "VALUES ('a', 'ana', 'a@x.com', 'a@x.com', 'Ana', 't')");
  }
  server::Database again(dir / "servidor.db");
  EXPECT_EQ(again.schema_version(), static_cast<int>(server::migrations().size()));
  auto st = again.prepare("SELECT count(*) FROM accounts");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.integer(0), 1);
}

TEST_F(NorvoServerDatabase, AFailedRequestLeavesNothingWritten) {
  server::Database db(dir / "servidor.db");
  EXPECT_THROW(db.transaction([&] {
    db.prepare("INSERT INTO accounts (id, username, email, email_key, display_name, created_at) "
               "VALUES ('a', 'ana', 'a@x.com', 'a@x.com', 'Ana', 't')")
        .run();
    db.prepare("INSERT INTO devices (id, account_id, name, created_ms, last_used_ms, refresh_hash) "
               "VALUES ('d', 'a', 'PC', 0, 0, 'h')")
        .run();
    // The same device again: the third statement fails.
    db.prepare("INSERT INTO devices (id, account_id, name, created_ms, last_used_ms, refresh_hash) "
               "VALUES ('d', 'a', 'PC', 0, 0, 'h2')")
        .run();
  }),
               std::runtime_error);
  // One sum covers both tables: 0 means that the two inserts that had succeeded went away with the
  // third.
  auto st = db.prepare("SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM devices)");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.integer(0), 0);
  // And the connection goes on serving.
  EXPECT_EQ(db.transaction([&] { return 7; }), 7);
}

}  // namespace
}  // namespace norvo::test
