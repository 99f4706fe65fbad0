/*
 * Tests swap_and_reopen, which puts a backup in the place of a database file and opens it, and
 * remove_restore_leftovers, which tidies up after an interrupted swap. Small databases carry a
 * marker row, antigo in the current file and novo in the backup, so reading the marker tells which
 * file ended up where. RestoreSwap makes single file operations fail through a hook; RestoreCrash
 * runs a helper program and kills it with a swap under way. Afterwards the tests compare the
 * marker, SQLite's integrity check and the names left in the directory.
 */
#include "store/restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "core/clock.h"
#include "fixtures/db_fixture.h"
#include "store/backup.h"

namespace norvo::db {
namespace {

namespace fs = std::filesystem;

// A database file as a finished backup is: migrated (to `until`, or the
// newest), holding one marker, in rollback-journal mode and closed.
void make_db(const fs::path& path, std::string_view marker, std::string_view until = {}) {
  Connection conn = open_database(path);
  if (until.empty()) {
    // The migration gets a folder of its own, apart from the backups path the tests hand to
    // swap_and_reopen.
    run_migrations(conn.get(), path.parent_path() / "backups-do-modelo");
  } else {
    testing::migrate_until(conn.get(), until);
  }
  Statement(conn.get(),
            "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', ?1, 'x')")
      .bind(1, marker)
      .run();
  // Leaving WAL mode moves what the side file holds into the database and removes that file, so a
  // plain copy of this one file is complete.
  exec(conn.get(), "PRAGMA journal_mode = DELETE;");
}

// A database without the row gives an empty string, which matches none of the markers the tests
// write.
std::string marker(sqlite3* conn) {
  Statement st(conn, "SELECT value_json FROM app_settings WHERE key = 'marca'");
  return st.step() ? st.text(0) : "";
}

std::string marker_of(const fs::path& path) {
  Connection conn = testing::open_read_only(path);
  return marker(conn.get());
}

// SQLite answers with the single row "ok" when it finds no damage, so the first row is enough.
std::string integrity(sqlite3* conn) {
  Statement st(conn, "PRAGMA integrity_check");
  return st.step() ? st.text(0) : "";
}

// Fails the chosen operations; runs `after` once an operation succeeded.
struct Injector final : RestoreFileHook {
  std::set<RestoreFileOp> failing;
  std::function<void(RestoreFileOp, const fs::path&)> on_after;
  std::vector<RestoreFileOp> seen;
  std::error_code before(RestoreFileOp op, const fs::path&) override {
    // An error returned here makes the swap treat the operation as failed.
    return failing.contains(op) ? std::make_error_code(std::errc::io_error) : std::error_code{};
  }
  void after(RestoreFileOp op, const fs::path& path) override {
    seen.push_back(op);
    if (on_after) on_after(op, path);
  }
};

class RestoreSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    make_db(target, "antigo");
    make_db(backup, "novo");
    set_restore_file_hook(&hook);
  }
  // The hook is a member of the fixture, so the registered pointer would dangle if it were still
  // set after the test.
  void TearDown() override { set_restore_file_hook(nullptr); }

 public:
  // Every name beside the database that a swap may leave.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.find(".restore_tmp_") != std::string::npos || name.find(".corrupted_") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  // These members are public because the lambdas in the failure table reach them through a
  // RestoreSwap&, which protected access would refuse from a derived test class. The directory is
  // declared before the paths built from it, since members are initialised in declaration order.
  testing::TempDir dir;
  fs::path target = dir.path() / "norvo.db";
  fs::path backups = dir.path() / "backups";
  fs::path backup = dir.path() / "escolhido.norvo-backup";
  Injector hook;
  // A fixed time makes the preserved name predictable: norvo.corrupted_1700000000000.db.
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000))};
};

TEST_F(RestoreSwap, PutsTheCheckedCopyInPlaceAndKeepsThePreviousFile) {
  Connection slot;
  const auto preserved = swap_and_reopen(slot, target, backups, backup, {}, clock);
  ASSERT_TRUE(slot);
  EXPECT_EQ(marker(slot.get()), "novo");
  ASSERT_TRUE(preserved);
  EXPECT_EQ(*preserved, dir.path() / "norvo.corrupted_1700000000000.db");
  EXPECT_EQ(marker_of(*preserved), "antigo");
  EXPECT_EQ(marker_of(backup), "novo");  // the chosen file itself is untouched
  EXPECT_EQ(leftovers(), std::vector<std::string>{"norvo.corrupted_1700000000000.db"});
  // The previous file got its second name before the one rename replaced
  // the path: the path was never empty.
  EXPECT_EQ(hook.seen, (std::vector<RestoreFileOp>{RestoreFileOp::CopyBackup, RestoreFileOp::PreserveTarget,
                                                   RestoreFileOp::RemoveWal, RestoreFileOp::RemoveShm,
                                                   RestoreFileOp::RenameCopy}));
}

