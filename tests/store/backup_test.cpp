/*
 * Exercises the life of automatic backups on real files: a copy is written under a temporary name,
 * renamed to its final one, and older copies are then pruned. The fixture makes backups at a
 * chosen millisecond, which ends up in the file name, so age can be set without waiting. Other
 * tests plant leftovers by hand and check which ones each cleanup function removes, by its
 * returned count and by what is still in the folder.
 */
#include "store/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "fixtures/db_fixture.h"

namespace norvo::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDb;

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sorted because directory_iterator gives no fixed order; expected lists must therefore be in byte
// order, digits before capitals before small letters.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Backups : public ::testing::Test {
 protected:
  // The fake clock fixes the stamp: 1700000000123 gives a name ending in "_1700000000123.db". Two
  // calls with the same label and time would aim at the same file.
  fs::path backup_at(std::int64_t ms, std::string_view label = "0024") {
    FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))};
    return tdb.state().with_conn(
        [&](sqlite3* db) { return create_automatic_backup(db, tdb.backups_dir(), label, clock); });
  }
  TempDb tdb;
};

TEST_F(Backups, CopyIsCompleteSelfContainedAndNamedByLabelAndTime) {
  tdb.seed_space();
  const fs::path made = backup_at(1700000000123, "antes_de_apagar_espaco");
  EXPECT_EQ(made, tdb.backups_dir() / "norvo_backup_vantes_de_apagar_espaco_1700000000123.db");
  // The only entry in the folder, so neither the temporary nor a -wal or -shm file was left
  // behind.
  EXPECT_EQ(names_in(tdb.backups_dir()),
            std::vector<std::string>{"norvo_backup_vantes_de_apagar_espaco_1700000000123.db"});
  // Rollback-journal mode: readable on its own, without side files.
  Connection ro = testing::open_read_only(made);
  Statement stmt(ro.get(), "SELECT COUNT(*) FROM workspaces");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.int64(0), 1);
  Statement mode(ro.get(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "delete");
}

// Five newest good backups stay; names that do not parse and files that fail
// the quick check are never counted and never removed.
TEST_F(Backups, PruneKeepsFiveNewestGoodOnes) {
  fs::create_directories(tdb.backups_dir());
  const fs::path dir = tdb.backups_dir();
  write_file(dir / "norvo_backup_vX_abc.db", "not a number");
  write_file(dir / "norvo_backup_v0001_5.db", std::string(4096, 'x'));  // damaged, oldest stamp
  write_file(dir / "outra_coisa_1.db", "");
  // Made out of time order on purpose. The sixth backup pushes out stamp 1000. When 7000 arrives,
  // 2000 must go: by order of creation it would be 6000, and by name "v0025" would sort before the
  // others. The limit of five is shared by all labels.
  for (std::int64_t ms : {1000, 6000, 2000, 5000, 3000, 4000}) backup_at(ms, "antes_de_ligar_conta");
  // The oldest good backup had side files; they go with it.
  EXPECT_FALSE(fs::exists(dir / "norvo_backup_vantes_de_ligar_conta_1000.db"));
  write_file(dir / "norvo_backup_vantes_de_ligar_conta_2000.db-wal", "pages");
  write_file(dir / "norvo_backup_vantes_de_ligar_conta_2000.db-shm", "shm");
  backup_at(7000, "0025");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{
                               "norvo_backup_v0001_5.db",
                               "norvo_backup_v0025_7000.db",
                               "norvo_backup_vX_abc.db",
                               "norvo_backup_vantes_de_ligar_conta_3000.db",
                               "norvo_backup_vantes_de_ligar_conta_4000.db",
                               "norvo_backup_vantes_de_ligar_conta_5000.db",
                               "norvo_backup_vantes_de_ligar_conta_6000.db",
                               "outra_coisa_1.db",
                           }));
}

// The -wal decides for its pair. "a" has pages in it, so both files stay; "b" has an empty one, so
// both go; "x" has only a -shm, which goes too. That makes 3, and "other" lacks the backup prefix.
TEST_F(Backups, SideFilesKeptWhenTheWalHasPagesElseRemoved) {
  const fs::path dir = tdb.backups_dir();
  fs::create_directories(dir);
  write_file(dir / "norvo_backup_a.db-wal", "pages");
  write_file(dir / "norvo_backup_a.db-shm", "shm");
  write_file(dir / "norvo_backup_b.db-wal", "");
  write_file(dir / "norvo_backup_b.db-shm", "shm");
  write_file(dir / "norvo_backup_x.db-shm", "shm");
  write_file(dir / "other.db-shm", "shm");
  EXPECT_EQ(remove_orphan_backup_sidecars(dir), 3u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"norvo_backup_a.db-shm",
                                                      "norvo_backup_a.db-wal", "other.db-shm"}));
  EXPECT_EQ(remove_orphan_backup_sidecars(dir / "missing"), 0u);
  // Called for one backup with true, it removes even a -wal that holds pages, so both remaining
  // files of "a" count.
  EXPECT_EQ(remove_backup_sidecars(dir / "norvo_backup_a.db", true), 2u);
}

