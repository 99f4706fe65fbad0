// Helper process of the crash tests: does one kind of database work until it
// is done or killed.
//   norvo_db_crash_child migrate <db file> <backups folder>
//   norvo_db_crash_child backup <db file> <backups folder> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/backup.h"
#include "store/mod.h"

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
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
