// norvo-invoke: runs commands through the real dispatcher without a window.
//
//   norvo-invoke [--data DIR] NAME [ARGS] [NAME [ARGS]]...
//
// ARGS is the JSON text of the arguments object ("{}" when left out before
// the next name or at the end), or @FILE to read that text from a file (for
// arguments longer than a command line takes). Without --data a new temporary data folder
// is used and removed at the end. Each answer is printed on standard output
// as JSON, one per line; the first failure is printed on standard error (the
// CommandErrorDto or the plain-text refusal) and ends the run with status 1.
// Usage errors and a data folder that cannot be opened end it with status 2.
//
// A run stays inside its data folder: the home and XDG folders point into
// it, and what would reach the desktop (folders and addresses opened,
// notifications, save dialogs) is written to its log instead
// (tools/rooted_desktop.h). Without a keyring there, the account's session
// and key are kept in "sessao-conta.json" of the data folder (0600); the
// server is the build's, or the norvo-server named by NORVO_SERVER_URL and
// NORVO_SERVER_CA.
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
#include "app/managed_states.h"
#include "calendar/reminders.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/server_address.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "platform/credential_vault.h"
#include "platform/shell_services.h"
#include "store/sync_engine.h"
#include "tools/rooted_desktop.h"
#if __has_include("store/mod.h")
#include "store/mod.h"
#define NORVO_INVOKE_HAS_DB 1
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "uso: norvo-invoke [--data PASTA] COMANDO [ARGUMENTOS_JSON | @ARQUIVO] [COMANDO [ARGUMENTOS_JSON | @ARQUIVO]]...\n";

struct Options {
  std::optional<fs::path> data;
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
  if (o.calls.empty()) return std::nullopt;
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
  states->manage(std::make_shared<norvo::LastExport>());
  auto client = norvo::account::make_account_client();
  states->manage(client);
  auto engine = std::make_shared<norvo::SyncEngine>();
  engine->account = client;
  engine->key_vault = std::make_shared<norvo::platform::CredentialVault>(
      norvo::platform::open_credential_vault(client->vault().target() + "/chave"));
  states->manage(engine);
  states->manage(std::make_shared<norvo::ReminderScheduler>());

  norvo::CommandRegistry registry;
  norvo::register_all_commands(registry, norvo::CommandEnv{});
  norvo::WorkerPool database_pool(norvo::WorkerPool::kDatabaseThreads, norvo::WorkerPool::kDatabasePrefix);
  norvo::WorkerPool outside_pool(norvo::WorkerPool::default_size(), norvo::WorkerPool::kOutsidePrefix);
  norvo::InterfaceQueue queue;
  norvo::Dispatcher dispatcher(std::move(registry), states, database_pool, outside_pool, queue.poster());

  for (auto& [name, args] : options->calls) {
    std::optional<norvo::Answer> answer;
    dispatcher.dispatch(name, std::move(args), [&](norvo::Answer a) { answer = std::move(a); });
    // This thread is the interface thread here: it serves posted replies
    // until this call's answer arrives.
    while (!answer) queue.run_one(std::chrono::milliseconds(100));
    desktop.log_requests();
    if (!answer->ok) {
      std::cerr << answer->json << "\n";
      return 1;
    }
    std::cout << answer->json << "\n" << std::flush;
  }
  return 0;
}
