// norvo-invoke: runs commands through the real dispatcher without a window.
//
//   norvo-invoke [--data DIR] NAME [ARGS] [NAME [ARGS]]...
//   norvo-invoke [--data DIR] --stdin [NAME [ARGS]]...
//
// ARGS is the JSON text of the arguments object ("{}" when left out before
// the next name or at the end), or @FILE to read that text from a file (for
// arguments longer than a command line takes). Without --data a new temporary data folder
// is used and removed at the end. Each answer is printed on standard output
// as JSON, one per line; the first failure is printed on standard error (the
// CommandErrorDto or the plain-text refusal) and ends the run with status 1.
// Usage errors and a data folder that cannot be opened end it with status 2.
//
// With --stdin, after the calls of the command line each line of standard
// input is one more call, "NAME" or "NAME ARGS"; a failure is printed and
// the run goes on. The run (and an agents server it started, or that the
// stored switch started) lasts until standard input ends; the status is 1
// when any call failed. Events meant for the page are written to the log as
// "[norvo-invoke] evento NAME PAYLOAD".
//
// A run stays inside its data folder: the home and XDG folders point into
// it, and what would reach the desktop (folders and addresses opened,
// notifications, save, open and folder dialogs) is written to its log instead
// (tools/rooted_desktop.h). Without a keyring there, the account's session
// and key are kept in "sessao-conta.json" of the data folder (0600); the
// server is the build's, or the norvo-server named by NORVO_SERVER_URL and
// NORVO_SERVER_CA.
//
// --sync-passes N runs N passes of the sync loop after the calls (and after
// standard input ends), each as after "sync_kick".
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "account/account_setup.h"
#include "account/pending_disconnect.h"
#include "agents/http_server.h"
#include "agents/status.h"
#include "app/managed_states.h"
#include "calendar/reminders.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/server_address.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "platform/credential_vault.h"
#include "platform/shell_services.h"
#include "sync/sync_engine.h"
#include "sync/sync_loop.h"
#include "tools/rooted_desktop.h"
#if __has_include("store/mod.h")
#include "store/mod.h"
#define NORVO_INVOKE_HAS_DB 1
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "uso: norvo-invoke [--data PASTA] [--stdin] COMANDO [ARGUMENTOS_JSON | @ARQUIVO] [COMANDO [ARGUMENTOS_JSON | "
    "@ARQUIVO]]...\n";

struct Options {
  std::optional<fs::path> data;
  bool from_stdin = false;
  int sync_passes = 0;
  std::vector<std::pair<std::string, std::string>> calls;
};

bool looks_like_arguments(std::string_view token) {
  auto first = token.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return true;
  char c = token[first];
  return c == '@' || c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') ||
         token.substr(first) == "null" || token.substr(first) == "true" ||
         token.substr(first) == "false";
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--data") {
      if (i + 1 >= argc) return std::nullopt;
      o.data = fs::path(argv[++i]);
    } else if (a.rfind("--data=", 0) == 0) {
      o.data = fs::path(std::string(a.substr(7)));
    } else if (a == "--stdin") {
      o.from_stdin = true;
    } else if (a == "--sync-passes") {
      if (i + 1 >= argc) return std::nullopt;
      const std::string n = argv[++i];
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      o.sync_passes = std::stoi(n);
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      break;
    }
  }
  while (i < argc) {
    std::string name = argv[i++];
    std::string args = "{}";
    if (i < argc && looks_like_arguments(argv[i])) args = argv[i++];
    o.calls.emplace_back(std::move(name), std::move(args));
  }
  if (o.calls.empty() && !o.from_stdin && o.sync_passes == 0) return std::nullopt;
  for (auto& [name, args] : o.calls) {
    if (args.empty() || args.front() != '@') continue;
    std::ifstream in(args.substr(1), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    args = text.str();
  }
  return o;
}

// Removes the temporary data folder this run made, whatever way it ends.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    if (path.empty()) return;
    norvo::close_log_file();
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }

  TempFolder temp;
  fs::path data_dir;
  if (options->data) {
    data_dir = *options->data;
  } else {
    std::string tmpl = (fs::temp_directory_path() / "norvo-invoke-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::cerr << "norvo-invoke: não foi possível criar uma pasta temporária\n";
      return 2;
    }
    data_dir = temp.path = tmpl;
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    std::cerr << "norvo-invoke: não foi possível criar " << data_dir << ": " << ec.message() << "\n";
    return 2;
  }
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  data_dir = fs::absolute(data_dir, ec).lexically_normal();
  norvo::tools::root_environment(data_dir);
  norvo::tools::RootedDesktop desktop(data_dir);
  norvo::install_platform_services(desktop.services());
  // The log goes to its file so standard error carries only the failure.
  norvo::open_log_in_data_dir(data_dir);
  // NORVO_SERVER_URL and NORVO_SERVER_CA reach the account client as in the
  // program.
  norvo::server_address();

  auto states = std::make_shared<norvo::ManagedStates>();