TEST_F(RestoreSwap, APreservedNameTakenInTheSameMillisecondGetsANumber) {
  // Takes the name the swap would choose, so the previous file must go to the next one, with _1
  // before the extension, instead of overwriting this one.
  fs::copy_file(backup, dir.path() / "norvo.corrupted_1700000000000.db");
  Connection slot;
  const auto preserved = swap_and_reopen(slot, target, backups, backup, {}, clock);
  ASSERT_TRUE(preserved);
  EXPECT_EQ(preserved->filename(), "norvo.corrupted_1700000000000_1.db");
  EXPECT_EQ(marker_of(*preserved), "antigo");
}

// Each way a swap can fail, and what it leaves: the error, the database the
// slot ends with and whether a preserved file stays for the user.
TEST_F(RestoreSwap, EveryFailureEndsWithTheDatabaseItNames) {
  using Op = RestoreFileOp;
  using Kind = DbError::Kind;
  // One failure and the state it must leave. The operations in failing are refused by the hook;
  // arrange changes the files, or the hook, just before the swap.
  struct Case {
    const char* what;
    std::set<Op> failing;
    std::function<void(RestoreSwap&)> arrange;
    Kind error;
    std::string slot_marker;  // empty: no connection
    bool preserved_left;
  };
  auto older_backup_and_blocked_backups = [](RestoreSwap& t) {
    fs::remove(t.backup);
    // The backup is rebuilt at an older schema so that reopening has migrations to run; at the
    // newest schema there would be nothing to migrate.
    make_db(t.backup, "novo", "0020_space_owner");
    // Migrating the restored file first backs it up, and cannot.
    std::ofstream(t.backups) << "não é uma pasta";
  };
  const std::vector<Case> cases = {
      {"backup gone", {}, [](RestoreSwap& t) { fs::remove(t.backup); }, Kind::RestoreFailed, "antigo", false},
      {"copy fails", {Op::CopyBackup}, {}, Kind::RestoreFailed, "antigo", false},
      {"copy is no database", {},
       [](RestoreSwap& t) { std::ofstream(t.backup, std::ios::trunc) << "texto qualquer, não um banco"; },
       Kind::RestoreFailed, "antigo", false},
      {"preserving fails", {Op::PreserveTarget}, {}, Kind::RestoreFailed, "antigo", false},
      {"side file stays", {Op::RemoveWal}, {}, Kind::RestoreFailed, "antigo", false},
      {"rename fails", {Op::RenameCopy}, {}, Kind::RestoreFailed, "antigo", false},
      {"rename and rollback fail", {Op::RenameCopy, Op::RemovePreserved}, {}, Kind::RestoreRollbackFailed,
       "antigo", true},
      {"target replaced meanwhile", {},
       [](RestoreSwap& t) {
         // Replaces the target right after the swap has put its copy there. The newcomer is a copy
         // of the same backup, marker included, so the data alone cannot tell the two apart, and
         // the swap must still refuse it and bring the old database back.
         t.hook.on_after = [&t](Op op, const fs::path&) {
           if (op != Op::RenameCopy) return;
           const fs::path other = t.dir.path() / "outro.db";
           fs::copy_file(t.backup, other);
           fs::rename(other, t.target);
         };
       },
       Kind::DatabaseCorrupted, "antigo", false},
      {"restored file fails to reopen", {}, older_backup_and_blocked_backups, Kind::ConnectionOpen, "antigo",
       false},
      {"reopen and revert fail", {Op::RenameBack}, older_backup_and_blocked_backups,
       Kind::RestoreUnrecoverable, "", true},
      {"nothing there before, rename fails", {Op::RenameCopy}, [](RestoreSwap& t) { fs::remove(t.target); },
       Kind::RestoreReopenFailed, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory. remove_all is used because the backups path may be
    // a folder or, after a blocked case, a plain file.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    make_db(target, "antigo");
    make_db(backup, "novo");
    // Drops the failures and the callback of the last case. It has to come before arrange, which
    // may set on_after; the object keeps its address, so the registered pointer still holds.
    hook = Injector{};
    if (c.arrange) c.arrange(*this);
    hook.failing = c.failing;

    // Declared inside the loop, so the connection is closed before the next case wipes the
    // directory.
    Connection slot;
    try {
      swap_and_reopen(slot, target, backups, backup, {}, clock);
      ADD_FAILURE() << "the swap succeeded";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), c.error) << e.display();
    }
    if (c.slot_marker.empty()) {
      EXPECT_FALSE(slot);
    } else {
      ASSERT_TRUE(slot);
      EXPECT_EQ(marker(slot.get()), c.slot_marker);
      EXPECT_EQ(integrity(slot.get()), "ok");
    }
    bool preserved = false;
    for (const auto& name : leftovers()) {
      EXPECT_EQ(name.find(".restore_tmp_"), std::string::npos) << "temporary copy left: " << name;
      preserved = preserved || name.find(".corrupted_") != std::string::npos;
    }
    EXPECT_EQ(preserved, c.preserved_left);
    // A file the user must put back by hand is noted so the next start
    // leaves its name alone; a file still a name of the database is not.
    bool noted = false;
    // The note is found through leftovers(), so its own name must contain one of the two patterns
    // listed there as well as this ending.
    for (const auto& name : leftovers()) noted = noted || name.ends_with(".db.manter");
    EXPECT_EQ(noted, c.error == Kind::RestoreUnrecoverable);
    set_restore_file_hook(&hook);
  }
}

