// norvo-server: the stand-in for the maker's server.
//
//   norvo-server --data DIR [--port N] [--access-token-seconds N] [--quota-bytes N] [--test-faults]
//   norvo-server --data DIR WORD [ARGS...]   (admin words, server running or not)
//
// Serves TLS on 127.0.0.1 only, with a CA made at each start whose
// certificate alone is written (DIR/ca.pem). Once ready it prints one JSON
// line {base, porta, pid, ca, correio} and writes the same to
// DIR/servidor.json. A second server on a folder in use exits 1 and writes
// nothing there.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "server/account/accounts.h"
#include "server/account/deletion.h"
#include "server/account/organizations.h"
#include "server/account/google_sign_in.h"
#include "server/account/outbox.h"
#include "server/core/http_server.h"
#include "server/maintenance/error_reports.h"
#include "server/moderation/moderation.h"
#include "server/sharing/approvals.h"
#include "server/sharing/organizations_redeem.h"
#include "server/sharing/calendar_shares.h"
#include "server/store/database.h"
#include "server/sync/account_data_routes.h"
#include "server/sync/deletion_part.h"
#include "server/sync/sync_routes.h"
#include "server/sharing/sharing_routes.h"

namespace fs = std::filesystem;
using namespace norvo::server;

namespace {

constexpr const char* kUsage =
    "uso: norvo-server --data PASTA [--port N] [--access-token-seconds N] [--quota-bytes N] [--test-faults]\n"
    "     norvo-server --data PASTA PALAVRA [ARGUMENTOS...]\n";

struct Options {
  fs::path data;
  int port = 0;
  std::int64_t access_token_seconds = 900;
  bool test_faults = false;
  std::int64_t quota_bytes = 1LL << 30;
  std::vector<std::string> word;  // an admin word and its arguments
};

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (!o.word.empty()) {
      o.word.emplace_back(a);
    } else if (a == "--data") {
      auto v = next();
      if (!v || v->empty()) return std::nullopt;
      o.data = fs::path(std::string(*v));
    } else if (a == "--port") {
      auto v = next();
      auto n = v ? number(*v) : std::nullopt;
      if (!n || *n < 0 || *n > 65535) return std::nullopt;
      o.port = static_cast<int>(*n);
    } else if (a == "--access-token-seconds") {
      auto v = next();
      auto n = v ? number(*v) : std::nullopt;
      if (!n || *n < 1) return std::nullopt;
      o.access_token_seconds = *n;
    } else if (a == "--quota-bytes") {
      auto v = next();
      auto n = v ? number(*v) : std::nullopt;
      if (!n || *n < 0) return std::nullopt;
      o.quota_bytes = *n;
    } else if (a == "--test-faults") {
      o.test_faults = true;
    } else if (a.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      o.word.emplace_back(a);
    }
  }
  if (o.data.empty()) return std::nullopt;
  return o;
}

// What an admin word does to the database; its answer is printed on the
// last line. A refusal throws with the reason in Portuguese.
using AdminWord = std::function<std::string(Database&, const std::vector<std::string>& args)>;

const std::vector<std::pair<std::string, AdminWord>>& admin_words() {
  // Sync data a restore puts back; accounts, devices, sessions, codes and
  // mails stay as they are, and the change counters keep counting.
  static const char* const kRestored[] = {"sync_account_keys", "sync_spaces",    "sync_members",
                                          "sync_deliveries",   "sync_entities",  "sync_mutations",
                                          "sync_assets",       "sync_account_data"};
  // Rows of these belong to an account, and only accounts that still exist
  // get theirs back.
  static const std::set<std::string> kOfAccounts = {"sync_account_keys", "sync_account_data"};
  static const std::vector<std::pair<std::string, AdminWord>> words = {
      {"equipe", staff_word},
      {"organizacao", organization_word},
      {"backup",
       [](Database& db, const std::vector<std::string>& args) {
         if (args.size() != 1) throw std::runtime_error("Uso: backup ARQUIVO");
         db.prepare("VACUUM INTO ?1").bind(1, args[0]).run();
         return std::string("Cópia gravada.");
       }},
      {"restore",
       [](Database& db, const std::vector<std::string>& args) {
         if (args.size() != 1 || !fs::is_regular_file(args[0])) throw std::runtime_error("Uso: restore ARQUIVO");
         db.prepare("ATTACH DATABASE ?1 AS copia").bind(1, args[0]).run();
         db.transaction([&] {
           for (const char* table : kRestored) {
             const std::string t(table);
             db.exec(("DELETE FROM main." + t).c_str());
             db.exec(("INSERT INTO main." + t + " SELECT * FROM copia." + t +
                      (kOfAccounts.count(t) ? " WHERE account_id IN (SELECT id FROM main.accounts)" : ""))
                         .c_str());
           }
           // A new epoch tells every computer that the server went back.
           db.exec("DELETE FROM sync_epoch");
           return 0;
         });
         db.exec("DETACH DATABASE copia");
         return std::string("Cópia restaurada.");
       }},
  };
  return words;
}