#ifdef NORVO_INVOKE_HAS_DB
  try {
    const fs::path db_path = data_dir / "norvo.db";
    const fs::path backups = data_dir / "backups";
    auto conn = norvo::db::open_database(db_path);
    norvo::db::run_migrations(conn.get(), backups);
    states->manage(std::make_shared<norvo::db::DbState>(db_path, backups, std::move(conn)));
  } catch (const std::exception& e) {
    std::cerr << "norvo-invoke: banco local indisponível: " << e.what() << "\n";
    return 2;
  }
#endif

  // The window-free states the synchronous commands use.
  states->manage(std::make_shared<norvo::PendingRestore>());
  states->manage(std::make_shared<norvo::LastExport>());
  states->manage(std::make_shared<norvo::DiagnosticDraft>());
  auto client = norvo::account::make_account_client();
  states->manage(client);
  auto engine = std::make_shared<norvo::SyncEngine>(
      client, std::make_shared<norvo::platform::CredentialVault>(
                  norvo::platform::open_credential_vault(client->vault().target() + "/chave")));
  states->manage(engine);
  states->manage(std::make_shared<norvo::ReminderScheduler>());
  auto agent_server = std::make_shared<norvo::AgentServer>();
  auto pending_update = std::make_shared<norvo::PendingUpdate>();
  pending_update->emit = [](const std::string& event, const std::string& payload) {
    norvo::write_log(norvo::LogLevel::Info, "[norvo-invoke] evento " + event + " " + payload);
  };
  pending_update->exit_steps = [weak = std::weak_ptr<norvo::ManagedStates>(states), agent_server] {
    norvo::agents::stop_agent_server(*agent_server);
#ifdef NORVO_INVOKE_HAS_DB
    if (auto states = weak.lock())
      if (auto db = states->find<norvo::db::DbState>()) norvo::db::checkpoint_and_close(*db);
#endif
  };
  states->manage(pending_update);
  agent_server->states = states;
  agent_server->emit = [](const std::string& event, const std::string& payload) {
    norvo::write_log(norvo::LogLevel::Info, "[norvo-invoke] evento " + event + " " + payload);
  };
  states->manage(agent_server);
  // Whatever way the run ends, no agentes.json is left behind.
  struct StopAgents {
    std::shared_ptr<norvo::AgentServer> server;
    ~StopAgents() { norvo::agents::stop_agent_server(*server); }
  } stop_agents{agent_server};
#ifdef NORVO_INVOKE_HAS_DB
  if (options->from_stdin) {
    if (auto db = states->find<norvo::db::DbState>()) norvo::agents::start_agents_if_enabled(*agent_server, *db);
  }
#endif

  // A disconnect order an earlier run heard and did not carry out.
  {
#ifdef NORVO_INVOKE_HAS_DB
    auto db = states->find<norvo::db::DbState>();
#else
    std::shared_ptr<norvo::db::DbState> db;
#endif
    norvo::account::handle_pending_disconnect(*engine, db.get(), agent_server->emit);
  }

  norvo::CommandRegistry registry;
  norvo::register_all_commands(registry, norvo::CommandEnv{});
  norvo::WorkerPool database_pool(norvo::WorkerPool::kDatabaseThreads, norvo::WorkerPool::kDatabasePrefix);
  norvo::WorkerPool outside_pool(norvo::WorkerPool::default_size(), norvo::WorkerPool::kOutsidePrefix);
  norvo::InterfaceQueue queue;
  norvo::Dispatcher dispatcher(std::move(registry), states, database_pool, outside_pool, queue.poster());

  const auto run_call = [&](const std::string& name, std::string args) {
    std::optional<norvo::Answer> answer;
    dispatcher.dispatch(name, std::move(args), [&](norvo::Answer a) { answer = std::move(a); });
    // This thread is the interface thread here: it serves posted replies
    // until this call's answer arrives.
    while (!answer) queue.run_one(std::chrono::milliseconds(100));
    desktop.log_requests();
    if (!answer->ok) {
      std::cerr << answer->json << "\n" << std::flush;
      return false;
    }
    std::cout << answer->json << "\n" << std::flush;
    return true;
  };
  bool all_ok = true;
  for (auto& [name, args] : options->calls) {
    if (run_call(name, std::move(args))) continue;
    if (!options->from_stdin) return 1;
    all_ok = false;
  }
  if (options->from_stdin) {
    for (std::string line; std::getline(std::cin, line);) {
      const auto start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos) continue;
      const auto name_end = line.find_first_of(" \t\r", start);
      const std::string name = line.substr(start, name_end - start);
      std::string args = name_end == std::string::npos ? std::string() : line.substr(name_end + 1);
      if (args.find_first_not_of(" \t\r") == std::string::npos) args = "{}";
      all_ok = run_call(name, std::move(args)) && all_ok;
    }
  }
  if (options->sync_passes > 0) {
    norvo::sync::PassTimers timers;
#ifdef NORVO_INVOKE_HAS_DB
    auto db = states->find<norvo::db::DbState>();
#else
    std::shared_ptr<norvo::db::DbState> db;
#endif
    for (int i = 0; i < options->sync_passes; ++i) {
      engine->kick();
      norvo::sync::run_sync_pass(*engine, db.get(), agent_server->emit, timers);
    }
  }
  return all_ok ? 0 : 1;
}
