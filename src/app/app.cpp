#include "app/app.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <iostream>

#include "account/account_setup.h"
#include "account/pending_disconnect.h"
#include "agents/bridge.h"
#include "agents/http_server.h"
#include "agents/status.h"
#include "app/autostart.h"
#include "app/managed_states.h"
#include "app/reminder_actions.h"
#include "app/startup_failure.h"
#include "app/startup_trace.h"
#include "app/tray.h"
#include "app/windows.h"
#include "maintenance/error_report.h"
#include "maintenance/user_restore.h"
#include "calendar/reminder_delivery.h"
#include "calendar/reminders.h"
#include "core/db_error.h"
#include "core/log.h"
#include "core/server_address.h"
#include "core/text.h"
#include "platform/credential_vault.h"
#include "platform/texts.h"
#include "sync/sync_engine.h"
#include "sync/sync_loop.h"

#include "notebooks/trash.h"
#include "store/backup.h"
#include "store/mod.h"
#include "store/restore.h"

namespace norvo {

// The reminder thread and how to end it: the exit steps and the App's end
// stop it and wait for it, so no running thread outlives what it uses.
struct ReminderWorker {
  std::atomic<bool> stop{false};
  std::shared_ptr<ReminderScheduler> scheduler;
  std::thread thread;

  void stop_and_join() {
    stop = true;
    if (scheduler) {
      std::lock_guard lock(scheduler->mu);
      scheduler->woken = true;
      scheduler->wake.notify_all();
    }
    if (thread.joinable()) thread.join();
  }
  ~ReminderWorker() { stop_and_join(); }
};

std::optional<int> run_agent_mode(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--agente") continue;
    std::optional<std::string> path;
    if (i + 1 < args.size()) path = args[i + 1];
    return run_agent_bridge(path);
  }
  return std::nullopt;
}

int run_agent_bridge(const std::optional<std::string>& discovery_path) {
  const bool blank = !discovery_path ||
                     discovery_path->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
  if (blank) {
    std::cerr << platform::texts().agent_bridge_usage << '\n';
    return 2;
  }
  // A closed output must end the bridge through a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  agents::BridgeHooks hooks;
  if (const char* key = std::getenv("NORVO_AGENTE_CHAVE"); key != nullptr && is_valid_utf8(key)) hooks.key = key;
  hooks.start_program = agents::start_program_in_background;
  hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return agents::run_bridge(*discovery_path, std::cin, std::cout, hooks);
}

namespace {

constexpr std::size_t kConfigStackBytes = 8u * 1024u * 1024u;

void* build_context_thread(void* out) {
  *static_cast<AppConfig*>(out) = build_context();
  return nullptr;
}

}  // namespace

