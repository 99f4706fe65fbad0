// Several norvo-invoke processes on one data folder at once, as when two
// tools, or a tool and the program, start together: none may fail, no
// migration may run twice and no change may be lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "store/migrations.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 8;
constexpr int kRounds = 20;

std::int64_t scalar(sqlite3* db, const std::string& sql) {
  db::Statement st(db, sql);
  return st.step() ? st.int64(0) : -1;
}

// Starts every command line at once and answers each one's run.
std::vector<ToolRun> run_together(const std::vector<std::vector<std::string>>& lines) {
  std::vector<ToolProcess> started;
  for (const auto& args : lines) started.push_back(start_invoke(args));
  std::vector<ToolRun> runs;
  for (auto& p : started) runs.push_back(finish(p));
  return runs;
}

void expect_all_succeeded(const std::vector<ToolRun>& runs, int round) {
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].status, 0) << "round " << round << ", process " << i << ": " << runs[i].err;
}

// Every migration once, in list order, and nothing half-written in the
// backups folder.
void expect_migrated_once(sqlite3* db, const fs::path& backups, int round) {
  db::Statement st(db, "SELECT id, version FROM __local_migrations ORDER BY id");
  const auto list = db::migration_list();
  std::size_t i = 0;
  for (; st.step(); ++i) {
    ASSERT_LT(i, list.size()) << "round " << round;
    EXPECT_EQ(st.int64(0), static_cast<std::int64_t>(i + 1)) << "round " << round;
    EXPECT_EQ(st.text(1), list[i].version) << "round " << round;
  }
  EXPECT_EQ(i, list.size()) << "round " << round;
  std::error_code ec;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
    EXPECT_EQ(it->path().extension(), ".db") << "round " << round << ": " << it->path();
}

// The outbox holds exactly `expected` records with distinct mutations and
// queue numbers 1..expected (nothing was acknowledged, so none is missing).
void expect_outbox(sqlite3* db, std::int64_t expected, int round) {
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sync_outbox"), expected) << "round " << round;
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT mutation_id) FROM sync_outbox"), expected)
      << "round " << round;
  EXPECT_EQ(scalar(db, "SELECT MAX(local_sequence) FROM sync_outbox"), expected) << "round " << round;
}

TEST(ConcurrentInvoke, ProcessesOpeningANewFolderAllSucceedAndMigrateOnce) {
  testing::TempDir root;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const fs::path data = root.path() / ("nova-" + std::to_string(round));
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < kProcesses; ++i) {
      lines.push_back({"--data", data.string(), "db_bootstrap_local", "db_create_workspace",
                       R"({"payload":{"name":"Mesa )" + std::to_string(i) + R"("}})"});
    }
    expect_all_succeeded(run_together(lines), round);

    db::Connection conn = testing::open_read_only(data / "norvo.db");
    expect_migrated_once(conn.get(), data / "backups", round);
    // One bootstrap created the user and the personal space; the others
    // found them.
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM users"), 1) << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM device_meta"), 1) << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM workspaces"), 1 + kProcesses) << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM workspace_members"), 1 + kProcesses)
        << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM notebooks"), kProcesses) << "round " << round;
    // Each new space announces itself and its first notebook.
    expect_outbox(conn.get(), 2 * kProcesses, round);
  }
}

TEST(ConcurrentInvoke, WritersAndBootstrapsOnAnExistingFolderLoseNothing) {
  testing::TempDir root;
  const fs::path data = root.path() / "existente";
  const ToolRun boot = invoke({"--data", data.string(), "db_bootstrap_local"});
  ASSERT_EQ(boot.status, 0) << boot.err;
  const std::string space = json::parse(boot.out)["workspaceId"].get<std::string>();
  const ToolRun shelf = invoke({"--data", data.string(), "db_create_notebook",
                                R"({"workspaceId":")" + space + R"(","payload":{"name":"Campanha"}})"});
  ASSERT_EQ(shelf.status, 0) << shelf.err;
  const std::string notebook = json::parse(shelf.out)["id"].get<std::string>();

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < kProcesses; ++i) {
      const std::string tag = std::to_string(round) + "-" + std::to_string(i);
      lines.push_back({"--data", data.string(), "db_bootstrap_local", "db_create_note",
                       R"({"workspaceId":")" + space + R"(","payload":{"title":"Nota )" + tag +
                           R"(","notebookId":")" + notebook + R"("}})",
                       "db_create_notebook",
                       R"({"workspaceId":")" + space + R"(","payload":{"name":"Caderno )" + tag + R"("}})"});
    }
    const auto runs = run_together(lines);
    expect_all_succeeded(runs, round);
    for (const auto& r : runs) EXPECT_NE(r.out.find("\"isNew\":false"), std::string::npos) << r.out;

    db::Connection conn = testing::open_read_only(data / "norvo.db");
    expect_migrated_once(conn.get(), data / "backups", round);
    const std::int64_t done = static_cast<std::int64_t>(round + 1) * kProcesses;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM notes"), done) << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM note_versions"), done) << "round " << round;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM notebooks"), 1 + done) << "round " << round;
    // The first notebook, then one NOTE and one NOTEBOOK record per process.
    expect_outbox(conn.get(), 1 + 2 * done, round);
  }
}

}  // namespace
}  // namespace norvo::test
