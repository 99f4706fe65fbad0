// Two data folders of one account, each a norvo-invoke --stdin run against
// the real norvo-server: the first turns sync on and links a space with a
// note, the second restores the key with the recovery key alone, lists the
// space by name and brings it over.
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "fixtures/invoke_run.h"
#include "notebooks/notebooks.h"
#include "notes/notes.h"
#include "store/mod.h"
#include "store/rows.h"

namespace norvo::sync::test {
namespace {

namespace fs = std::filesystem;
using norvo::test::InvokeRun;
using norvo::test::slurp;

// The user name is spliced raw into the JSON text, so it must hold no quote or backslash. It also
// forms the e-mail, which gives each name its own address. The password is the one the later
// account_login calls repeat.
json::Value registration(const std::string& user) {
  return json::parse(R"({"input":{"username":")" + user + R"(","email":")" + user +
                     R"(@example.com","phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"}})");
}

// Only the recovery key and the two ids leave the block of folder A, so B can learn the names of
// the space and the note from the server alone. Folder C signs up another account for the sake of
// its key, which is well formed but belongs to someone else.
TEST(BringSpaceInvoke, TwoFoldersOfOneAccount) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  std::string key, space, note;
  {
    InvokeRun a(dir.path() / "A", server.env());
    a.ok("db_bootstrap_local");
    a.ok("account_register", registration("ana"));
    const json::Value setup = a.ok("sync_begin_setup");
    key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    // The positions in ask count from 1, and a group takes five characters of the key with its
    // dash, so position 3 reads the four characters from index 10.
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    EXPECT_EQ(a.ok("sync_finish_setup", {{"answers", answers}}), nullptr);
    space = a.ok("db_create_workspace", {{"payload", {{"name", "Masmorra do Rei Velho"}}}})["id"];
    note = a.ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "Mapa da cripta"}}}})["id"];
    // The note is written before the space is linked, so finding it in B shows that linking also
    // sends what the space already held.
    EXPECT_EQ(a.ok("sync_link_workspace", {{"workspaceId", space}}), nullptr);
  }
  std::string other;
  {
    InvokeRun c(dir.path() / "C", server.env());
    c.ok("db_bootstrap_local");
    c.ok("account_register", registration("bia"));
    const json::Value setup = c.ok("sync_begin_setup");
    other = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(other.substr((p.get<std::size_t>() - 1) * 5, 4));
    c.ok("sync_finish_setup", {{"answers", answers}});
  }

  InvokeRun b(dir.path() / "B", server.env());
  b.ok("db_bootstrap_local");
  b.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
  std::string mistyped = key;
  // The replacement has to differ from whatever stands there: a Z becomes Y, anything else becomes
  // Z. The text keeps its length and dashes, so only the check of the key itself can notice.
  mistyped[0] = mistyped[0] == 'Z' ? 'Y' : 'Z';
  const auto typo = b.call("sync_restore_with_recovery", {{"recoveryKey", mistyped}});
  EXPECT_FALSE(typo.ok);
  EXPECT_NE(typo.text.find("Confira a chave de recuperação: parece haver um erro de digitação."), std::string::npos);
  // Bia's key has no typing error, so it has to get past that check and be refused with the other
  // message, as the key of another account.
  const auto theirs = b.call("sync_restore_with_recovery", {{"recoveryKey", other}});
  EXPECT_NE(theirs.text.find("Esta chave de recuperação não é a desta conta."), std::string::npos);
  // The account already has its key and B does not hold it, so a setup begun here has to be
  // refused and point to the recovery key.
  const auto begin = b.call("sync_begin_setup");
  EXPECT_NE(begin.text.find("Este computador ainda não tem a chave da conta. Use a chave de recuperação."),
            std::string::npos);

  std::string typed;
  // Dashes are dropped and letters lowered, as a person might type the key. The cast to unsigned
  // char is needed because tolower is undefined for a negative char.
  for (char c : key)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(b.ok("sync_restore_with_recovery", {{"recoveryKey", typed}}), nullptr);
  // Asked before the space is brought over, so the name cannot come from B's own database.
  EXPECT_EQ(b.ok("sync_remote_workspaces"),
            json::parse(R"([{"workspaceId":")" + space + R"(","name":"Masmorra do Rei Velho","role":"ADMIN"}])"));
  // A lower bound only, so the test still holds when bringing a space counts more than three
  // items.
  EXPECT_GE(b.ok("sync_bring_workspace", {{"workspaceId", space}}).get<int>(), 3);
  const json::Value notes = b.ok("db_list_notes", {{"workspaceId", space}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["id"], note);
  EXPECT_EQ(notes[0]["title"], "Mapa da cripta");
  // Bringing the same space twice is an error with its own message, not a silent repeat.
  const auto again = b.call("sync_bring_workspace", {{"workspaceId", space}});
  EXPECT_NE(again.text.find("Este espaço já está neste computador."), std::string::npos);

  // SQLite may keep committed pages in the -wal file until a checkpoint, so the database file
  // alone could miss the newest rows. Text is stored there as plain bytes, which is why a simple
  // search would find a name left unsealed.
  const std::string stored = slurp(server.data_dir() / "servidor.db") + slurp(server.data_dir() / "servidor.db-wal");
  for (const char* secret : {"Masmorra do Rei Velho", "Mapa da cripta"}) EXPECT_EQ(stored.find(secret), std::string::npos);
}