bool build_context_on_own_thread(AppConfig& out, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

std::string main_window_title(const std::string& version) {
  if (is_test_version(version)) return "Norvo — versão de teste " + version;
  return kProductName;
}

App::App(AppConfig config, PlatformServices services)
    : config_(std::move(config)),
      services_(services),
      states_(std::make_shared<ManagedStates>()) {
  install_platform_services(services_);
}

App::~App() = default;

namespace {

// Start hooks of the subsystems that are not built yet. Each runs at its
// place in the setup order; the owner replaces the body.
// AccountClient, registered 7th.
// Whenever the stored session is cleared, the page reads the account again
// and asks for a sign-in.
void start_account_client(ManagedStates& states, const PlatformServices& services) {
  auto client = account::make_account_client();
  platform::WindowHost* windows = services.windows;
  client->set_session_cleared_hook([windows] {
    if (windows != nullptr) windows->emit_all("account://changed", R"({"signedIn":false})");
  });
  states.manage(client);
}
// The thread "norvo-erros".
void start_error_reports(ManagedStates& states) {
  if (auto db = states.find<db::DbState>()) start_error_report_thread(db, states.find<account::AccountClient>());
}
// SyncEngine 8th, with its own handle on the account client and the
// account key's keyring entry.
void manage_sync_engine(ManagedStates& states) {
  auto account = states.find<account::AccountClient>();
  std::shared_ptr<platform::CredentialVault> key_vault;
  if (account) {
    key_vault =
        std::make_shared<platform::CredentialVault>(platform::open_credential_vault(account->vault().target() + "/chave"));
  }
  states.manage(std::make_shared<SyncEngine>(std::move(account), std::move(key_vault)));
}

// The threads "norvo-sync" and "norvo-sync-espera".
std::shared_ptr<sync::SyncThreads> start_sync(ManagedStates& states, const PlatformServices& services) {
  auto engine = states.require<SyncEngine>();
  std::shared_ptr<db::DbState> db_state = states.find<db::DbState>();
  platform::WindowHost* windows = services.windows;
  auto emit = [windows](const std::string& event, const std::string& payload) {
    if (windows != nullptr) windows->emit_all(event, payload);
  };
  try {
    return std::make_shared<sync::SyncThreads>(engine, db_state, emit);
  } catch (const std::system_error& e) {
    norvo_panic(__FILE__, __LINE__, std::string("thread de sincronização: ") + e.what());
  }
}

// ReminderScheduler 9th and the reminder notifications' action. The page
// may hand its plan over before the thread runs: the thread takes it as it
// finds it, a reminder already due included.
void manage_reminders(ManagedStates& states, const PlatformServices& services) {
  auto scheduler = std::make_shared<ReminderScheduler>();
  states.manage(scheduler);
  if (services.notifier != nullptr) {
    services.notifier->register_action_type(
        std::string(kReminderActionType), {{std::string(kSnoozeAction), std::string(kSnoozeTitle)}});
    platform::WindowHost* windows = services.windows;
    services.notifier->set_response_handler([scheduler, windows](const platform::NotificationResponse& response) {
      if (response.action_type != kReminderActionType) return;
      handle_reminder_action(response, *scheduler, windows, system_clock());
    });
  }
}

// The thread "norvo-avisos" that delivers the plan.
std::shared_ptr<ReminderWorker> start_reminders(ManagedStates& states, const PlatformServices& services) {
  auto scheduler = states.require<ReminderScheduler>();
  auto worker = std::make_shared<ReminderWorker>();
  worker->scheduler = scheduler;
  std::shared_ptr<db::DbState> db_state = states.find<db::DbState>();
  platform::Notifier* notifier = services.notifier;
  try {
    worker->thread = std::thread([worker = worker.get(), scheduler, db_state, notifier] {
      pthread_setname_np(pthread_self(), "norvo-avisos");
      calendar::run_reminder_loop(*scheduler, db_state.get(), notifier, system_clock(), worker->stop);
    });
  } catch (const std::system_error& e) {
    norvo_panic(__FILE__, __LINE__, std::string("thread dos avisos: ") + e.what());
  }
  return worker;
}

// The agents server reaches the page through the windows and finds the
// database and the sync engine among the states.
void start_agents_if_enabled(const std::shared_ptr<ManagedStates>& states, const PlatformServices& services) {
  auto server = states->require<AgentServer>();
  server->states = states;
  platform::WindowHost* windows = services.windows;
  if (windows != nullptr) {
    server->emit = [windows](const std::string& event, const std::string& payload) { windows->emit_all(event, payload); };
  }
  if (auto db_state = states->find<db::DbState>()) agents::start_agents_if_enabled(*server, *db_state);
}

// Items trashed more than 30 days ago go for good. Before the first sign-in
// there is nobody whose trash it is; any other failure waits for the next
// start.
void purge_expired_trash_at_start(db::DbState& state) {
  try {
    state.with_conn([](sqlite3* conn) { db::purge_expired_trash(conn); });
  } catch (const CommandError& e) {
    if (e.code == CommandErrorCode::NoActiveSession) return;
    write_log(LogLevel::Aviso, "[LIXEIRA] Limpeza da lixeira não concluída: " + e.message);
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[LIXEIRA] Limpeza da lixeira não concluída: ") + e.what());
  }
}

// What backups left behind. Backups are made holding the database's lock,
// and by now the page's commands may be making one: the cleaning takes the
// lock too, so it never sees a backup halfway.
void clean_backups_folder(db::DbState& state) {
  const std::filesystem::path& backups_dir = state.backups_dir();
  try {
    state.with_conn([&](sqlite3*) {
      try {
        const std::size_t n = db::remove_orphan_backup_sidecars(backups_dir);
        if (n > 0) {
          write_log(LogLevel::Info, "[Norvo Storage] " + std::to_string(n) +
                                        " arquivo(s) auxiliar(es) de backup removido(s).");
        }
      } catch (const DbError& e) {
        write_log(LogLevel::Aviso,
                  "[Norvo Storage] Aviso: limpeza da pasta de backups não concluída: " + e.display());
      }
      // A backup killed halfway (the program ended mid-migration, say) leaves
      // its temporary copy behind; nothing else would ever remove it.
      try {
        const std::size_t n = db::remove_stale_backup_temporaries(backups_dir);
        if (n > 0) {
          write_log(LogLevel::Info, "[Norvo Storage] " + std::to_string(n) +
                                        " arquivo(s) temporário(s) de backup abandonado(s) removido(s).");
        }
      } catch (const DbError& e) {
        write_log(LogLevel::Aviso,
                  "[Norvo Storage] Aviso: limpeza da pasta de backups não concluída: " + e.display());
      }
    });
  } catch (const DbError&) {
    // The database is already closed: the next start cleans.
  }
}

void open_log() {
  std::filesystem::path dir;
  try {
    dir = resolve_app_data_dir();
  } catch (const DbError& e) {
    std::cerr << "[Norvo Log] Diretório de dados indisponível para o log: " << e.display() << '\n';
    return;
  }
  if (auto ec = ensure_data_dir(dir)) {
    std::cerr << "[Norvo Log] Não foi possível abrir o log em arquivo: " << ec.message() << '\n';
    return;
  }
  open_log_in_data_dir(dir);
}

}  // namespace

// A program that cannot reach its data must not look as if it worked: the
// window goes and the user reads why, and where the backups are.
void App::tell_store_failure(const DbError& error, const std::filesystem::path& data_dir) {
  if (services_.windows != nullptr) {
    if (auto* main = services_.windows->find_window("main")) main->hide();
  }
  if (services_.alerts == nullptr) return;
  const StartupFailureMessage m = store_failure_message(error, data_dir);
  services_.alerts->show_error(m.title, m.details);
}

// The store as opening it left it: the connection, or why there is none
// (the connection then closed).
struct OpenedStore {
  std::filesystem::path data_dir, db_path, backups_dir;
  db::Connection conn;
  std::optional<DbError> error;
};

namespace {

OpenedStore open_and_migrate_store() {
  OpenedStore s;
  try {
    s.data_dir = resolve_app_data_dir();
    s.db_path = s.data_dir / "norvo.db";
    s.backups_dir = s.data_dir / "backups";
    if (auto ec = ensure_data_dir(s.data_dir)) throw DbError(DbError::DirectoryCreation{s.data_dir, ec});
    s.conn = db::open_database(s.db_path);
    startup_trace("setup: database opened");
    db::run_migrations(s.conn.get(), s.backups_dir);
    startup_trace("setup: migrations");
  } catch (const DbError& e) {
    if (s.conn) db::close_connection(s.conn);
    s.conn.reset();
    s.error = e;
  }
  return s;
}

}  // namespace

struct App::StoreOpening {
  std::future<OpenedStore> result;
};

// The log's first lines, before anything the store's opening writes.
void App::start_log() {
  if (log_opened_) return;
  log_opened_ = true;
  open_log();
  startup_trace("setup: log");
  write_log(LogLevel::Info, "[Norvo] Iniciado, versão " + config_.version + ".");
  try {
    if (data_folder().isolated_profile) {
      write_log(LogLevel::Info, "[Norvo Storage] Perfil de dados isolado de desenvolvimento ativo.");
    }
  } catch (const CommandError&) {
  }
}

void App::open_store_in_background() {
  if (store_opening_) return;
  install_panic_hook();
  start_log();
  auto opening = std::make_unique<StoreOpening>();
  try {
    // Setup waits for it; a failure comes back in the result and is told there.
    opening->result = std::async(std::launch::async, open_and_migrate_store);
  } catch (const std::system_error& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Storage] Banco local aberto sem thread própria: ") + e.what());
    return;
  }
  store_opening_ = std::move(opening);
}

