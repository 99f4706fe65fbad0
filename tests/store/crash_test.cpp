// Kills a process at random moments while it migrates or backs up the
// database, many times over, and checks that what it leaves behind always
// opens, passes the integrity check and sits exactly before or after one
// migration, with no row lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "fixtures/db_fixture.h"
#include "store/backup.h"

namespace norvo::db {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOutboxRows = 1000;
constexpr int kNotes = 100;

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(NORVO_DB_CRASH_CHILD, argv.data());
    _exit(127);
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string schema_of(sqlite3* db) {
  Statement stmt(db,
                 "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                 "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  std::string out;
  for (const auto& line : collect_text_rows(stmt)) out += line + "\n";
  return out;
}

std::string integrity(sqlite3* db) {
  Statement stmt(db, "PRAGMA integrity_check");
  return stmt.step() ? stmt.text(0) : "";
}

std::int64_t scalar(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  return stmt.step() ? stmt.int64(0) : -1;
}

// A database as a build of some months ago left it: at "0011_key_ring", with
// enough rows that the table rebuilds and the backup take a while.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    template_path_ = dir_.path() / "template.db";
    Connection conn = open_database(template_path_);
    testing::migrate_until(conn.get(), "0011_key_ring");
    exec(conn.get(),
         "INSERT INTO users (id, display_name, created_at, updated_at) VALUES ('u1', 'A', 'x', 'x');"
         "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
         "VALUES ('ws1', 'E', 'e', 'u1', 1, 'x', 'x');");
    Transaction tx(conn.get());
    Statement outbox(conn.get(),
                     "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, "
                     "entity_type, entity_id, operation, resulting_sync_revision, payload_json, "
                     "created_at, updated_at) VALUES (printf('0190a6e2-3b4c-7d5e-8f60-%012d', ?1), "
                     "'ws1', 'dev', 'u1', 'NOTE', 'n', 'CREATE', 1, json_object('body', "
                     "hex(randomblob(100))), 'x', 'x')");
    for (int i = 0; i < kOutboxRows; ++i) {
      outbox.bind(1, i).run();
      outbox.reset();
    }
    Statement note(conn.get(),
                   "INSERT INTO notes (id, workspace_id, title, snippet, created_at, updated_at) "
                   "VALUES ('n' || ?1, 'ws1', 'Nota', hex(randomblob(200)), 'x', 'x')");
    for (int i = 0; i < kNotes; ++i) {
      note.bind(1, i).run();
      note.reset();
    }
    tx.commit();
    exec(conn.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
    conn.reset();

    // The schema after each migration from here on, migrated one at a time.
    const fs::path step = dir_.path() / "steps.db";
    fs::copy_file(template_path_, step);
    Connection s = open_database(step);
    schemas_[12] = schema_of(s.get());
    const auto list = migration_list();
    for (std::size_t i = 12; i < list.size(); ++i) {
      apply_migration(s.get(), list[i]);
      schemas_[static_cast<int>(i) + 1] = schema_of(s.get());
    }
  }

  // A fresh copy of the template as the live database, its backups folder
  // emptied.
  fs::path fresh_live() {
    const fs::path live = dir_.path() / "norvo.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(live.string() + suffix);
    fs::remove_all(backups());
    fs::copy_file(template_path_, live);
    return live;
  }
  fs::path backups() const { return dir_.path() / "backups"; }

  // Runs the child to the end once; answers how long that took.
  Clock::duration timed_run(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const int status = wait_exit(spawn(args));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return Clock::now() - start;
  }

  void kill_at_random(const std::vector<std::string>& args, Clock::duration span,
                      std::mt19937& rng) {
    std::uniform_int_distribution<long> pick(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
    const pid_t pid = spawn(args);
    std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
    kill(pid, SIGKILL);
    wait_exit(pid);
  }

  void expect_sound_and_whole(const fs::path& live, int round) {
    Connection conn = open_database(live);
    ASSERT_EQ(integrity(conn.get()), "ok") << "round " << round;
    const int applied = static_cast<int>(scalar(conn.get(), "SELECT COUNT(*) FROM __local_migrations"));
    ASSERT_TRUE(schemas_.contains(applied)) << "round " << round << ": " << applied;
    EXPECT_EQ(schema_of(conn.get()), schemas_[applied])
        << "round " << round << ": schema between migrations after " << applied;
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM sync_outbox"), kOutboxRows);
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM notes"), kNotes);
    ++seen_[applied];
  }

  testing::TempDir dir_;
  fs::path template_path_;
  std::map<int, std::string> schemas_;
  std::map<int, int> seen_;
};

TEST_F(CrashTest, KilledMigrationLeavesTheDatabaseBeforeOrAfterEachStep) {
  std::mt19937 rng(20261219);
  fs::path live = fresh_live();
  const std::vector<std::string> args = {"child", "migrate", live.string(), backups().string()};
  const auto span = timed_run(args);
  expect_sound_and_whole(live, -1);
  for (int round = 0; round < 40 && !HasFatalFailure(); ++round) {
    live = fresh_live();
    kill_at_random(args, span + span / 5, rng);
    expect_sound_and_whole(live, round);
    // The next start finishes the job.
    Connection conn = open_database(live);
    run_migrations(conn.get(), backups());
    EXPECT_EQ(scalar(conn.get(), "SELECT COUNT(*) FROM __local_migrations"), 28);
  }
  // The kills landed at more than one point of the run.
  EXPECT_GE(seen_.size(), 3u);
}

TEST_F(CrashTest, KilledBackupLeavesTheDatabaseAndFinishedBackupsSound) {
  std::mt19937 rng(7);
  const fs::path live = fresh_live();
  const std::vector<std::string> args = {"child", "backup", live.string(), backups().string(), "8"};
  const auto span = timed_run(args);
  int finished = 0;
  for (int round = 0; round < 30 && !HasFatalFailure(); ++round) {
    kill_at_random(args, span, rng);
    expect_sound_and_whole(live, round);
    for (const auto& entry : fs::directory_iterator(backups())) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".db")) continue;
      Connection copy = testing::open_read_only(entry.path());
      EXPECT_EQ(integrity(copy.get()), "ok") << name;
      EXPECT_EQ(scalar(copy.get(), "SELECT COUNT(*) FROM sync_outbox"), kOutboxRows) << name;
      ++finished;
    }
  }
  EXPECT_GT(finished, 0);
  // A kill mid-copy leaves its temporary; the start an hour later clears it.
  const FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(2));
  remove_stale_backup_temporaries(backups(), later);
  for (const auto& entry : fs::directory_iterator(backups()))
    EXPECT_EQ(entry.path().extension(), ".db") << entry.path();
}

}  // namespace
}  // namespace norvo::db
