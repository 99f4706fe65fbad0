// Saving a user backup and restoring one, on a database of 10,000 notes and
// 10,000 events, against the same work done the plainest way: the backup
// against a bare online copy and one integrity check, the restore against
// that (its safety copy) plus a file copy of the backup, its integrity check
// and a rename onto the database path.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "calendar/calendars.h"
#include "core/ids.h"
#include "core/log.h"
#include "maintenance/backup_inspection.h"
#include "maintenance/pending_restore.h"
#include "maintenance/user_backup.h"
#include "maintenance/user_restore.h"
#include "notebooks/notebooks.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/bootstrap.h"
#include "store/mod.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;
// Times saving and restoring a user backup on a seeded database, each beside a baseline written
// with plain SQLite and file calls. BackupWorld owns the temporary folder, the fake platform
// services and the shared DbState that all four benchmarks work through. Each round first clears
// the previous round's files with the clock paused. Both restore benchmarks write their source
// backup once, before the loop, and reuse it.
constexpr int kNotes = 10000;
constexpr int kEvents = 10000;

// A data folder (isolated, so user backups stay inside it) holding the
// seeded database.
class BackupWorld {
 public:
  BackupWorld() {
    std::string tmpl = (fs::temp_directory_path() / "norvo-backup-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    paths_.app_dir.path = root_ / "perfil";
    paths_.data.path = data();
    fs::create_directories(data());
    // The services are given pointers to members of this object, so the destructor installs an
    // empty set before those members go away.
    install_platform_services({.env = &env_, .paths = &paths_});
    open_log_in_data_dir(data());  // the log lines stay out of the figures
    db::install_notebook_hooks();
    db::Connection conn = db::open_database(db_path());
    db::run_migrations(conn.get(), data() / "backups");
    const auto ids = db::bootstrap_local(conn.get());
    const std::string cal =
        calendar::get_or_create_workspace_calendar(conn.get(), ids.workspace_id, "America/Sao_Paulo").id;
    // One transaction covers all 20,000 inserts; without it each would be a commit of its own.
    db::Transaction tx(conn.get());
    // randomblob(120) written as hex is 240 characters, so the notes carry about 2.4 million
    // characters of snippets that differ from row to row.
    db::Statement note(conn.get(),
                       "INSERT INTO notes (id, workspace_id, title, snippet, created_at, updated_at) "
                       "VALUES (?1, ?2, 'Sessão', hex(randomblob(120)), 'x', 'x')");
    for (int i = 0; i < kNotes; ++i) {
      note.bind(1, new_uuid_v4().to_string()).bind(2, ids.workspace_id).run();
      note.reset();
    }
    // The local and UTC columns agree: São Paulo is at UTC-3, so 20:00 to 23:00 on the 5th is
    // 23:00Z to 02:00Z on the 6th.
    db::Statement event(conn.get(),
                        "INSERT INTO events (id, calendar_id, creator_id, title, timezone_id, start_local, "
                        "end_local, start_utc, end_utc, created_at, updated_at) VALUES (?1, ?2, ?3, 'Mesa', "
                        "'America/Sao_Paulo', '2026-03-05T20:00:00', '2026-03-05T23:00:00', "
                        "'2026-03-05T23:00:00Z', '2026-03-06T02:00:00Z', 'x', 'x')");
    for (int i = 0; i < kEvents; ++i) {
      event.bind(1, new_uuid_v4().to_string()).bind(2, cal).bind(3, ids.user_id).run();
      event.reset();
    }
    tx.commit();
    state = std::make_shared<db::DbState>(db_path(), data() / "backups", std::move(conn));
  }
  ~BackupWorld() {
    // The database and the log are let go before their folder is deleted.
    state.reset();
    close_log_file();
    install_platform_services({});
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path data() const { return root_ / "dados"; }
  fs::path db_path() const { return data() / "norvo.db"; }
  fs::path manual() const { return data() / "backups-manuais"; }
  // Beside the data folder, not in it, so the baselines' copies stay apart from the database's own
  // files.
  fs::path scratch() const { return root_ / "rascunho"; }

  // Removes what the last round left beside the database and in the
  // backups folders.
  void clear_outputs() {
    // Folders that do not exist yet, as in the first round, are no error. Only scratch is created
    // again, because the baselines write straight into it.
    std::error_code ec;
    fs::remove_all(manual(), ec);
    fs::remove_all(scratch(), ec);
    fs::create_directories(scratch(), ec);
    for (const auto& e : fs::directory_iterator(data(), ec)) {
      const std::string name = e.path().filename().string();
      // Matches the fragment anywhere in the name, and only directly inside the data folder.
      if (name.find("antes-da-restauracao") != std::string::npos) fs::remove(e.path(), ec);
    }
  }

  std::shared_ptr<db::DbState> state;

 private:
  fs::path root_;
  platform::FakeEnvironment env_;
  platform::FakePaths paths_;
};

// The plain online copy: every page at once, then one integrity check.
void bare_backup(sqlite3* live, const fs::path& to) {
  sqlite3* copy = nullptr;
  sqlite3_open(to.c_str(), &copy);
  sqlite3_backup* b = sqlite3_backup_init(copy, "main", live, "main");
  // -1 copies all remaining pages in a single step.
  sqlite3_backup_step(b, -1);
  // The backup has to be finished before the copy's connection is used for the check.
  sqlite3_backup_finish(b);
  // The check runs in full, but its answer is not read; only its cost matters here.
  sqlite3_exec(copy, "PRAGMA integrity_check;", nullptr, nullptr, nullptr);
  sqlite3_close(copy);
}

void CreateUserBackup(benchmark::State& state) {
  BackupWorld w;
  for (auto _ : state) {
    state.PauseTiming();
    w.clear_outputs();
    state.ResumeTiming();
    benchmark::DoNotOptimize(create_user_backup(*w.state, false));
  }
}

void BaselineBackup(benchmark::State& state) {
  BackupWorld w;
  for (auto _ : state) {
    state.PauseTiming();
    w.clear_outputs();
    state.ResumeTiming();
    w.state->with_conn([&](sqlite3* conn) { bare_backup(conn, w.scratch() / "copia.db"); });
  }
}

void RestoreUserBackup(benchmark::State& state) {
  BackupWorld w;
  // The parent of scratch is the root folder, which clear_outputs does not empty, so this file
  // lasts through all rounds.
  const fs::path chosen = w.scratch().parent_path() / "escolhido.norvo-backup";
  w.state->with_conn([&](sqlite3* conn) { write_backup_copy(conn, chosen); });
  PendingRestore pending;
  for (auto _ : state) {
    state.PauseTiming();
    w.clear_outputs();
    {
      // The lock ends with this block, before restore_user_backup is handed the same object. The
      // id set here matches the one passed to that call.
      std::lock_guard lock(pending.mu);
      pending.choice = PendingRestoreChoice{"bench", chosen};
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(restore_user_backup(*w.state, pending, "bench"));
  }
}

void BaselineRestore(benchmark::State& state) {
  BackupWorld w;
  const fs::path chosen = w.scratch().parent_path() / "escolhido.norvo-backup";
  w.state->with_conn([&](sqlite3* conn) { write_backup_copy(conn, chosen); });
  for (auto _ : state) {
    state.PauseTiming();
    w.clear_outputs();
    state.ResumeTiming();
    w.state->with_slot([&](db::Connection& slot) {
      bare_backup(slot.get(), w.scratch() / "seguranca.db");
      // Closed before the file is replaced; a connection left open would go on using the old file
      // after the rename.
      slot.reset();
      // Placed in the database's own folder so that the rename stays on one file system and
      // replaces the file in one step.
      const fs::path copy = w.data() / "copia.tmp";
      fs::copy_file(chosen, copy, fs::copy_options::overwrite_existing);
      sqlite3* check = nullptr;
      sqlite3_open_v2(copy.c_str(), &check, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_exec(check, "PRAGMA integrity_check;", nullptr, nullptr, nullptr);
      sqlite3_close(check);
      fs::rename(copy, w.db_path());
      // Puts a working connection back in the slot, which the next round's bare_backup reads from.
      slot = db::open_database(w.db_path());
    });
  }
}

BENCHMARK(CreateUserBackup)->Name("Backup/create_user_backup")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineBackup)->Name("Baseline/online_copy_and_check")->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreUserBackup)->Name("Backup/restore_user_backup")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineRestore)->Name("Baseline/copy_check_rename")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
