// Kills a process that saves one note in a loop at random moments, many
// times, and checks after every kill that the database is sound and holds
// the note at a revision no older than the last one the process was told
// about, with that revision's blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "fixtures/db_fixture.h"
#include "notebooks/notebooks.h"
#include "notes/blocks.h"
#include "notes/notes.h"
#include "store/bootstrap.h"

namespace norvo::db {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn_saver(const std::string& db, const std::string& space, const std::string& note) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(NORVO_NOTE_SAVE_CHILD, NORVO_NOTE_SAVE_CHILD, db.c_str(), space.c_str(), note.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads what the child printed until `deadline`, keeping the last whole line.
void drain(int fd, std::string& pending, std::int64_t& last, SteadyClock::time_point deadline) {
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      last = std::stoll(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
}

TEST(NoteSaveCrash, EveryAnsweredSaveSurvivesAKill) {
  testing::TempDir dir;
  const auto db_path = dir.path() / "norvo.db";
  std::string space, note;
  {
    install_notebook_hooks();
    Connection conn = open_database(db_path);
    run_migrations(conn.get(), dir.path() / "backups");
    space = bootstrap_local(conn.get()).workspace_id;
    note = create_note_in_default_notebook(conn.get(), space, CreateNotePayloadDto{}).id;
  }

  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> wait_ms(5, 400);
  const auto stop = SteadyClock::now() + std::chrono::seconds(30);
  std::int64_t last_printed = 1;
  int kills = 0;
  while (SteadyClock::now() < stop && kills < 200) {
    Child child = spawn_saver(db_path.string(), space, note);
    ASSERT_GT(child.pid, 0);
    std::string pending;
    drain(child.out, pending, last_printed, SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng)));
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    // Lines written before the kill are still in the pipe.
    drain(child.out, pending, last_printed, SteadyClock::now());
    close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself with status " << status;
    ++kills;

    Connection conn = open_database(db_path);
    Statement check(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    ASSERT_EQ(check.text(0), "ok") << "after kill " << kills;
    Statement row(conn.get(), "SELECT content_revision, current_version FROM notes WHERE id = ?1");
    row.bind(1, note);
    ASSERT_TRUE(row.step());
    const std::int64_t stored = row.int64(0);
    ASSERT_GE(stored, last_printed) << "after kill " << kills;
    const auto blocks = load_note_blocks(conn.get(), note);
    if (stored > 1) {
      ASSERT_EQ(blocks.size(), 40u);
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].content.text(), "r" + std::to_string(stored) + "-" + std::to_string(i));
      }
    }
    Statement versions(conn.get(), "SELECT MAX(version_number) FROM note_versions WHERE note_id = ?1");
    versions.bind(1, note);
    ASSERT_TRUE(versions.step());
    ASSERT_EQ(versions.int64(0), row.int64(1));
  }
  std::printf("%d kills, last answered revision %lld\n", kills, static_cast<long long>(last_printed));
  EXPECT_GT(last_printed, 1) << "the saver never answered a save";
  EXPECT_GE(kills, 20);
}

}  // namespace
}  // namespace norvo::db
