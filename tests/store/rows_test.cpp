#include "store/rows.h"

#include <gtest/gtest.h>

#include "fixtures/db_fixture.h"

namespace norvo::db {
namespace {

// One bad row fails the whole collection; nothing partial comes back.
TEST(RowReaders, StrictGettersFailTheWholeQuery) {
  testing::TempDb tdb("none");
  tdb.exec("CREATE TABLE t (k INTEGER, s TEXT, b BLOB);"
           "INSERT INTO t VALUES (1, 'a', x'00ff'), (2, NULL, NULL), (2147483648, '3', x''), (-1, 'x', 'txt');");
  tdb.state().with_conn([](sqlite3* db) {
    auto rows = [&](const char* sql, auto read) {
      Statement stmt(db, sql);
      return collect_rows(stmt, read);
    };
    auto text = [](const Statement& s) { return s.text(0); };
    auto i32 = [](const Statement& s) { return s.int32(0); };
    auto u32 = [](const Statement& s) { return s.uint32(0); };
    auto blob = [](const Statement& s) { return s.blob(0); };
    EXPECT_THROW(rows("SELECT s FROM t ORDER BY k", text), SqliteError);
    EXPECT_EQ(rows("SELECT s FROM t WHERE s IS NOT NULL ORDER BY k", text).size(), 3u);
    EXPECT_THROW(rows("SELECT k FROM t WHERE k > 0", i32), SqliteError);
    EXPECT_THROW(rows("SELECT k FROM t WHERE k < 2147483648", u32), SqliteError);
    EXPECT_EQ(rows("SELECT k FROM t WHERE k >= 0", u32).back(), 2147483648u);
    EXPECT_THROW(rows("SELECT s FROM t WHERE k = 1 UNION ALL SELECT k FROM t WHERE k = 2", text), SqliteError);
    EXPECT_THROW(rows("SELECT b FROM t WHERE k = -1", blob), SqliteError);
    EXPECT_EQ(rows("SELECT b FROM t WHERE k = 1", blob)[0], (std::vector<unsigned char>{0, 255}));
    EXPECT_TRUE(rows("SELECT b FROM t WHERE k = 2147483648", blob)[0].empty());
    EXPECT_TRUE(rows("SELECT s FROM t WHERE 0", text).empty());

    Statement opt(db, "SELECT s, k FROM t ORDER BY k");
    const auto pairs = collect_rows(opt, [](const Statement& s) {
      return std::pair(s.optional_text(0), s.optional_int64(1));
    });
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[2].first, std::nullopt);
  });
}

TEST(RowReaders, BindingRoundTrips) {
  testing::TempDb tdb("none");
  tdb.state().with_conn([](sqlite3* db) {
    Statement stmt(db, "SELECT ?1, ?2, ?3, typeof(?4), ?5");
    const std::optional<std::string> none;
    const unsigned char bytes[] = {1, 2};
    stmt.bind(1, "texto").bind(2, 9007199254740991LL).bind(3, std::optional<std::string>("o"))
        .bind(4, none).bind_blob(5, bytes, 2);
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text(0), "texto");
    EXPECT_EQ(stmt.int64(1), 9007199254740991);
    EXPECT_EQ(stmt.text(2), "o");
    EXPECT_EQ(stmt.text(3), "null");
    EXPECT_EQ(stmt.blob(4).size(), 2u);
    EXPECT_FALSE(stmt.step());
  });
}

}  // namespace
}  // namespace norvo::db