// Every file of the folder, read whole (the run's log is among them).
std::string folder_text(const fs::path& dir) {
  std::string all;
  // Only regular files ending in .log are joined, at any depth. The iterator gives them in no
  // fixed order, so look for text that lies within one log, never across two.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".log") all += slurp(e.path());
  return all;
}

// Hands on the result of run_sync_passes, which the tests compare with 0. Where a run has to be
// killed midway, start_passes is used instead and gives a process id.
int sync_passes(const fs::path& data, const norvo::test::NorvoServer& server, int n) {
  return norvo::test::run_sync_passes(data, server.env(), n);
}

TEST(SyncPassInvoke, ANoteWrittenInOneFolderReachesTheOther) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  std::string space;
  {
    InvokeRun a(dir.path() / "A", server.env());
    a.ok("db_bootstrap_local");
    a.ok("account_register", registration("ana"));
    const json::Value setup = a.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    a.ok("sync_finish_setup", {{"answers", answers}});
    space = a.ok("db_create_workspace", {{"payload", {{"name", "Torre"}}}})["id"];
    a.ok("sync_link_workspace", {{"workspaceId", space}});
    InvokeRun b(dir.path() / "B", server.env());
    b.ok("db_bootstrap_local");
    b.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
    b.ok("sync_restore_with_recovery", {{"recoveryKey", key}});
    b.ok("sync_bring_workspace", {{"workspaceId", space}});
    // B has already brought the space by now, so this note can reach it only through a sync pass.
    a.ok("db_create_note", {{"workspaceId", space}, {"payload", {{"title", "Escrita depois"}}}});
  }
  // A goes first: its pass puts the note on the server, and B's pass can fetch only what is there.
  // With one pass each, the other order would leave B without it.
  EXPECT_EQ(sync_passes(dir.path() / "A", server, 1), 0);
  EXPECT_EQ(sync_passes(dir.path() / "B", server, 1), 0);
  // The text searched for stops right after the space id, so whatever else the event carries does
  // not matter.
  EXPECT_NE(folder_text(dir.path() / "B").find("[norvo-invoke] evento sync://applied {\"workspaceId\":\"" + space),
            std::string::npos);
  InvokeRun b(dir.path() / "B", server.env());
  const json::Value notes = b.ok("db_list_notes", {{"workspaceId", space}});
  // Counting the matches, not stopping at the first, makes a doubled note fail as well as a
  // missing one.
  int written = 0;
  for (const auto& n : notes) written += n["title"] == "Escrita depois";
  EXPECT_EQ(written, 1);
}

// A norvo-invoke run of sync passes, started at once and ended by SIGKILL.
pid_t start_passes(const fs::path& data, const norvo::test::NorvoServer& server, int n) {
  // The caller owns the child process and has to reap it with waitpid after the kill, or it stays
  // behind as a zombie.
  return norvo::test::start_sync_passes(data, server.env(), n);
}

