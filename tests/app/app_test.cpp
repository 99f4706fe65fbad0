/*
 * Starts App on fake platform parts and a test folder, and checks what it registers, logs, shows
 * and leaves on disk. The order of calls is open_store_in_background() if wanted, then setup(),
 * start_after_first_answer() once the page has answered, and handle_exit(). States are shared
 * objects found by type, and the tests read results from them. Tests that need the database are
 * compiled only where the store's header exists.
 */
#include "app/app.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "account/account_client.h"
#include "app/managed_states.h"
#include "fixtures/startup_fixture.h"
#include "platform/credential_vault.h"
#include "calendar/reminders.h"
#include "core/clock.h"
#include "sync/engine_state.h"

#if __has_include("store/mod.h")
#include "store/mod.h"
#define NORVO_TEST_HAS_DB 1
#endif

namespace norvo {
namespace {

// Read as binary so that two contents can be compared byte for byte; a file that cannot be opened
// gives an empty text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AgentMode, SelectedByTheExactSwitchAnywhere) {
  using Args = std::vector<std::string>;
  // The switch must match in full: another case or an attached "=x" does not select the mode, but
  // its position among the arguments is free.
  EXPECT_FALSE(run_agent_mode(Args{"norvo"}));
  EXPECT_FALSE(run_agent_mode(Args{"norvo", "--AGENTE", "x"}));
  EXPECT_FALSE(run_agent_mode(Args{"norvo", "--agente=x"}));
  EXPECT_TRUE(run_agent_mode(Args{"norvo", "--outro", "--agente", "/tmp/agentes.json"}));
  // Without a usable path the bridge prints its usage and ends with 2.
  EXPECT_EQ(run_agent_mode(Args{"norvo", "--agente"}), 2);
  // A path made only of blanks counts as no path.
  EXPECT_EQ(run_agent_mode(Args{"norvo", "--agente", "  "}), 2);
}

TEST(MainWindowTitle, NamesATestVersion) {
  EXPECT_EQ(main_window_title("0.8.0-teste.27"), "Norvo — versão de teste 0.8.0-teste.27");
  EXPECT_EQ(main_window_title("0.8.0"), "Norvo");
}

TEST(Configuration, BuiltOnItsOwnThread) {
  AppConfig c;
  std::string error;
  // A failed build reports its reason through `error`; the test stops here because the
  // configuration would then be of no use below.
  ASSERT_TRUE(build_context_on_own_thread(c, error)) << error;
  EXPECT_EQ(c.identifier, "com.zentharovilmanex.norvo");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.content_security_policy.substr(0, 16), "base-uri 'self';");
}

using AppSetup = testing::StartupTest;

