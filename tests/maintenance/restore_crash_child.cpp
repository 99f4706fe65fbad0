// Restores a backup into the data folder NORVO_DATA_DIR names, as the
// restore command does, and kills itself right after the restore's n-th
// file operation (0: never, so the restore ends whole), or, with "copia",
// while its safety copy is being written; or makes a user backup there, as
// the backup command does, killed while it is written or let end.
//   child <backup> <n>|copia
//   child --backup copia|0
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/log.h"
#include "maintenance/pending_restore.h"
#include "maintenance/user_backup.h"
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

// Kills the process as soon as a hidden temporary shows in the folder of
// user backups, so it dies halfway through writing it.
void kill_while_a_copy_is_written(const std::filesystem::path& folder) {
  std::thread([folder] {
    for (;;) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with('.') && name.find(".tmp") != std::string::npos) raise(SIGKILL);
      }
    }
  }).detach();
}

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
    const bool in_copy = std::string(argv[2]) == "copia";
    if (in_copy) kill_while_a_copy_is_written(folder / "backups-manuais");
    if (std::string(argv[1]) == "--backup") {
      norvo::create_user_backup(state, false);
      return 0;
    }
    norvo::PendingRestore pending;
    pending.choice = norvo::PendingRestoreChoice{"escolha", argv[1]};
    KillAfter hook(in_copy ? 0 : std::atoi(argv[2]));
    norvo::db::set_restore_file_hook(&hook);
    norvo::restore_user_backup(state, pending, "escolha");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