TEST_F(RestoreSwap, TheStartAfterAKilledRestoreClearsOnlyWhatHoldsNothingOfItsOwn) {
  const fs::path stale = dir.path() / "norvo.restore_tmp_1_a.tmp";
  const fs::path fresh = dir.path() / "norvo.restore_tmp_2_b.tmp";
  const fs::path second_name = dir.path() / "norvo.corrupted_3.db";
  const fs::path own_file = dir.path() / "norvo.corrupted_4.db";
  std::ofstream(stale) << "x";
  std::ofstream(fresh) << "x";
  // A hard link is a second name for the target's own data, so removing it loses nothing. The copy
  // made next holds data of its own and must stay, though its name has the same form.
  ASSERT_EQ(::link(target.c_str(), second_name.c_str()), 0);
  fs::copy_file(target, own_file);
  const auto written = fs::last_write_time(fresh);
  // Age separates the two temporary copies: the one set back two hours goes, the one just written
  // may belong to a restore still running.
  fs::last_write_time(stale, written - std::chrono::hours(2));

  // The files carry real timestamps, so their age has to be measured against the real time and not
  // the fixture's fixed clock.
  FakeClock now(std::chrono::system_clock::now());
  EXPECT_EQ(remove_restore_leftovers(target, now), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(second_name));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(own_file));
  EXPECT_EQ(marker_of(target), "antigo");
}

// Kills a helper process in the middle of restores: right after each file
// operation, and at random moments of a run of restores. The database path
// then always holds a sound database with either side's data.
class RestoreCrash : public RestoreSwap {
 protected:
  int run_child(const std::vector<std::string>& args) {
    // The argument list is built before the fork and points into args, which must stay unchanged
    // until execv.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execv(NORVO_DB_CRASH_CHILD, argv.data());
      // Reached when execv fails. _exit skips the exit handlers and buffers copied from the test
      // process, and a normal exit with 127 fails the WIFSIGNALED check.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void expect_sound(std::set<std::string> allowed, const std::string& when) {
    // This comes before opening, because open_database creates a missing file and would hide the
    // loss.
    ASSERT_TRUE(fs::exists(target)) << when << ": no database at the path";
    remove_restore_leftovers(target);
    Connection conn = open_database(target);
    EXPECT_EQ(integrity(conn.get()), "ok") << when;
    EXPECT_TRUE(allowed.contains(marker(conn.get()))) << when << ": " << marker(conn.get());
  }
};

TEST_F(RestoreCrash, KilledAfterAnyFileOperationLeavesOneWholeDatabase) {
  set_restore_file_hook(nullptr);
  // The swap makes five file operations, in the order checked in the first test; the fifth is the
  // rename that puts the copy at the path.
  for (int n = 1; n <= 5; ++n) {
    fs::remove(target);
    make_db(target, "antigo");
    const int status = run_child({"child", "restore", target.string(), backups.string(), backup.string(),
                                  std::to_string(n)});
    ASSERT_TRUE(WIFSIGNALED(status)) << "after operation " << n << " the child ended with " << status;
    expect_sound({"antigo", "novo"}, "killed after operation " + std::to_string(n));
    // Once the copy is at the path, the restore has happened.
    EXPECT_EQ(marker_of(target), n == 5 ? "novo" : "antigo");
  }
}

TEST_F(RestoreCrash, KilledAtRandomLeavesOneWholeDatabase) {
  set_restore_file_hook(nullptr);
  const fs::path other = dir.path() / "outro.norvo-backup";
  make_db(other, "outro");
  // A fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> pick(5, 300);
  // A fatal assertion inside expect_sound returns from that helper alone, so the loop has to check
  // for it itself.
  for (int round = 0; round < 15 && !HasFatalFailure(); ++round) {
    std::vector<std::string> args = {"child", "restore-loop", target.string(), backups.string(),
                                     backup.string(), other.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execv(NORVO_DB_CRASH_CHILD, argv.data());
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the killed process is gone before its files are opened.
    waitpid(pid, &status, 0);
    // The target carries over from round to round, so it may hold either backup, or still antigo
    // if no restore has finished yet.
    expect_sound({"antigo", "novo", "outro"}, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace norvo::db
