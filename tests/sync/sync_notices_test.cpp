// The notices merges leave: listed newest first, 50 at a time, dismissed
// by id or all at once, and gone with their space.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fixtures/db_fixture.h"
#include "store/bootstrap.h"
#include "store/rows.h"
#include "store/workspaces.h"
#include "sync/received/received_traces.h"
#include "sync/sync_notices.h"

namespace norvo::sync::test {
namespace {

// Writes notices straight into a temporary database at chosen minutes, then checks what listing
// and dismissing them returns. A fixture bootstraps one space per test and owns a fake clock, so a
// test decides the order of its notices by the minutes it passes. Dismissal marks a row as seen
// instead of removing it, which is why some tests look at the table itself and not just at the
// list.
class SyncNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    space = tdb.state().with_conn([](sqlite3* c) { return db::bootstrap_local(c).workspace_id; });
  }
  // A notice at a minute after 10:00; ids in the order they are written.
  std::string notice(int minute, const std::optional<std::string>& copy = std::nullopt,
                     const std::string& in_space = {}) {
    // The clock must be set before the insert, which is handed it for the creation time. The base
    // is 10:00 UTC on 2026-03-01, so minute 5 reads back as 10:05:00.000Z.
    clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000)) +
              std::chrono::minutes(minute));
    return tdb.state().with_conn([&](sqlite3* c) {
      // The minute also names the entity, so minute 59 gives nota-59 and a test can tell the order
      // from entity ids alone. Passing a copy id makes the notice FORKED; without one it is
      // MERGED.
      return insert_sync_notice(c, in_space.empty() ? space : in_space, "NOTE", "nota-" + std::to_string(minute),
                                copy ? "FORKED" : "MERGED", "Mudanças juntadas.", copy, clock);
    });
  }
  std::int64_t unseen() {
    return tdb.state().with_conn([](sqlite3* c) {
      db::Statement st(c, "SELECT count(*) FROM sync_notices WHERE seen_at IS NULL");
      st.step();
      return st.int64(0);
    });
  }

  testing::TempDb tdb;
  FakeClock clock;
  std::string space;
};

TEST_F(SyncNotices, SixtyUnseenListFiftyNewestThenTheRestAfterDismissal) {
  for (int m = 0; m < 60; ++m) notice(m);
  const auto first = sync_notices(tdb.state());
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first.front().entity_id, "nota-59");
  // Minutes 0 to 59 make 60 notices; the newest 50 run from 59 down to 10, leaving 9 to 0 for the
  // second listing.
  EXPECT_EQ(first.back().entity_id, "nota-10");
  std::vector<std::string> ids;
  for (const auto& n : first) ids.push_back(n.id);
  EXPECT_EQ(sync_dismiss_notices(tdb.state(), ids), 50);
  const auto rest = sync_notices(tdb.state());
  ASSERT_EQ(rest.size(), 10u);
  EXPECT_EQ(rest.front().entity_id, "nota-9");
  EXPECT_EQ(rest.back().entity_id, "nota-0");
}

TEST_F(SyncNotices, AnEmptyListDismissesEveryUnseenNoticeOnce) {
  const std::string other = tdb.state().with_conn([](sqlite3* c) { return db::create_workspace(c, "Outra mesa").id; });
  // Odd minutes go to the other space, 30 notices in each, so a count of 60 shows that the empty
  // list reaches across spaces.
  for (int m = 0; m < 60; ++m) notice(m, std::nullopt, m % 2 ? other : space);
  EXPECT_EQ(sync_dismiss_notices(tdb.state(), {}), 60);
  EXPECT_EQ(sync_dismiss_notices(tdb.state(), {}), 0);
  EXPECT_TRUE(sync_notices(tdb.state()).empty());
}

TEST_F(SyncNotices, UnknownRepeatedAndSeenIdsAddNothing) {
  const std::string a = notice(1), b = notice(2);
  // The result counts rows that changed from unseen to seen: a counts once though given twice, and
  // the unknown id adds nothing. In the next call a is already seen, so only b counts.
  EXPECT_EQ(sync_dismiss_notices(tdb.state(), {a, "não-existe", a}), 1);
  EXPECT_EQ(sync_dismiss_notices(tdb.state(), {a, b}), 1);
  EXPECT_EQ(unseen(), 0);
}

TEST_F(SyncNotices, RowsCarryTheirSpaceAndCopyAndTiesGoBySmallerId) {
  const std::string forked = notice(5, std::string("copia-1"));
  const std::string merged = notice(5);
  const auto list = sync_notices(tdb.state());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LT(list[0].id, list[1].id);
  // Both notices share minute 5, so their ids decide the order. Which id is smaller isn't fixed
  // here, so each row is picked by its id, not by its position.
  const SyncNoticeDto& f = list[0].id == forked ? list[0] : list[1];
  const SyncNoticeDto& m = list[0].id == merged ? list[0] : list[1];
  EXPECT_EQ(json::write(f.to_json()),
            "{\"id\":\"" + forked + "\",\"workspaceId\":\"" + space +
                "\",\"workspaceName\":\"Meu Espaço\",\"kind\":\"FORKED\",\"entityType\":\"NOTE\",\"entityId\":"
                "\"nota-5\",\"message\":\"Mudanças juntadas.\",\"copyId\":\"copia-1\",\"createdAt\":"
                "\"2026-03-01T10:05:00.000Z\"}");
  EXPECT_TRUE(m.to_json()["copyId"].is_null());
}

TEST_F(SyncNotices, DeletingASpaceTakesItsNoticesSeenOrNot) {
  const std::string other = tdb.state().with_conn([](sqlite3* c) { return db::create_workspace(c, "Outra mesa").id; });
  const std::string seen = notice(1, std::nullopt, other);
  notice(2, std::nullopt, other);
  sync_dismiss_notices(tdb.state(), {seen});
  tdb.state().with_conn([&](sqlite3* c) {
    db::Statement(c, "DELETE FROM workspaces WHERE id = ?1").bind(1, other).run();
    // Counts the whole table because the list leaves out seen notices and would not show whether
    // the dismissed row went too.
    db::Statement st(c, "SELECT count(*) FROM sync_notices");
    st.step();
    EXPECT_EQ(st.int64(0), 0);
  });
}

}  // namespace
}  // namespace norvo::sync::test
