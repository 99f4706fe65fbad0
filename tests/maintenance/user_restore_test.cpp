/*
 * Restores user backups over a live database, first within the test process and then in a child
 * process that is killed on the way. In the process, a choice made through the dialog leaves a
 * token in the pending restore, and restore_user_backup must be given that token. The number of
 * notes tells the databases apart: 5 in the backup and 2 in the live one. The crash tests prepare
 * a closed data folder, run the child on it, then open and settle the folder or run the child
 * again, and judge by file names and note counts.
 */
#include "maintenance/user_restore.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/errors.h"
#include "maintenance/backup_fixture.h"
#include "maintenance/backup_inspection.h"
#include "maintenance/user_backup.h"
#include "store/bootstrap.h"
#include "store/migrations.h"
#include "store/restore.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKept = "Não foi possível restaurar o backup. Seus dados atuais foram mantidos.";

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // Tests rely on this to show that the folder of user backups was left empty or never made.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t count_in(const fs::path& file, const char* sql) {
  db::Connection conn = testing::open_read_only(file);
  db::Statement st(conn.get(), sql);
  // -1 stands for no row at all, so it cannot be mistaken for a real count of 0.
  return st.step() ? st.int64(0) : -1;
}

// The sqlite3 shell with the database open, having read from it; it ends
// when its input closes.
struct Shell {
  pid_t pid = -1;
  int in = -1;
  explicit Shell(const fs::path& db) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(to[0], STDIN_FILENO);
      dup2(from[1], STDOUT_FILENO);
      // The child closes the ends it does not use. Were it to keep the writing end of its own
      // input, it would never see that input close, and the destructor's wait would not end.
      close(to[1]);
      close(from[0]);
      execlp("sqlite3", "sqlite3", db.c_str(), nullptr);
      _exit(127);
    }
    close(to[0]);
    // The parent gives up its copy of the answer pipe's writing end. If the shell cannot be
    // started, the read below then returns 0 and the test fails, where otherwise it would hang.
    close(from[1]);
    in = to[1];
    const std::string query = "SELECT COUNT(*) FROM notes;\n";
    EXPECT_EQ(write(in, query.data(), query.size()), static_cast<ssize_t>(query.size()));
    char answer[64] = {};
    // Waiting for the answer makes sure the shell has really opened and read the database before
    // the test goes on; a shell still starting up would not hold the file yet.
    EXPECT_GT(read(from[0], answer, sizeof answer - 1), 0) << "the shell did not answer";
    close(from[0]);
  }
  ~Shell() {
    // Closing the input is what ends the shell, so it must come before waitpid. Afterwards the
    // process is gone, and with it its hold on the database.
    close(in);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

class UserRestore : public testing::BackupTest {
 protected:
  void SetUp() override {
    testing::BackupTest::SetUp();
    // The backup holds five notes; the live database then moved on to two.
    add_notes("b", 5);
    backup = dir.path() / "escolhido.norvo-backup";
    state->with_conn([&](sqlite3* c) { ASSERT_TRUE(write_backup_copy(c, backup).note_count); });
    // The order matters: the copy is written while the five notes are there, and only then is the
    // live database emptied and given two others. From here on, 5 means the backup and 2 the live
    // state.
    exec("DELETE FROM notes; ");
    add_notes("vivo", 2);
  }

  // Answers the dialog with the file and returns the token of the choice, or an empty string when
  // there is no summary. The choice itself stays in pending, where the restore looks for it.
  std::string choose(const fs::path& file) {
    dialogs.answers = {platform::ChosenLocation{file, {}}};
    auto summary = choose_backup_to_restore(*state, pending, "main");
    return summary ? summary->token : std::string();
  }

  CommandError refusal(const std::string& token) {
    try {
      restore_user_backup(*state, pending, token);
    } catch (const CommandError& e) {
      return e;
    }
    ADD_FAILURE() << "the restore succeeded";
    // Only a placeholder after the recorded failure, so that callers can still compare a code and
    // a message.
    return CommandError(CommandErrorCode::StorageError, "");
  }

  std::int64_t notes() { return count("SELECT COUNT(*) FROM notes"); }

  fs::path backup;
};

TEST_F(UserRestore, OnlyTheLastChoiceMayRestoreAndOnlyOnce) {
  const std::string first = choose(backup);
  // Choosing the same file again still gives a new token, and the pending restore holds one choice
  // at a time, so the first token is stale from here on.
  const std::string second = choose(backup);
  ASSERT_NE(first, second);
  const CommandError stale = refusal(first);
  EXPECT_EQ(stale.code, CommandErrorCode::ValidationError);
  EXPECT_EQ(stale.message, "Escolha o backup de novo antes de restaurar.");
  EXPECT_FALSE(fs::exists(manual()));  // nothing was written
  EXPECT_EQ(notes(), 2);

  restore_user_backup(*state, pending, second);
  EXPECT_EQ(notes(), 5);
  // The token was used up by the restore that succeeded, so the same one is refused as if nothing
  // had been chosen.
  EXPECT_EQ(refusal(second).message, "Escolha o backup de novo antes de restaurar.");
}

TEST_F(UserRestore, RestoresAfterSavingTheCurrentStateAndKeepsThePreviousFile) {
  // One moment is passed to the restore and used for the expected names, so the second in both
  // names cannot change between the two.
  const auto now = std::chrono::system_clock::now();
  const std::string stamp = local_file_stamp(now);
  const RestoreResultDto result = restore_user_backup(*state, pending, choose(backup), now);

  const fs::path safety = manual() / ("Norvo-antes-de-restaurar-" + stamp + ".norvo-backup");
  EXPECT_EQ(result.safety_backup_path, safety.string());
  EXPECT_EQ(json::write(result.to_json()), "{\"safetyBackupPath\":\"" + safety.string() + "\"}");
  // The safety copy holds the 2 notes from before the restore, not the 5 that were brought in.
  EXPECT_EQ(count_in(safety, "SELECT COUNT(*) FROM notes"), 2);
  // The open database is the backup's, written ahead as usual.
  EXPECT_EQ(notes(), 5);
  // Writes through the connection the program keeps using, which shows that the restore left it
  // open on the new file and able to write.
  add_notes("depois", 1);
  EXPECT_EQ(notes(), 6);
  const fs::path previous = data() / ("norvo.antes-da-restauracao_" + stamp + ".db");
  EXPECT_EQ(count_in(previous, "SELECT COUNT(*) FROM notes"), 2);
  for (const auto& name : names_in(data())) {
    EXPECT_EQ(name.find("restore_tmp"), std::string::npos) << name;
    EXPECT_EQ(name.find("corrupted"), std::string::npos) << name;
  }
  EXPECT_NE(log_text().find("[Norvo Restauração] Backup restaurado: escolhido.norvo-backup; estado anterior "
                            "salvo em Norvo-antes-de-restaurar-" + stamp + ".norvo-backup."),
            std::string::npos);

  // A second restore in the same second keeps both previous files.
  restore_user_backup(*state, pending, choose(safety), now);
  EXPECT_EQ(notes(), 2);
  EXPECT_TRUE(fs::exists(data() / ("norvo.antes-da-restauracao_" + stamp + " (2).db")));
  EXPECT_TRUE(fs::exists(manual() / ("Norvo-antes-de-restaurar-" + stamp + " (2).norvo-backup")));
}

TEST_F(UserRestore, AnOlderBackupIsMigratedAfterAnAutomaticBackupOfIt) {
  const fs::path older = dir.path() / "antigo.norvo-backup";
  {
    db::Connection c = db::open_database(older);
    testing::migrate_until(c.get(), "0020_space_owner");
    // Leaving WAL mode brings all data into the one file. Together with the closing brace, which
    // ends the connection, it makes the file complete by itself before it is chosen.
    db::exec(c.get(), "PRAGMA journal_mode = DELETE;");
  }
  restore_user_backup(*state, pending, choose(older));
  // Migrated to the newest: every migration the program knows ran.
  EXPECT_EQ(count("SELECT COUNT(*) FROM __local_migrations"), static_cast<std::int64_t>(db::migration_list().size()));
  bool made = false;
  for (const auto& name : names_in(data() / "backups"))
    made = made || (name.starts_with("norvo_backup_v0020_space_owner_") && name.ends_with(".db"));
  EXPECT_TRUE(made) << ::testing::PrintToString(names_in(data() / "backups"));
}

// Whoever else holds the database file stops the restore before anything
// at the database path changes.
TEST_F(UserRestore, ADatabaseInUseElsewhereIsLeftAsItWas) {
  struct Case {
    const char* what;
    // Returns an owner of any kind as a shared_ptr<void>; the hold lasts as long as the pointer
    // lives, here until the end of the loop's turn.
    std::function<std::shared_ptr<void>()> hold;
  };
  const std::vector<Case> cases = {
      {"another connection",
       [&]() -> std::shared_ptr<void> {
         sqlite3* raw = nullptr;
         sqlite3_open(db_path().c_str(), &raw);
         // Opening alone does not touch the file, as SQLite puts that off until first use. The
         // query makes this connection truly hold the database.
         db::exec(raw, "SELECT COUNT(*) FROM notes;");
         return std::shared_ptr<void>(raw, [](void* p) { sqlite3_close(static_cast<sqlite3*>(p)); });
       }},
      {"the sqlite3 shell", [&]() -> std::shared_ptr<void> { return std::make_shared<Shell>(db_path()); }},
      {"another process of ours",
       [&]() -> std::shared_ptr<void> { return std::make_shared<db::DatabaseFileLock>(db_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared again after the refusal: the same notes could also be in a new file put at that
    // path, and the identity tells the two apart.
    const auto identity = db::file_identity(db_path());
    const auto holder = c.hold();
    const CommandError e = refusal(choose(backup));
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, kKept);
    EXPECT_EQ(notes(), 2);
    EXPECT_EQ(db::file_identity(db_path()), identity);
    for (const auto& name : names_in(data())) {
      EXPECT_EQ(name.find("antes-da-restauracao"), std::string::npos) << name;
      EXPECT_EQ(name.find("restore_tmp"), std::string::npos) << name;
    }
    EXPECT_TRUE(names_in(manual()).empty()) << "a safety backup was written";
    // A refused restore must leave the database in WAL mode, as it was. Reading the mode through
    // the state also shows that its connection still works.
    EXPECT_EQ(state->with_conn([](sqlite3* c) {
      db::Statement st(c, "PRAGMA journal_mode");
      return st.step() ? st.text(0) : std::string();
    }), "wal");
  }
  EXPECT_NE(log_text().find("[Norvo Restauração] Falha ao restaurar: "), std::string::npos);
  // Once alone again, the same database restores.
  restore_user_backup(*state, pending, choose(backup));
  EXPECT_EQ(notes(), 5);
}

TEST_F(UserRestore, ADamagedLiveDatabaseIsReplacedWithoutASafetyCopy) {
  // Garbage over an index page of the live file: it still opens, but no
  // sound copy of it can be made.
  state->with_slot([&](db::Connection& slot) {
    // Moves everything from the WAL into the main file and empties it. Otherwise a sound copy of
    // the page could still be read from the WAL and hide the damage.
    db::exec(slot.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
    std::int64_t page = 0, size = 0;
    {
      db::Statement st(slot.get(),
                       "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema "
                       "WHERE type = 'index' AND tbl_name = 'notes' ORDER BY rootpage DESC LIMIT 1");
      ASSERT_TRUE(st.step());
      page = st.int64(0);
      size = st.int64(1);
    }
    slot.reset();
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so page 5 of 4096 bytes starts at 4 * 4096 = 16384, and writing
    // begins at 16392. The junk is 16 bytes shorter than a page, which leaves 8 bytes at each end
    // and the neighbouring pages untouched.
    f.seekp((page - 1) * size + 8);
    const std::string junk(static_cast<std::size_t>(size - 16), '\x7f');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    f.close();
    slot = db::open_database(db_path());
  });
  const auto now = std::chrono::system_clock::now();
  const RestoreResultDto result = restore_user_backup(*state, pending, choose(backup), now);
  EXPECT_EQ(notes(), 5);
  const fs::path previous = data() / ("norvo.antes-da-restauracao_" + local_file_stamp(now) + ".db");
  // With no safety copy possible, the result names the replaced database file itself, so the user
  // is still told where the earlier state is.
  EXPECT_EQ(result.safety_backup_path, previous.string());
  EXPECT_TRUE(fs::exists(previous));
  EXPECT_TRUE(names_in(manual()).empty());
}

// A data folder whose database holds `live` notes, and a backup of `saved`
// notes beside it, both closed.
struct CrashFolder {
  // Must stay first: the paths below are built from it in the order of declaration. Its connection
  // is local to the constructor, so the database is closed before a child opens it.
  testing::TempDir dir;
  fs::path data = dir.path() / "dados";
  fs::path db = data / "norvo.db";
  fs::path backup = dir.path() / "escolhido.norvo-backup";
  CrashFolder() {
    fs::create_directories(data);
    db::Connection conn = db::open_database(db);
    db::run_migrations(conn.get(), data / "backups");
    const std::string space = db::bootstrap_local(conn.get()).workspace_id;
    auto notes = [&](const char* prefix, int n) {
      db::exec(conn.get(), "DELETE FROM notes;");
      for (int i = 0; i < n; ++i)
        db::exec(conn.get(), "INSERT INTO notes (id, workspace_id, title, created_at, updated_at) VALUES ('" +
                                 std::string(prefix) + std::to_string(i) + "', '" + space + "', 'Nota', 'x', 'x')");
    };
    notes("b", 5);
    EXPECT_TRUE(write_backup_copy(conn.get(), backup).note_count);
    notes("vivo", 2);
  }
  std::vector<std::string> named(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& name : names_in(data))
      if (name.find(part) != std::string::npos) out.push_back(name);
    return out;
  }
};

// Runs the child on the folder and waits for it. The result is the raw wait status, to be read
// with WIFSIGNALED or WIFEXITED; a child program that cannot be started shows as exit code 127,
// which passes for neither a kill nor a success.
int run_crash_child(const fs::path& data, const std::string& first, const std::string& second) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("NORVO_DATA_DIR", data.c_str(), 1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execl(NORVO_RESTORE_CRASH_CHILD, "child", first.c_str(), second.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int run_restore_child(const fs::path& data, const fs::path& backup, int kill_after) {
  return run_crash_child(data, backup.string(), std::to_string(kill_after));
}

// The restore killed right after each of its file operations (and, last,
// let run to its end); then the program starts again on that folder. Once
// the copy is at the database path the backup is restored, and the previous
// database waits under its dated name: never under the swap's preserved
// name, which no answer names.
TEST(UserRestoreCrash, TheStartAfterAKilledRestoreKeepsThePreviousDatabaseUnderItsDatedName) {
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE("killed after file operation " + std::to_string(n));
    CrashFolder f;
    // The last round passes 0, which means never killed, so the same checks also cover a restore
    // that ran to its end.
    const int status = run_restore_child(f.data, f.backup, n == 6 ? 0 : n);
    if (n == 6) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
    }
    // Kills after operations 1 to 4 must leave the old database with its 2 notes; from the fifth
    // on the backup is in place with 5. A change to the number or order of the restore's file
    // operations moves this limit and the loop's end.
    const bool restored = n >= 5;
    // Noted before anything opens the folder, so the comparison after the first settling shows
    // that it took none of them away.
    const auto temporaries = f.named(".restore_tmp_");

    db::Connection conn = db::open_database(f.db);
    db::run_migrations(conn.get(), f.data / "backups");
    settle_interrupted_restore(conn.get(), f.db);
    EXPECT_EQ(count_in(f.db, "SELECT COUNT(*) FROM notes"), restored ? 5 : 2);
    EXPECT_EQ(f.named(".corrupted_"), std::vector<std::string>{});
    const auto dated = f.named("norvo.antes-da-restauracao_");
    if (restored) {
      ASSERT_EQ(dated.size(), 1u);
      EXPECT_EQ(count_in(f.data / dated[0], "SELECT COUNT(*) FROM notes"), 2);
    } else {
      EXPECT_TRUE(dated.empty()) << dated[0];
    }
    // A temporary copy stays its hour: another start may still be using it.
    EXPECT_EQ(f.named(".restore_tmp_"), temporaries);
    // A clock two hours ahead makes the same leftovers older than their hour without waiting, so
    // the second call must clear them.
    FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(2));
    settle_interrupted_restore(conn.get(), f.db, later);
    EXPECT_EQ(f.named(".restore_tmp_"), std::vector<std::string>{});
  }
}

TEST(UserRestoreCrash, OnlyASoundPreviousDatabaseOfOursMovesAndNotOneLeftForTheUser) {
  CrashFolder f;
  const fs::path killed = f.data / "norvo.corrupted_1767225600000.db";
  const fs::path left = f.data / "norvo.corrupted_1767225600001.db";
  const fs::path garbage = f.data / "norvo.corrupted_1767225600002.db";
  const fs::path empty = f.data / "norvo.corrupted_1767225600003.db";
  fs::copy_file(f.backup, killed);
  fs::copy_file(f.backup, left);
  // The marker beside the file says it was left for the user, so it stays although it is as sound
  // as the one that moves.
  std::ofstream(db::left_for_user_marker(left));
  std::ofstream(garbage) << "não é um banco";
  std::ofstream{empty};
  // A note whose file the user already put back goes with it.
  const fs::path put_back = f.data / "norvo.corrupted_1767225600004.db";
  std::ofstream(db::left_for_user_marker(put_back));

  db::Connection conn = db::open_database(f.db);
  // Of the five names only the first qualifies: the others are marked, not a database, empty, or a
  // marker without its file. The return value counts the databases moved.
  EXPECT_EQ(settle_interrupted_restore(conn.get(), f.db), 1u);
  const std::string dated =
      "norvo.antes-da-restauracao_" +
      local_file_stamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600000))) + ".db";
  EXPECT_EQ(f.named(".corrupted_"), (std::vector<std::string>{"norvo.corrupted_1767225600001.db",
                                                             "norvo.corrupted_1767225600001.db.manter",
                                                             "norvo.corrupted_1767225600002.db",
                                                             "norvo.corrupted_1767225600003.db"}));
  EXPECT_EQ(f.named("antes-da-restauracao"), std::vector<std::string>{dated});
  EXPECT_EQ(count_in(f.data / dated, "SELECT COUNT(*) FROM notes"), 5);
}