// First column of the first row, as text. A query that cannot be prepared, gives no row or gives
// NULL yields an empty string, so a comparison with a non-empty expected text fails and does not
// pass by accident.
std::string one_text(const fs::path& db_file, const std::string& sql) {
  db::Connection conn = db::open_database(db_file);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) != SQLITE_NULL) {
    // The text belongs to the statement and is gone after the finalize below, so it is copied
    // here.
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  // Runs on the failed paths too: finalizing a null statement does nothing. It has to come before
  // conn closes at the end of the function.
  sqlite3_finalize(st);
  return out;
}

// Twenty rounds write 50 notes on each side, start both runs and kill them at uneven moments. Then
// the leases are made to expire, a few undisturbed passes follow, and both folders and the server
// have to hold the same 2000 notes.
TEST(SyncPassInvoke, KilledOverAndOverWhilePushingAndPullingNothingIsLostOrSentTwice) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  const fs::path A = dir.path() / "A", B = dir.path() / "B";
  std::string space;
  {
    InvokeRun a(A, server.env());
    a.ok("db_bootstrap_local");
    a.ok("account_register", registration("ana"));
    const json::Value setup = a.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    a.ok("sync_finish_setup", {{"answers", answers}});
    space = a.ok("db_create_workspace", {{"payload", {{"name", "Arquivo"}}}})["id"];
    a.ok("sync_link_workspace", {{"workspaceId", space}});
    InvokeRun b(B, server.env());
    b.ok("db_bootstrap_local");
    b.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
    b.ok("sync_restore_with_recovery", {{"recoveryKey", key}});
    b.ok("sync_bring_workspace", {{"workspaceId", space}});
  }
  // Fifty notes more on each side before each run: the runs die while
  // pushing and pulling them.
  db::install_notebook_hooks();
  // Writes straight to the folder's database while no run is using it. One transaction holds the
  // whole batch, so the next run finds all 50 notes or none.
  const auto write_notes = [&](const fs::path& folder, const std::string& prefix, int round) {
    db::Connection conn = db::open_database(folder / "norvo.db");
    db::exec(conn.get(), "BEGIN");
    for (int i = 0; i < 50; ++i) {
      db::CreateNotePayloadDto p;
      // Round and index make the number and the prefix tells the sides apart, so no title repeats:
      // round 3, index 7 on side A is "Registro A157". The distinct count at the end relies on
      // this.
      p.title = "Registro " + prefix + std::to_string(round * 50 + i);
      db::create_note_in_default_notebook(conn.get(), space, p);
    }
    db::exec(conn.get(), "COMMIT");
  };
  // The fixed seed repeats the same delays on one standard library. Where a run stands when it is
  // killed still depends on the machine.
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> delay_ms(20, 600);
  for (int round = 0; round < 20; ++round) {
    write_notes(A, "A", round);
    write_notes(B, "B", round);
    const pid_t a = start_passes(A, server, 40), b = start_passes(B, server, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(a, SIGKILL);
    // A quarter of a new draw, 5 to 150 ms, so B outlives A a little and the two die at different
    // points of their work.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random) / 4));
    ::kill(b, SIGKILL);
    // kill only sends the signal. Waiting makes sure both processes are gone and their file locks
    // released before the databases are opened again. The status goes unread, since death by the
    // signal is expected.
    int status = 0;
    ::waitpid(a, &status, 0);
    ::waitpid(b, &status, 0);
    for (const fs::path& f : {A, B}) EXPECT_EQ(one_text(f / "norvo.db", "PRAGMA integrity_check"), "ok") << round;
  }

  // Time passes: what was in the air when a run died is due again.
  for (const fs::path& f : {A, B}) {
    db::Connection conn = db::open_database(f / "norvo.db");
    // A row in flight is held by its lease and a row in retry by its next attempt time. Moving the
    // one into the past and clearing the other lets the passes below take them without waiting.
    db::exec(conn.get(), "UPDATE sync_outbox SET lease_expires_at = '2000-01-01T00:00:00.000Z' WHERE status = "
                         "'IN_FLIGHT'; UPDATE sync_outbox SET next_attempt_at = NULL WHERE status = 'RETRY'");
  }
  EXPECT_EQ(sync_passes(A, server, 8), 0);
  EXPECT_EQ(sync_passes(B, server, 8), 0);
  // A's eight passes end before B has sent its last notes, so A needs another turn to fetch them.
  EXPECT_EQ(sync_passes(A, server, 2), 0);

  for (const fs::path& f : {A, B}) {
    const fs::path file = f / "norvo.db";
    EXPECT_EQ(one_text(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one_text(file, "SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'"), "0") << f;
    // Every note of both sides, each once, and no copy made by a change
    // that came back as someone else's.
    EXPECT_EQ(one_text(file, "SELECT count(DISTINCT title) || ' ' || count(*) FROM notes WHERE title LIKE "
                             "'Registro %'"),
              "2000 2000")
        << f;
    EXPECT_EQ(one_text(file, "SELECT count(*) FROM notes WHERE title LIKE '%conflito%'"), "0") << f;
  }
  // The server took each note once, at its first revision.
  EXPECT_EQ(one_text(server.data_dir() / "servidor.db",
                     "SELECT count(*) || ' ' || max(revision) FROM sync_entities WHERE kind = 'NOTE'"),
            "2000 1");
}

// The reminder goes from A to B and its removal from B to A. The removal is an empty list and has
// to travel as a change of its own, or A would keep its 15 minutes.
TEST(AccountRemindersInvoke, AReminderSetInOneFolderIsSetInTheOtherAndARemovalComesBack) {
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  json::Value ids;
  {
    InvokeRun a(dir.path() / "A", server.env());
    a.ok("db_bootstrap_local");
    a.ok("account_register", registration("ana"));
    const json::Value setup = a.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    a.ok("sync_finish_setup", {{"answers", answers}});
    const std::string space = a.ok("db_create_workspace", {{"payload", {{"name", "Torre"}}}})["id"];
    const std::string cal =
        a.ok("db_get_workspace_calendar", {{"workspaceId", space}, {"defaultTimezoneId", "UTC"}})["id"];
    const std::string event = a.ok("db_create_event", json::parse(R"({"workspaceId":")" + space +
                                                                  R"(","calendarId":")" + cal +
                                                                  R"(","fields":{"title":"Mesa","timing":{"isAllDay":)"
                                                                  R"(true,"timezoneId":"UTC","startDate":"2026-03-05",)"
                                                                  R"("endDate":"2026-03-05"}}})"))["id"];
    a.ok("sync_link_workspace", {{"workspaceId", space}});
    // Kept as the plain query for both folders. The calls that set reminders add the minutes to a
    // copy, so ids never carries them.
    ids = {{"workspaceId", space}, {"eventId", event}};
    json::Value set = ids;
    set["minutes"] = json::Value::array({15});
    a.ok("db_set_event_reminders", set);
    InvokeRun b(dir.path() / "B", server.env());
    b.ok("db_bootstrap_local");
    b.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
    b.ok("sync_restore_with_recovery", {{"recoveryKey", key}});
    b.ok("sync_bring_workspace", {{"workspaceId", space}});
  }
  EXPECT_EQ(sync_passes(dir.path() / "A", server, 1), 0);
  EXPECT_EQ(sync_passes(dir.path() / "B", server, 1), 0);
  // The earlier run of B left these, and a new run on the same folder follows. Removing a file
  // that is not there is no error.
  for (const char* f : {"B.out", "B.err"}) fs::remove(dir.path() / f);
  {
    InvokeRun b(dir.path() / "B", server.env());
    EXPECT_EQ(b.ok("db_get_event_reminders", ids), json::parse("[15]"));
    json::Value none = ids;
    none["minutes"] = json::Value::array();
    b.ok("db_set_event_reminders", none);
  }
  // The order is turned round here, because this time B holds the change and A has to fetch it.
  EXPECT_EQ(sync_passes(dir.path() / "B", server, 1), 0);
  EXPECT_EQ(sync_passes(dir.path() / "A", server, 1), 0);
  for (const char* f : {"A.out", "A.err"}) fs::remove(dir.path() / f);
  InvokeRun a(dir.path() / "A", server.env());
  EXPECT_EQ(a.ok("db_get_event_reminders", ids), json::Value::array());
}

}  // namespace
}  // namespace norvo::sync::test
