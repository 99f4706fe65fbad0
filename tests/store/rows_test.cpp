/*
 * Tests the statement wrapper: strict column getters, parameter binding, and the per-connection
 * cache of compiled statements. The reader tests run queries through collect_rows and expect
 * either all rows or an exception. The cache tests compare raw statement handles to see when a
 * compiled statement is reused, and check that one in use survives jobs that fail, evictions, and
 * the loss of the cache itself.
 */
#include "store/rows.h"

#include <gtest/gtest.h>

#include "fixtures/db_fixture.h"
#include "store/mod.h"

namespace norvo::db {
namespace {

// One bad row fails the whole collection; nothing partial comes back.
TEST(RowReaders, StrictGettersFailTheWholeQuery) {
  testing::TempDb tdb("none");
  // Each row breaks one getter: NULLs for the required text, 2147483648 for int32 (one past its
  // maximum), -1 for uint32, and 'txt', which a BLOB column stores as text.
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
    // The second row yields the integer 2, which the text getter must refuse instead of converting
    // it to "2".
    EXPECT_THROW(rows("SELECT s FROM t WHERE k = 1 UNION ALL SELECT k FROM t WHERE k = 2", text), SqliteError);
    EXPECT_THROW(rows("SELECT b FROM t WHERE k = -1", blob), SqliteError);
    EXPECT_EQ(rows("SELECT b FROM t WHERE k = 1", blob)[0], (std::vector<unsigned char>{0, 255}));
    // SQLite returns a null pointer for a zero-length blob too, so this checks that it reads as
    // empty and not as NULL.
    EXPECT_TRUE(rows("SELECT b FROM t WHERE k = 2147483648", blob)[0].empty());
    EXPECT_TRUE(rows("SELECT s FROM t WHERE 0", text).empty());

    Statement opt(db, "SELECT s, k FROM t ORDER BY k");
    const auto pairs = collect_rows(opt, [](const Statement& s) {
      return std::pair(s.optional_text(0), s.optional_int64(1));
    });
    // Ordered by k the rows are -1, 1, 2, 2147483648, so index 2 is the row whose text is NULL.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[2].first, std::nullopt);
  });
}

TEST(RowReaders, BindingRoundTrips) {
  testing::TempDb tdb("none");
  tdb.state().with_conn([](sqlite3* db) {
    // typeof shows that the empty optional arrives as SQL NULL and not as empty text.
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


// The statement cache of a connection opened by open_database.
class StatementCache : public ::testing::Test {
 protected:
  void SetUp() override {
    tdb.exec("CREATE TABLE t (k INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  }
  testing::TempDb tdb{"none"};
  static constexpr std::string_view kAtLeast = "SELECT k FROM t WHERE k >= ?1 ORDER BY k";
};

// A job that fails between two steps gives its statement back reset and
// unbound: the next job gets the same compiled statement at its start.
TEST_F(StatementCache, AStatementLeftMidStepByAFailingJobIsResetBeforeItsNextUse) {
  sqlite3_stmt* first = nullptr;
  EXPECT_THROW(tdb.state().with_conn([&](sqlite3* db) {
    Statement st(db, kAtLeast);
    first = st.handle();
    st.bind(1, 1);
    EXPECT_TRUE(st.step());
    throw std::runtime_error("falha no meio do trabalho");
  }),
               std::runtime_error);
  tdb.state().with_conn([&](sqlite3* db) {
    // The raw handle outlives its Statement because the cache still owns it; not busy means it was
    // reset when the job failed.
    EXPECT_FALSE(sqlite3_stmt_busy(first));
    Statement st(db, kAtLeast);
    EXPECT_EQ(st.handle(), first);
    // An unbound ?1 is NULL, and k >= NULL is true for no row. Had the value 1 been kept, this
    // step would find a row.
    EXPECT_FALSE(st.step()) << "the failed job's binding was kept";
    // SQLite refuses to bind a statement that has been stepped and not reset.
    st.reset();
    st.bind(1, 1);
    EXPECT_EQ(collect_rows(st, [](const Statement& r) { return r.int64(0); }), (std::vector<std::int64_t>{1, 2, 3}));
    // A read left open would lock the table against this.
    exec(db, "DROP TABLE t");
  });
}

TEST_F(StatementCache, TextBuiltAtRunTimeAndTextInUseArePreparedApart) {
  tdb.state().with_conn([&](sqlite3* db) {
    // The temporary gives its statement back at the end of this line, so the next one, with equal
    // text at another address, can receive it.
    sqlite3_stmt* cached = Statement(db, kAtLeast).handle();
    EXPECT_EQ(Statement(db, "SELECT k FROM t WHERE k >= ?1 ORDER BY k").handle(), cached);
    // The argument type decides: literals and string_views go through the cache, while a
    // std::string is prepared on its own, even with equal text and the cached statement idle.
    const std::string built(kAtLeast);
    Statement own(db, built);
    EXPECT_NE(own.handle(), cached);

    // Two live statements of one text step on their own.
    Statement outer(db, kAtLeast);
    outer.bind(1, 2);
    ASSERT_TRUE(outer.step());
    Statement inner(db, kAtLeast);
    EXPECT_NE(inner.handle(), outer.handle());
    inner.bind(1, 3);
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(inner.int64(0), 3);
    EXPECT_EQ(outer.int64(0), 2);
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.int64(0), 3);
  });
}

// A statement in use survives a cache that overflows while it steps.
TEST_F(StatementCache, AStatementInUseOutlivesTheEvictionOfOthers) {
  tdb.state().with_conn([&](sqlite3* db) {
    Statement held(db, kAtLeast);
    held.bind(1, 1);
    ASSERT_TRUE(held.step());
    std::vector<std::string> texts;
    // Fifty more distinct texts than the cache holds, so statements must be evicted while held is
    // between two rows.
    for (std::size_t i = 0; i < kStatementCacheSize + 50; ++i) texts.push_back("SELECT 'n" + std::to_string(i) + "'");
    for (const auto& text : texts) {
      // The string_view sends this text through the cache; passed as a std::string it would not
      // fill it.
      Statement st(db, std::string_view(text));
      ASSERT_TRUE(st.step());
      EXPECT_EQ("SELECT '" + st.text(0) + "'", text);
    }
    ASSERT_TRUE(held.step());
    EXPECT_EQ(held.int64(0), 2);
  });
}

// Cached statements never keep the connection from closing, and one still
// held when its cache goes is finalized by its holder.
TEST_F(StatementCache, TheConnectionClosesWithItsCachedStatements) {
  Connection conn = open_database(tdb.dir() / "outra.db");
  Statement(conn.get(), "SELECT 1").run();
  {
    Statement held(conn.get(), "SELECT 2");
    drop_statement_cache(conn.get());
    ASSERT_TRUE(held.step());
    // Ending this block finalizes the statement. SQLite will not close a connection that still has
    // unfinalized statements, so the close below depends on it.
    EXPECT_EQ(held.int64(0), 2);
  }
  EXPECT_EQ(close_connection(conn), std::nullopt);
}
}  // namespace
}  // namespace norvo::db