TEST_F(AppSetup, FirstRunCreatesThePrivateFolderLogsAndRegistersTheStates) {
  paths.data.path = root / "perfil" / "dados";  // isolated profile, parents missing
  windows.add("main");
  AppConfig config = build_context();
  // Set before App takes the configuration, since both the first log line and the window title are
  // built from it.
  config.version = "0.8.0-teste.27";
  App app(config, {&env, &paths, &shell, &windows});
  // setup() returns nothing on success and an error otherwise, so nullopt is the good outcome
  // throughout these tests.
  ASSERT_EQ(app.setup(), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits. 0700 lets only the
  // owner in.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string log = log_text();
  // The start message has to be the very first line, so nothing may be logged ahead of it, not
  // even by the storage part.
  const auto first_line = log.substr(0, log.find('\n'));
  EXPECT_NE(first_line.find("[INFO] [Norvo] Iniciado, versão 0.8.0-teste.27."), std::string::npos)
      << first_line;
  EXPECT_NE(log.find("[INFO] [Norvo Storage] Perfil de dados isolado de desenvolvimento ativo."),
            std::string::npos);

  auto& s = *app.states();
  // find gives a false value for a type that was never registered, so its truth alone proves the
  // registration.
  EXPECT_TRUE(s.find<PendingRestore>());
  EXPECT_TRUE(s.find<PendingUpdate>());
  EXPECT_TRUE(s.find<LastExport>());
  EXPECT_TRUE(s.find<DiagnosticDraft>());
  EXPECT_TRUE(s.find<AgentServer>());
  ASSERT_TRUE(s.find<MinimizeToTray>());
  EXPECT_TRUE(s.find<MinimizeToTray>()->on);
  ASSERT_TRUE(s.find<CloseState>());
  EXPECT_FALSE(s.find<CloseState>()->tray_ready);  // no tray yet
  EXPECT_FALSE(s.find<CloseState>()->quitting);

  EXPECT_EQ(windows.windows["main"]->title, "Norvo — versão de teste 0.8.0-teste.27");
}

TEST_F(AppSetup, TheSyncEngineSharesTheAccountClientAndKeepsTheKeyBesideTheSession) {
  paths.data.path = root / "perfil" / "dados";
  windows.add("main");
  App app(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(app.setup(), std::nullopt);
  auto client = app.states()->find<account::AccountClient>();
  auto engine = app.states()->find<SyncEngine>();
  ASSERT_TRUE(client && engine);
  // This compares the objects themselves: the engine must use the registered client, not a second
  // one with a session of its own.
  EXPECT_EQ(sync::engine_state(*engine).account, client);
  EXPECT_EQ(client->vault().target().rfind("Norvo/conta/teste-", 0), 0u);
  ASSERT_TRUE(sync::engine_state(*engine).key_vault);
  // The key's entry name is the session's plus "/chave", so profiles with different session
  // entries keep their keys apart too.
  EXPECT_EQ(sync::engine_state(*engine).key_vault->target(), client->vault().target() + "/chave");
  app.handle_exit();
}

TEST_F(AppSetup, SecondStartBringsTheMainWindowForward) {
  auto& main = windows.add("main");
  main.visible = false;
  main.minimized = true;
  App app(build_context(), {&env, &paths, &shell, &windows});
  // setup() was not called: bringing the window forward needs only the window host. The unknown
  // switch changes nothing.
  app.focus_on_second_instance({"norvo", "--qualquer"}, "/tmp");
  // The order counts: the window is restored from its minimized state before it is shown and given
  // the focus.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(main.visible);

  app.main_window_destroyed();
  EXPECT_EQ(windows.exit_code, 0);
}

TEST_F(AppSetup, QuitMarksQuittingAndClosesThroughThePage) {
  auto& main = windows.add("main");
  auto& calendar = windows.add("calendario");
  App app(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(app.setup(), std::nullopt);
  // setup() has already called the window, for instance to set its title; only the calls made by
  // quitting should remain.
  main.calls.clear();
  app.quit_app();
  EXPECT_TRUE(app.states()->find<CloseState>()->quitting);
  EXPECT_EQ(calendar.calls, (std::vector<std::string>{"hide"}));
  // The main window is asked to close rather than destroyed, while the calendar window is merely
  // hidden.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"close"}));
  EXPECT_FALSE(windows.exit_code);  // the destroyed window ends it

  // With no window left that could be destroyed, quitting has to end the program itself, with code
  // 0.
  windows.windows.clear();
  app.quit_app();
  EXPECT_EQ(windows.exit_code, 0);
  app.handle_exit();
}

#ifdef NORVO_TEST_HAS_DB
TEST_F(AppSetup, AStoreThatCannotOpenIsToldToTheUserAndLeftAsItWas) {
  // `make` puts something unusable at the store's path, and `reason` is how the alert's text must
  // begin.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder in its place",
       [](const std::filesystem::path& db) { std::filesystem::create_directories(db); },
       "O arquivo de dados não pôde ser aberto."},
      {"random bytes",
       [](const std::filesystem::path& db) {
         std::ofstream out(db, std::ios::binary);
         // The formula gives the same bytes on every run, 13 and then 151 to begin with, so the
         // file never starts with SQLite's header.
         for (int i = 0; i < 8192; ++i) out.put(char((i * 7919 + 13) % 251));
       },
       "O arquivo de dados está danificado"},
  };
  // Opened by setup itself, or on its own thread while the window is made.
  for (const bool in_background : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (in_background ? ", opened in the background" : ""));
    // Each round needs a fresh folder, because the one before left its log and its unusable store
    // behind.
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    const auto db = data_dir() / "norvo.db";
    c.make(db);
    // Only a regular file has content to compare afterwards; the folder case skips that check.
    const bool is_file = std::filesystem::is_regular_file(db);
    const std::string before = is_file ? read_file(db) : "";
    auto& main = windows.add("main");
    platform::RecordingAlerts alerts;
    App app(build_context(), {.env = &env, .paths = &paths, .shell = &shell, .windows = &windows,
                              .alerts = &alerts});
    // Has to come before setup(), which must then report the background failure just as it reports
    // its own.
    if (in_background) app.open_store_in_background();
    auto error = app.setup();
    ASSERT_TRUE(error);
    EXPECT_NE(log_text().find("[ERRO] [Norvo Storage] Falha ao inicializar o banco local: "),
              std::string::npos);
    EXPECT_FALSE(main.visible) << "no window that looks as if it worked";
    // Exactly one alert, whichever thread met the failure.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].first, "O Norvo não conseguiu abrir seus dados");
    // Only the beginning is compared, since the text goes on to name the backups folder, whose
    // path differs from run to run.
    EXPECT_TRUE(alerts.shown[0].second.starts_with(c.reason)) << alerts.shown[0].second;
    EXPECT_NE(alerts.shown[0].second.find((data_dir() / "backups").string()), std::string::npos);
    if (is_file) { EXPECT_EQ(read_file(db), before) << "the file is untouched"; }
    EXPECT_FALSE(app.states()->find<db::DbState>());
    app.start_after_first_answer();  // the program is ending: nothing starts
    EXPECT_FALSE(app.states()->find<ReminderScheduler>());
    app.handle_exit();  // nothing registered: nothing to close
    // The next round deletes the folder and reads a new log, so this log file must not stay open.
    close_log_file();
  }
}

