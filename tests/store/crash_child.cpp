// Helper process of the crash tests: does one kind of database work until it
// is done or killed.
//   norvo_db_crash_child migrate <db file> <backups folder>
//   norvo_db_crash_child backup <db file> <backups folder> <count>
//   norvo_db_crash_child restore <db file> <backups folder> <backup> <n>
//     restores the backup, killing itself right after its n-th file
//     operation (0: never)
//   norvo_db_crash_child restore-loop <db file> <backups folder> <a> <b>
//     restores a and b in turn until it is killed
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/backup.h"
#include "store/mod.h"
#include "store/restore.h"

namespace {

// What the restore command does before the swap: the live file left whole
// and alone, then closed.
void restore_once(const std::string& target, const std::string& backups, const std::string& backup) {
  norvo::db::Connection conn = norvo::db::open_database(target);
  norvo::db::exec(conn.get(), "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
  conn.reset();
  // Each restore keeps the previous file; only the database matters here.
  if (auto kept = norvo::db::swap_and_reopen(conn, target, backups, backup, {}))
    std::filesystem::remove(*kept);
}

struct KillAfter final : norvo::db::RestoreFileHook {
  int left;
  explicit KillAfter(int n) : left(n) {}
  void after(norvo::db::RestoreFileOp, const std::filesystem::path&) override {
    if (--left == 0) raise(SIGKILL);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  try {
    norvo::db::Connection conn = norvo::db::open_database(argv[2]);
    if (mode == "migrate") {
      norvo::db::run_migrations(conn.get(), argv[3]);
    } else if (mode == "backup" && argc == 5) {
      const int count = std::atoi(argv[4]);
      for (int i = 0; i < count; ++i) norvo::db::create_automatic_backup(conn.get(), argv[3], "crash");
    } else if (mode == "restore" && argc == 6) {
      conn.reset();
      KillAfter hook(std::atoi(argv[5]));
      norvo::db::set_restore_file_hook(&hook);
      restore_once(argv[2], argv[3], argv[4]);
    } else if (mode == "restore-loop" && argc == 6) {
      conn.reset();
      for (long i = 0;; ++i) {
        restore_once(argv[2], argv[3], argv[4 + i % 2]);
        std::printf("%ld\n", i);
        std::fflush(stdout);
      }
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