std::optional<std::string> App::setup() {
  install_panic_hook();
  start_log();

  OpenedStore store;
  if (store_opening_) {
    std::future<OpenedStore> result = std::move(store_opening_->result);
    store_opening_.reset();
    store = result.get();
  } else {
    store = open_and_migrate_store();
  }
  if (store.error) {
    const DbError& e = *store.error;
    write_log(LogLevel::Erro, "[Norvo Storage] Falha ao inicializar o banco local: " + e.display());
    tell_store_failure(e, store.data_dir);
    return e.display();
  }
  // A restore killed halfway leaves its copy, a second name of the database
  // itself, or the previous database not yet under its dated name.
  settle_interrupted_restore(store.conn.get(), store.db_path);
  startup_trace("setup: restore leftovers");
  states_->manage(std::make_shared<db::DbState>(store.db_path, store.backups_dir, std::move(store.conn)));

  states_->manage(std::make_shared<PendingRestore>());
  auto pending_update = std::make_shared<PendingUpdate>();
  pending_update->emit = [this](const std::string& event, const std::string& payload) {
    if (services_.windows != nullptr) services_.windows->emit_all(event, payload);
  };
  pending_update->show_download_item = [](bool with_download) {
    if (platform::TrayIcon* tray = find_main_tray()) {
      std::string error;
      if (!tray->set_menu(build_tray_menu(with_download), error))
        write_log(LogLevel::Aviso, "[Norvo Bandeja] Menu não atualizado: " + error);
    }
  };
  pending_update->exit_steps = [this] { handle_exit(); };
  states_->manage(pending_update);
  states_->manage(std::make_shared<LastExport>());
  states_->manage(std::make_shared<DiagnosticDraft>());
  states_->manage(std::make_shared<AgentServer>());

  // A development run's server variables are judged (and logged) once.
  server_address();
  startup_trace("setup: states");
  start_account_client(*states_, services_);
  startup_trace("setup: account client");
  manage_sync_engine(*states_);
  manage_reminders(*states_, services_);
  startup_trace("setup: sync engine, reminder plan");

  states_->manage(std::make_shared<MinimizeToTray>());
  auto close_state = std::make_shared<CloseState>();
  states_->manage(close_state);

  if (services_.windows != nullptr) {
    if (auto* main = services_.windows->find_window("main")) {
      main->set_title(main_window_title(config_.version));
    }
  }
  std::lock_guard lock(phase_mu_);
  set_up_ = true;
  return std::nullopt;
}

