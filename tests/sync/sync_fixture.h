// Stores for the sync tests: a bootstrapped database (one local user and
// its personal space "meu-espaco") with a fake clock, the states its items
// travel as, and pages of received items applied to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "fixtures/db_fixture.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "store/rows.h"
#include "sync/received/apply_received.h"
#include "sync/received/entity_state.h"

namespace norvo::test {

class Store {
 public:
  Store() {
    conn = db_.state().with_conn([](sqlite3* c) { return c; });
    ids = db::bootstrap_local(conn);
    space = ids.workspace_id;
    user = ids.user_id;
  }

  void sql(std::string_view text) { db::exec(conn, text); }
  // A sync link of the space, by `account`, whose first upload covered the
  // outbox up to `snapshot`.
  void link(std::string_view account, std::int64_t snapshot = 0) {
    db::Statement(conn,
                  "INSERT INTO sync_links (workspace_id, account_id, delivered_key, snapshot_sequence, linked_at, "
                  "updated_at) VALUES (?1, ?2, zeroblob(80), ?3, 'x', 'x')")
        .bind(1, space).bind(2, account).bind(3, snapshot).run();
  }
  // Moves outbox rows to a status, with the columns that status needs.
  void set_outbox_status(std::string_view status, std::string_view where) {
    db::Statement(conn, "UPDATE sync_outbox SET status = ?1, "
                        "lease_expires_at = CASE WHEN ?1 = 'IN_FLIGHT' THEN '2026-03-01T10:05:00.000Z' END, "
                        "acknowledged_at = CASE WHEN ?1 = 'ACKNOWLEDGED' THEN '2026-03-01T10:05:00.000Z' END, "
                        "server_cursor = CASE WHEN ?1 = 'ACKNOWLEDGED' THEN '1' END WHERE " + std::string(where))
        .bind(1, status).run();
  }
  // The outbox as "KIND OPERATION base->result" lines, oldest first.
  std::vector<std::string> outbox() {
    db::Statement st(conn,
                     "SELECT entity_type || ' ' || operation || ' ' || ifnull(base_sync_revision, '-') || '->' || "
                     "resulting_sync_revision FROM sync_outbox ORDER BY local_sequence");
    return db::collect_text_rows(st);
  }
  std::int64_t count(std::string_view query) {
    db::Statement st(conn, query);
    st.step();
    return st.int64(0);
  }
  std::string text(std::string_view query) {
    db::Statement st(conn, query);
    if (!st.step()) return "<no row>";
    return st.is_null(0) ? "<null>" : st.text(0);
  }
  // The state text of an item of the space, "<absent>" when there is none.
  std::string state(std::string_view kind, std::string_view id, std::string_view in_space = {}) {
    const auto s = sync::entity_state_json(conn, in_space.empty() ? space : in_space, kind, id);
    return s ? s->text() : "<absent>";
  }
  std::int64_t revision(std::string_view kind, std::string_view id) {
    return sync::entity_state_json(conn, space, kind, id).value().revision;
  }
  // The page applied in one transaction, committed.
  sync::ApplyReport apply(const std::vector<sync::ReceivedItem>& items,
                          sync::PageSource source = sync::PageSource::Pulled, std::string_view in_space = {}) {
    db::Transaction tx(conn);
    auto report = sync::apply_received_items(conn, in_space.empty() ? space : in_space, items, source, clock);
    tx.commit();
    return report;
  }

  sqlite3* conn = nullptr;
  db::BootstrapSyncResult ids;
  std::string space;
  std::string user;
  // 2026-03-01T10:00:00.000Z
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000))};

 private:
  testing::TempDb db_;
};

inline sync::ReceivedItem received(std::string kind, std::string id, json::Value state, std::int64_t revision,
                                   std::optional<std::string> account = std::nullopt) {
  sync::ReceivedItem item;
  item.kind = std::move(kind);
  item.id = std::move(id);
  item.state = std::move(state);
  item.resulting_revision = revision;
  item.account_id = std::move(account);
  return item;
}

inline sync::ReceivedItem received_delete(std::string kind, std::string id, std::int64_t revision) {
  sync::ReceivedItem item = received(std::move(kind), std::move(id), json::Value(nullptr), revision);
  item.is_delete = true;
  return item;
}

// A note's state as another computer would send it.
inline json::Value note_state(std::string title, json::Value blocks = json::Value::array(),
                              json::Value tags = json::Value::array()) {
  return json::Value{{"blocks", std::move(blocks)},
                     {"createdAt", "2026-02-01T10:00:00.000Z"},
                     {"isFavorite", false},
                     {"isTrashed", false},
                     {"notebookId", nullptr},
                     {"properties", json::Value::array()},
                     {"tagIds", std::move(tags)},
                     {"title", std::move(title)},
                     {"trashedAt", nullptr},
                     {"updatedAt", "2026-02-01T10:00:00.000Z"},
                     {"visibility", "EDITABLE"}};
}

inline json::Value paragraph(std::string id, std::string text) {
  return json::Value{{"content", std::move(text)}, {"id", std::move(id)}, {"properties", json::Value::object()},
                     {"type", "paragraph"}};
}

template <typename F>
CommandError error_of(F&& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "<no error>");
}

// The log written to a file of this test while it lives.
class LogCapture {
 public:
  LogCapture() {
    path_ = std::filesystem::temp_directory_path() /
            ("norvo-sync-log-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(path_);
    EXPECT_FALSE(install_log_file(path_));
  }
  ~LogCapture() {
    close_log_file();
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace norvo::test
