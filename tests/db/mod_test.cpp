/*
 * Runs the real migrations on a database without tables and compares the rows they record with the
 * migration list, in order. A second run on the same database must then apply nothing, and neither
 * run may create the backups folder.
 */
#include "db/mod.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/migrations.h"

namespace norvo::db {
namespace {

using testing::TempDb;

TEST(Migrations, FreshDatabaseRecordsAllInListOrderWithoutBackup) {
  // With "none" the fixture skips its own migration, leaving the first run to the test.
  TempDb tdb("none");
  const std::size_t applied =
      tdb.state().with_conn([&](sqlite3* db) { return run_migrations(db, tdb.backups_dir()); });
  EXPECT_EQ(applied, 26u);
  EXPECT_FALSE(std::filesystem::exists(tdb.backups_dir()));
  const auto list = migration_list();
  tdb.state().with_conn([&](sqlite3* db) {
    Statement stmt(db, "SELECT id, version, name, applied_at FROM __local_migrations ORDER BY id");
    std::size_t i = 0;
    while (stmt.step()) {
      // Stops before list[i] could read past the end.
      ASSERT_LT(i, list.size());
      EXPECT_EQ(stmt.int64(0), static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(stmt.text(1), list[i].version);
      EXPECT_EQ(stmt.text(2), list[i].name);
      // Fails only when applied_at starts with a non-digit.
      EXPECT_NE(stmt.text(3).find_first_not_of("0123456789"), 0u);
      ++i;
    }
    EXPECT_EQ(i, 26u);
  });
  EXPECT_EQ(list.back().version, "0025_editors_add_events");
  // Up to date: nothing runs and no backup is written.
  EXPECT_EQ(tdb.state().with_conn([&](sqlite3* db) { return run_migrations(db, tdb.backups_dir()); }),
            0u);
  EXPECT_FALSE(std::filesystem::exists(tdb.backups_dir()));
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

}  // namespace
}  // namespace norvo::db
