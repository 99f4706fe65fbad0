// A migrated, bootstrapped database in a temporary folder for benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "notebooks/notebooks.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace norvo::bench {

// Creates a database in a fresh temporary folder, keeps its connection open for the object's
// lifetime along with the ids bootstrapping returned, and deletes the folder at the end.
class BenchDb {
 public:
  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    conn_ = db::open_database(dir_ / "norvo.db");
    db::run_migrations(conn_.get(), dir_ / "backups");
    const auto ids = db::bootstrap_local(conn_.get());
    space = ids.workspace_id;
    user = ids.user_id;
    device = ids.device_id;
  }
  ~BenchDb() {
    // Closed before its files are deleted; the error_code keeps a failed removal from throwing out
    // of the destructor.
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  sqlite3* conn() { return conn_.get(); }

  std::string space, user, device;

 private:
  std::filesystem::path dir_;
  db::Connection conn_;
};

}  // namespace norvo::bench