TEST_F(AppSetup, StartRemovesBackupTemporariesLeftByAKill) {
  const auto backups = data_dir() / "backups";
  std::filesystem::create_directories(backups);
  const auto old = backups / "norvo_backup_v0024_1.0a1b2c3d.tmp";
  std::ofstream(old) << "meia cópia";
  // Access and modification time, both set to 1,000,000,000 seconds after 1970, which is in 2001.
  // The file is thus long abandoned and cannot pass for a backup still being written.
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  App app(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(app.setup(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(old)) << "cleaned only after the first answer";
  app.start_after_first_answer();
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_NE(log_text().find("[INFO] [Norvo Storage] 1 arquivo(s) temporário(s) de backup abandonado(s) "
                            "removido(s)."),
            std::string::npos);
  app.handle_exit();
}

TEST_F(AppSetup, AStoreOpenedInTheBackgroundIsMigratedAndLoggedAfterTheStart) {
  App app(build_context(), {&env, &paths, &shell, &windows});
  app.open_store_in_background();
  ASSERT_EQ(app.setup(), std::nullopt);
  auto db_state = app.states()->find<db::DbState>();
  ASSERT_TRUE(db_state);
  // Applied versions prove that the migrations had run by the time setup() returned, although the
  // store was opened on another thread.
  const auto versions = db_state->with_conn([](sqlite3* c) { return db::applied_migration_versions(c); });
  EXPECT_FALSE(versions.empty());
  const std::string log = log_text();
  // Whatever the other thread has to log about the store must appear after the start line, however
  // early it finishes.
  EXPECT_LT(log.find("[Norvo] Iniciado, versão "), log.find("[Norvo Storage]")) << log;
  app.start_after_first_answer();
  app.handle_exit();
}

TEST_F(AppSetup, ExitCheckpointsAndClosesTheDatabase) {
  App app(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(app.setup(), std::nullopt);
  auto db_state = app.states()->find<db::DbState>();
  ASSERT_TRUE(db_state);
  // A real write gives the exit something to checkpoint. The lambda returns nothing, as ASSERT_EQ
  // requires of the function it stands in.
  db_state->with_conn([](sqlite3* c) {
    ASSERT_EQ(sqlite3_exec(c, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  });
  app.handle_exit();
  const auto wal = data_dir() / "norvo.db-wal";
  // SQLite may remove the log when the last connection closes or leave it empty; either way the
  // data is in the main file.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  // The test still holds the state, so the exit must close the connection itself; dropping its own
  // reference would not be enough.
  EXPECT_THROW(db_state->with_conn([](sqlite3*) {}), DbError);
  EXPECT_EQ(log_text().find("Erro ao encerrar"), std::string::npos);
}

// Two starts on one folder: the tray and the reminder thread come only with
// the page's first answer, once, and a reminder due by then still fires.
TEST_F(AppSetup, TheTrayAndTheRemindersWaitForTheFirstAnswerAndStartOnce) {
  windows.add("main");
  platform::FakeTrayHost tray;
  platform::RecordingNotifier notifier;
  App app(build_context(), {.env = &env, .paths = &paths, .shell = &shell, .windows = &windows,
                            .tray = &tray, .notifier = &notifier});
  ASSERT_EQ(app.setup(), std::nullopt);
  // The page may plan before the thread runs: the plan's command is served.
  auto scheduler = app.states()->find<ReminderScheduler>();
  ASSERT_TRUE(scheduler);
  const UtcTime now = system_clock().now_utc();
  // Due five seconds ago, but its event runs for another hour, so the reminder is late and still
  // worth showing.
  scheduler->replace({PlannedReminder{.key = "evento-1@inicio", .fire_at = now - std::chrono::seconds(5),
                                      .ends_at = now + std::chrono::hours(1), .title = "Sessão",
                                      .body = "Agora", .open = std::nullopt}});
  EXPECT_EQ(tray.built, 0);
  EXPECT_FALSE(app.states()->require<CloseState>()->tray_ready);

  app.start_after_first_answer();
  // The repeated call must change nothing: the tray count stays at 1.
  app.start_after_first_answer();
  EXPECT_EQ(tray.built, 1);
  EXPECT_TRUE(app.states()->require<CloseState>()->tray_ready);
  // The reminder thread works at its own pace. The loop waits up to 1000 times 10 ms, ten seconds
  // in all, and ends as soon as something is shown.
  for (int i = 0; i < 1000 && notifier.shown_count() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.handle_exit();  // joins the reminder thread: `shown` is ours again
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "Sessão");
}

// Ending before the page ever answered: nothing was started, nothing starts
// later, and the database is closed as always.
TEST_F(AppSetup, AnExitBeforeTheFirstAnswerIsCleanAndFinal) {
  windows.add("main");
  platform::FakeTrayHost tray;
  App app(build_context(), {.env = &env, .paths = &paths, .shell = &shell, .windows = &windows,
                            .tray = &tray});
  ASSERT_EQ(app.setup(), std::nullopt);
  // Fetched before the exit so that the closed database can still be probed afterwards.
  auto db_state = app.states()->find<db::DbState>();
  app.handle_exit();
  app.start_after_first_answer();  // the hook, posted before the exit, runs after it
  EXPECT_EQ(tray.built, 0);
  EXPECT_THROW(db_state->with_conn([](sqlite3*) {}), DbError);
  EXPECT_EQ(log_text().find("Erro ao encerrar"), std::string::npos);
}
#endif

}  // namespace
}  // namespace norvo