TEST_F(Backups, FailuresLeaveNoTemporaryOrFinalFile) {
  const fs::path dir = tdb.backups_dir();
  // A file cannot be renamed onto a folder, so the copy succeeds and only the last step fails. The
  // entry inside also keeps a plain remove from clearing the folder out of the way.
  fs::create_directories(dir / "norvo_backup_v1_9000.db" / "occupied");
  try {
    backup_at(9000, "1");
    FAIL() << "the rename onto a folder should fail";
  } catch (const DbError& e) {
    EXPECT_NE(e.get_if<DbError::BackupFailed>(), nullptr) << e.what();
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Falha na criação de backup online: Falha ao renomear arquivo de backup concluído: "));
  }
  // Only the planted folder is left, so the finished temporary was deleted on the way out.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"norvo_backup_v1_9000.db"});

  // A path that runs through a plain file cannot be created, which makes this fail before any
  // copying starts.
  const fs::path blocked = tdb.dir() / "file";
  write_file(blocked, "x");
  tdb.state().with_conn([&](sqlite3* db) {
    try {
      create_automatic_backup(db, blocked / "backups", "1");
      ADD_FAILURE() << "folder creation should fail";
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Falha ao criar diretório no disco: " + (blocked / "backups").string());
    }
  });
}

// Leftovers of backups killed halfway go once they are an hour old; what a
// backup running now in another process writes, and everything else, stays.
TEST(StaleBackupTemporaries, OnlyOldLeftoversOfBackupsGo) {
  testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  // The limit is bracketed by 61 minutes, which goes, and 59, which stays. A finished ".db" and a
  // foreign ".tmp" stay at ten hours old, so age alone is not enough.
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool removed;
  } cases[] = {
      {"norvo_backup_v0024_1700000000000.0a1b2c3d.tmp", std::chrono::minutes(61), true},
      {"norvo_backup_v0024_1700000000000.0a1b2c3d.tmp-journal", std::chrono::minutes(90), true},
      {"norvo_backup_vantes_de_apagar_espaco_1.tmp", std::chrono::minutes(600), true},
      {"norvo_backup_v0024_1700000000001.99999999.tmp", std::chrono::minutes(59), false},
      {"norvo_backup_v0024_1700000000000.db", std::chrono::minutes(600), false},
      {"outro.tmp", std::chrono::minutes(600), false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    write_file(p, "x");
    const auto when = now - c.age;
    // Cutting to whole seconds can make a file look up to a second older, well inside the
    // one-minute margin on either side of the hour.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    const timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  fs::create_directories(dir.path() / "norvo_backup_pasta.tmp");
  EXPECT_EQ(remove_stale_backup_temporaries(dir.path()), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.path() / "norvo_backup_pasta.tmp"));
  EXPECT_EQ(remove_stale_backup_temporaries(dir.path() / "sem-pasta"), 0u);
}

// A temporary still held by its writer stays, however old; one nobody holds
// goes with its side files at once, and so do side files whose copy is gone.
TEST_F(Backups, TheNextBackupRemovesTemporariesWhoseWriterIsGone) {
  const fs::path dir = tdb.backups_dir();
  fs::create_directories(dir);
  const std::string killed = "norvo_backup_v0024_1700000000000.0a1b2c3d.tmp";
  const std::string writing = "norvo_backup_v0024_1700000000001.99999999.tmp";
  // The last name has no ".tmp" beside it, so it stands for side files whose copy is already gone.
  const std::vector<std::string> gone = {killed, killed + "-journal", "norvo_backup_vx_1.1234abcd.tmp-wal"};
  const std::vector<std::string> kept = {writing, writing + "-journal", "outro.tmp"};
  for (const auto& name : gone) write_file(dir / name, "x");
  for (const auto& name : kept) write_file(dir / name, "x");
  // A flock belongs to the open file, not to the process, so a lock held through this descriptor
  // blocks another open of the same file even here. That lets the test play the other writer
  // without starting a process.
  const int held = ::open((dir / writing).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(remove_abandoned_backup_temporaries(dir), gone.size());
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;

  // The writer ends without renaming (killed): the next backup clears it.
  ::close(held);
  // Closing the descriptor dropped the lock, so the temporary and its journal now count as
  // abandoned. Making a backup clears both without a separate cleanup call.
  const fs::path made = backup_at(1700000000500);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{made.filename().string(), "outro.tmp"}));
  EXPECT_EQ(remove_abandoned_backup_temporaries(dir / "sem-pasta"), 0u);
}

// The suffix is added to the whole text, not swapped for the extension, since SQLite looks for
// "x.db-wal" and not "x-wal". A path ending in a slash gets the suffix as its file name.
TEST(BackupPaths, SiblingSuffix) {
  EXPECT_EQ(sibling_path_with_suffix("/a/x.db", "-wal"), fs::path("/a/x.db-wal"));
  EXPECT_EQ(sibling_path_with_suffix("x.db", "-shm"), fs::path("x.db-shm"));
  EXPECT_EQ(sibling_path_with_suffix("/a/", "-wal"), fs::path("/a/-wal"));
}

}  // namespace
}  // namespace norvo::db
