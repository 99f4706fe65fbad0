// A data folder of its own (an isolated profile, so user backups go to
// "backups-manuais" in it) with a migrated, bootstrapped database, the
// platform fakes installed and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/log.h"
#include "fixtures/db_fixture.h"
#include "maintenance/pending_restore.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace norvo::testing {

class BackupTest : public ::testing::Test {
 protected:
  // The order matters: the data folder must exist before the log and the database open in it, and
  // the migrations must run before the bootstrap fills the tables.
  void SetUp() override {
    paths.app_dir.path = dir.path() / "perfil-do-sistema";
    paths.data.path = data();
    paths.documents.path = dir.path() / "Documentos";
    std::filesystem::create_directories(data());
    // The services are pointers into this fixture, which is why TearDown installs an empty set
    // before the members go away.
    install_platform_services({.env = &env, .paths = &paths, .shell = &shell, .dialogs = &dialogs});
    ASSERT_TRUE(open_log_in_data_dir(data()));
    db::Connection conn = db::open_database(db_path());
    db::run_migrations(conn.get(), data() / "backups");
    space = db::bootstrap_local(conn.get()).workspace_id;
    // Takes over the connection, so from here on tests reach the database through state.
    state = std::make_shared<db::DbState>(db_path(), data() / "backups", std::move(conn));
  }
  void TearDown() override {
    // Lets go of the database while its folder still exists.
    state.reset();
    install_platform_services({});
    close_log_file();
  }

  std::filesystem::path data() const { return dir.path() / "dados"; }
  std::filesystem::path db_path() const { return data() / "norvo.db"; }
  std::filesystem::path manual() const { return data() / "backups-manuais"; }

  void exec(std::string_view sql) {
    state->with_conn([&](sqlite3* c) { db::exec(c, sql); });
  }
  // Ids are the prefix with a number, n0 and n1 for ("n", 2), so a second call needs another
  // prefix.
  void add_notes(std::string_view prefix, int n) {
    for (int i = 0; i < n; ++i)
      exec("INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('" + std::string(prefix) +
           std::to_string(i) + "', '" + space + "', 'Nota', 'x', 'x')");
  }
  // -1 means the query gave no row, which keeps it apart from a real count of 0.
  std::int64_t count(std::string_view sql) {
    return state->with_conn([&](sqlite3* c) {
      db::Statement st(c, sql);
      return st.step() ? st.int64(0) : -1;
    });
  }
  // The whole log so far, or empty text if it cannot be opened.
  std::string log_text() const {
    std::ifstream in(data() / "logs" / "norvo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Declared first and so destroyed last, after everything that may hold files in it.
  TempDir dir;
  platform::FakeEnvironment env;
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::RecordingFileDialogs dialogs;
  std::shared_ptr<db::DbState> state;
  PendingRestore pending;
  std::string space;
};

}  // namespace norvo::testing