// Nothing here is needed to show the first screen: it waits for the page's
// first answer. The order is setup's old one. Holding the phase lock makes
// an exit asked meanwhile (from another thread) wait for every thread
// started here, so it can stop them.
void App::start_after_first_answer() {
  std::lock_guard lock(phase_mu_);
  if (!set_up_ || deferred_started_ || exiting_) return;
  deferred_started_ = true;
  startup_trace("after the first answer");
  if (auto db_state = states_->find<db::DbState>()) {
    clean_backups_folder(*db_state);
    purge_expired_trash_at_start(*db_state);
  }
  startup_trace("after: backups folder cleaned, trash purged");
  start_error_reports(*states_);
  sync_threads_ = start_sync(*states_, services_);
  reminder_worker_ = start_reminders(*states_, services_);
  startup_trace("after: error reports, sync, reminders");
  if (services_.autostart != nullptr) refresh_autostart_path(*services_.autostart);
  start_agents_if_enabled(states_, services_);
  startup_trace("after: autostart, agents");
  start_tray(services_.tray, services_.windows, *states_);
  startup_trace("after: tray");
}

void App::handle_exit() {
  std::lock_guard lock(phase_mu_);
  exiting_ = true;
  if (reminder_worker_) reminder_worker_->stop_and_join();
  if (sync_threads_) sync_threads_->stop();
  if (auto server = states_->find<AgentServer>()) agents::stop_agent_server(*server);
  if (auto db_state = states_->find<db::DbState>()) {
    if (auto err = db::checkpoint_and_close(*db_state)) {
      write_log(LogLevel::Erro,
                "[Norvo Storage] Erro ao encerrar banco de dados local: " + err->display());
    }
  }
}

void App::show_main_window() { norvo::show_main_window(services_.windows); }

void App::focus_on_second_instance(const std::vector<std::string>&, const std::string&) {
  show_main_window();
}

void App::quit_app() { norvo::quit_app(services_.windows, *states_->require<CloseState>()); }

void App::main_window_destroyed() {
  if (services_.windows != nullptr) services_.windows->exit(0);
}

void DispatcherSink::dispatch(std::string name, std::string args_json, webview::InvokeReply reply,
                              const std::string& window_label) {
  if (startup_trace_on()) {
    startup_trace("command " + name);
    reply = [reply = std::move(reply), name](webview::InvokeResult r) {
      reply(std::move(r));
      startup_trace("answered " + name);
    };
  }
  dispatcher_.dispatch(
      name, std::move(args_json),
      [reply = std::move(reply)](Answer a) { reply({a.ok, std::move(a.json)}); }, window_label);
}

}  // namespace norvo