int run_admin_word(const Options& o) {
  for (const auto& [name, word] : admin_words()) {
    if (name != o.word.front()) continue;
    try {
      Database db(o.data / "servidor.db");
      std::vector<std::string> args(o.word.begin() + 1, o.word.end());
      std::cout << word(db, args) << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
  }
  std::cout << "Palavra desconhecida: " << o.word.front() << "\n";
  return 1;
}

bool write_file(const fs::path& path, const std::string& text, mode_t mode) {
  const auto tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  ::umask(077);
  if (sodium_init() < 0) {
    std::cerr << "norvo-server: libsodium indisponível\n";
    return 1;
  }
  std::error_code ec;
  fs::create_directories(options->data, ec);
  options->data = fs::absolute(options->data, ec).lexically_normal();
  if (!fs::is_directory(options->data)) {
    std::cerr << "norvo-server: a pasta " << options->data << " não pôde ser criada\n";
    return 1;
  }
  if (!options->word.empty()) return run_admin_word(*options);

  // One server per folder: the lock is taken before anything is written.
  const auto lock_path = options->data / "servidor.trava";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "norvo-server: já há um servidor usando a pasta " << options->data << "\n";
    return 1;
  }
  ::chmod(options->data.c_str(), 0700);

  // Signals end the server through one waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    Database db(options->data / "servidor.db");
    ServerClock clock;
    const auto mail_file = options->data / "correio.jsonl";
    Outbox outbox(mail_file, clock);
    Router router;
    AccountContext accounts{db, clock, outbox, options->access_token_seconds, load_code_key(options->data)};
    add_account_routes(router, accounts);
    add_google_route(router, accounts, read_google_setting(options->data));
    SyncContext sync{db, clock};
    add_sync_routes(router, sync);
    sync.quota_bytes = options->quota_bytes;
    add_account_data_routes(router, sync);
    SharingContext sharing{db, clock, outbox};
    add_sharing_routes(router, sharing);
    add_error_report_routes(router, accounts);
    add_update_feed_routes(router, options->data / "atualizacao");
    // Each later area adds its part of the deletion here.
    add_deletion_routes(router, accounts, {sync_deletion_part(), sharing_deletion_part()});
    add_organization_routes(router, accounts);
    add_feedback_routes(router, accounts);
    add_notice_routes(router, accounts);
    add_moderation_routes(router, accounts);
    add_approval_routes(router, accounts);
    add_organization_membership_routes(router, accounts);
    add_calendar_share_routes(router, accounts);

    HttpServer server(router, clock, options->test_faults);
    const int port = server.bind(options->port);
    if (port <= 0) {
      std::cerr << "norvo-server: a porta " << options->port << " não está livre\n";
      return 1;
    }
    const auto ca_file = options->data / "ca.pem";
    if (!write_file(ca_file, server.ca_pem(), 0644)) {
      std::cerr << "norvo-server: não foi possível escrever " << ca_file << "\n";
      return 1;
    }
    norvo::json::Ordered ready = norvo::json::Ordered::object();
    ready["base"] = "https://127.0.0.1:" + std::to_string(port) + "/v1";
    ready["porta"] = port;
    ready["pid"] = static_cast<std::int64_t>(::getpid());
    ready["ca"] = ca_file.string();
    ready["correio"] = mail_file.string();
    const auto ready_text = norvo::json::write(ready);
    const auto info_file = options->data / "servidor.json";
    if (!write_file(info_file, ready_text + "\n", 0600)) {
      std::cerr << "norvo-server: não foi possível escrever " << info_file << "\n";
      return 1;
    }

    std::atomic<bool> served{false};
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      // A stop before listening has begun would be lost: wait for it.
      while (!served && !server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server.stop();
    });
    std::thread serving([&] {
      server.listen();
      served = true;
    });
    while (!server.running() && !served) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::cout << ready_text << "\n" << std::flush;
    serving.join();
    // A stop that came from elsewhere than a signal still ends the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    fs::remove(info_file, ec);
  } catch (const std::exception& e) {
    std::cerr << "norvo-server: " << e.what() << "\n";
    return 1;
  }
  // The database is closed by now; the folder is free for the next server
  // even before this process has quite gone. Mails still waiting to be
  // printed are dropped with it: the outbox file holds every one.
  ::flock(lock_fd, LOCK_UN);
  ::close(lock_fd);
  return 0;
}
