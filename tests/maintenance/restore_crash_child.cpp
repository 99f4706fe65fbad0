// Restores a backup into the data folder NORVO_DATA_DIR names, as the
// restore command does, and kills itself right after the restore's n-th
// file operation (0: never, so the restore ends whole).
//   child <backup> <n>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "maintenance/pending_restore.h"
#include "maintenance/user_restore.h"
#include "store/mod.h"
#include "store/restore.h"

namespace {

struct KillAfter final : norvo::db::RestoreFileHook {
  int left;
  explicit KillAfter(int n) : left(n) {}
  void after(norvo::db::RestoreFileOp, const std::filesystem::path&) override {
    if (--left == 0) raise(SIGKILL);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* data = std::getenv("NORVO_DATA_DIR");
  if (argc != 3 || data == nullptr) return 2;
  const std::filesystem::path folder = data;
  try {
    norvo::open_log_in_data_dir(folder);
    norvo::db::Connection conn = norvo::db::open_database(folder / "norvo.db");
    norvo::db::run_migrations(conn.get(), folder / "backups");
    norvo::db::DbState state(folder / "norvo.db", folder / "backups", std::move(conn));
    norvo::PendingRestore pending;
    pending.choice = norvo::PendingRestoreChoice{"escolha", argv[1]};
    KillAfter hook(std::atoi(argv[2]));
    norvo::db::set_restore_file_hook(&hook);
    norvo::restore_user_backup(state, pending, "escolha");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
