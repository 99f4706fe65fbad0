// The records a push cycle picks from the outbox.
#include "sync/transport/push_cycle.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "sync/sync_fixture.h"

namespace norvo::test {
namespace {

using db::OutboxOperation;
using db::SyncEntityType;

// Fills the outbox with note records in chosen states and checks which ones due_outbox_records
// returns, and how SQLite reads them. Tests compare the local_sequence that add returns with those
// from due, which asks at a fixed 12:00, so results do not hang on the real clock.
class DueRecords : public ::testing::Test {
 protected:
  Store s;

  // A note's record, then moved to `status` (waiting until `next` for RETRY).
  std::int64_t add(std::string_view status, std::optional<std::string> next = std::nullopt) {
    json::Value payload = json::Value::object();
    payload["title"] = "Nota";
    const auto m = db::insert_outbox_mutation(
        s.conn, db::OutboxChange{new_uuid_v7().to_string(), s.space, s.ids.device_id, s.user, SyncEntityType::Note,
                                 new_uuid_v4().to_string(), OutboxOperation::Create, std::nullopt, 1, payload,
                                 "2026-03-01T10:00:00.000Z"});
    // A new record is already PENDING, so only the other states need an update.
    if (status != "PENDING") {
      s.set_outbox_status(status, "local_sequence = " + std::to_string(m.local_sequence));
      if (next)
        db::Statement(s.conn, "UPDATE sync_outbox SET next_attempt_at = ?1 WHERE local_sequence = ?2")
            .bind(1, *next).bind(2, m.local_sequence).run();
    }
    return m.local_sequence;
  }

  std::vector<std::int64_t> due(std::size_t limit) {
    std::vector<std::int64_t> out;
    for (const auto& r : sync::due_outbox_records(s.conn, s.space, "2026-03-01T12:00:00.000Z", limit))
      out.push_back(r.local_sequence);
    return out;
  }
};

TEST_F(DueRecords, PendingAndRetriesWhoseWaitIsOverInQueueOrderUpToTheLimit) {
  const auto p1 = add("PENDING");
  add("ACKNOWLEDGED");
  const auto r1 = add("RETRY", "2026-03-01T11:59:00.000Z");
  add("RETRY", "2026-03-01T12:30:00.000Z");  // still waiting
  add("IN_FLIGHT");
  const auto p2 = add("PENDING");
  // A retry with no next attempt time counts as due.
  const auto r2 = add("RETRY");
  add("DEAD_LETTER");
  const auto p3 = add("PENDING");

  EXPECT_EQ(due(10), (std::vector<std::int64_t>{p1, r1, p2, r2, p3}));
  // The limit cuts the merged queue: r1 keeps its place between p1 and p2, and pending records do
  // not go first.
  EXPECT_EQ(due(3), (std::vector<std::int64_t>{p1, r1, p2}));
}

// Each statement the read runs walks an index in queue order: none sorts
// the space's records (acknowledged ones included) in a temporary tree.
TEST_F(DueRecords, ReadInIndexOrderWithoutATemporaryTree) {
  // i % 3 is 0 for 17 of the 50 values (0, 3, up to 48); with the retry below, 18 records are due,
  // under the limit of 20.
  for (int i = 0; i < 50; ++i) add(i % 3 ? "ACKNOWLEDGED" : "PENDING");
  add("RETRY");
  std::vector<std::string> ran;
  sqlite3_trace_v2(
      s.conn, SQLITE_TRACE_STMT,
      [](unsigned, void* into, void* st, void*) {
        // The expanded text has the bound values filled in, so it can be explained later without
        // binding; the caller must free it.
        if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(st))) {
          static_cast<std::vector<std::string>*>(into)->push_back(sql);
          sqlite3_free(sql);
        }
        return 0;
      },
      &ran);
  ASSERT_EQ(due(20).size(), 18u);
  // Tracing stops before the plans are read, or each EXPLAIN would be added to ran while the loop
  // walks it.
  sqlite3_trace_v2(s.conn, 0, nullptr, nullptr);
  // With nothing traced, the loop below would pass without checking a plan.
  ASSERT_FALSE(ran.empty());
  for (const auto& sql : ran) {
    db::Statement plan(s.conn, "EXPLAIN QUERY PLAN " + sql);
    std::string steps;
    while (plan.step()) steps += plan.text(3) + "\n";
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << steps;
    EXPECT_NE(steps.find("idx_sync_outbox_queue"), std::string::npos) << sql << "\n" << steps;
  }
}

}  // namespace
}  // namespace norvo::test