// A user backup, and a restore's safety copy, killed while the hidden
// temporary is being written leave it in the folder of user backups. The
// next backup or restore takes away such leftovers an hour old, and only
// those: not a copy another backup may be writing now, nor a file not ours.
TEST(UserRestoreCrash, TheNextBackupOrRestoreRemovesWhatAKilledCopyLeftInTheBackupsFolder) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "safety copy of a restore" : "user backup");
    CrashFolder f;
    const fs::path manual = f.data / "backups-manuais";
    // One child serves both rounds: with a backup path it restores and is killed during the safety
    // copy, with --backup it is killed during the user backup.
    const std::string first = restore ? f.backup.string() : "--backup";
    const int killed = run_crash_child(f.data, first, "copia");
    ASSERT_TRUE(WIFSIGNALED(killed)) << "the child ended with " << killed;
    const auto hidden = [&] {
      std::vector<std::string> out;
      for (const auto& name : names_in(manual))
        if (name.starts_with('.')) out.push_back(name);
      return out;
    };
    const std::vector<std::string> left = hidden();
    ASSERT_FALSE(left.empty());
    const auto hours_ago = [](int n) { return fs::file_time_type::clock::now() - std::chrono::hours(n); };
    for (const auto& name : left) {
      EXPECT_TRUE(name.starts_with(restore ? ".Norvo-antes-de-restaurar-" : ".Norvo-backup-")) << name;
      // Sets the leftover's age to two hours, past the one hour that is spared, so the next run
      // may remove it.
      fs::last_write_time(manual / name, hours_ago(2));
    }
    // Named like one of our temporaries but just written, so its age must save it. The other file
    // is two hours old, and there the name alone must save it.
    const std::string writing = ".Norvo-backup-2026-01-01_000000.norvo-backup.0123abcd.tmp";
    const std::string not_ours = ".notas.norvo-backup.tmp";
    std::ofstream(manual / writing) << "x";
    std::ofstream(manual / not_ours) << "x";
    fs::last_write_time(manual / not_ours, hours_ago(2));

    // With "0" the child is not killed in either mode, so it finishes its work and clears the old
    // leftovers on the way.
    const int done = run_crash_child(f.data, first, "0");
    ASSERT_TRUE(WIFEXITED(done) && WEXITSTATUS(done) == 0) << done;
    EXPECT_EQ(hidden(), (std::vector<std::string>{writing, not_ours}));
    // Three files: the two hidden ones that had to stay and the finished backup or safety copy.
    EXPECT_EQ(names_in(manual).size(), 3u) << "the backup or the safety copy was not written";
  }
}

}  // namespace
}  // namespace norvo
