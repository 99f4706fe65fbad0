// Feeds command names and argument texts to the real dispatcher over a real
// migrated database. Whatever comes in, every call must be answered exactly
// once, and the answer must be JSON text.
//
// Input: the first byte picks the name. Below the table's size it is that
// row's name; otherwise the name is the bytes up to the first newline. The
// rest is the argument text.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "core/pool.h"
#include "dispatch/command_table.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#if __has_include("store/mod.h")
#include "store/mod.h"
#define NORVO_FUZZ_HAS_DB 1
#endif

namespace {

namespace fs = std::filesystem;

// Commands that would leave the machine (network, browser, file manager,
// dialogs, the window) are not called; everything else is.
bool reaches_outside(const norvo::CommandInfo& c) {
  static constexpr std::string_view kOutside[] = {
      "calendar_subscription_fetch", "calendar_subscribe", "holidays_refresh",
      "holidays_search_cities", "error_report_set"};
  if (c.subsystem == 1 || c.subsystem >= 8) return true;
  if (c.area == norvo::FailureArea::Own || c.area == norvo::FailureArea::Google) return true;
  for (auto n : kOutside) {
    if (c.name == n) return true;
  }
  return c.kind == norvo::CommandKind::Sync;
}

// A stand-in for table rows no area has registered yet, so argument
// decoding and state lookup are exercised for every name.
norvo::Body generic_prepare(const norvo::Call& c) {
  auto id = c.arg<std::optional<std::string>>("workspaceId");
  auto limit = c.arg<std::optional<std::int64_t>>("limit");
  auto ids = c.arg<std::optional<std::vector<std::string>>>("ids");
  auto flag = c.arg<std::optional<bool>>("enabled");
  auto payload = c.arg<std::optional<norvo::json::Value>>("payload");
#ifdef NORVO_FUZZ_HAS_DB
  auto db = c.state<norvo::db::DbState>("db");
  return [db, id, limit] {
    db->with_conn([](sqlite3*) {});
    norvo::json::Ordered out;
    out["workspaceId"] = id ? norvo::json::Ordered(*id) : norvo::json::Ordered();
    out["limit"] = limit ? norvo::json::Ordered(*limit) : norvo::json::Ordered();
    return norvo::json::write(out);
  };
#else
  return [] { return std::string("null"); };
#endif
}

struct World {
  fs::path dir;
  std::shared_ptr<norvo::ManagedStates> states = std::make_shared<norvo::ManagedStates>();
  std::unique_ptr<norvo::WorkerPool> pool;
  norvo::InterfaceQueue queue;
  std::unique_ptr<norvo::Dispatcher> dispatcher;
};

World* world = nullptr;

void call(std::string_view name, std::string args) {
  int answers = 0;
  std::optional<norvo::Answer> answer;
  world->dispatcher->dispatch(name, std::move(args), [&](norvo::Answer a) {
    ++answers;
    answer = std::move(a);
  });
  while (!answer) world->queue.run_one(std::chrono::milliseconds(50));
  world->queue.run_pending();  // a second reply would land here
  if (answers != 1) {
    std::fprintf(stderr, "call of %.*s answered %d times\n", int(name.size()), name.data(), answers);
    abort();
  }
  try {
    norvo::json::parse(answer->json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "answer of %.*s is not JSON: %s\n", int(name.size()), name.data(),
                 answer->json.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  std::string tmpl = (fs::temp_directory_path() / "norvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  world->dir = tmpl;
  std::atexit([] {
    norvo::close_log_file();
    std::error_code ec;
    fs::remove_all(world->dir, ec);
  });
  norvo::open_log_in_data_dir(world->dir);
#ifdef NORVO_FUZZ_HAS_DB
  auto conn = norvo::db::open_database(world->dir / "norvo.db");
  norvo::db::run_migrations(conn.get(), world->dir / "backups");
  world->states->manage(std::make_shared<norvo::db::DbState>(world->dir / "norvo.db",
                                                             world->dir / "backups", std::move(conn)));
#endif
  norvo::CommandRegistry registry;
  norvo::register_all_commands(registry, norvo::CommandEnv{});
  for (const auto& c : norvo::command_table()) {
    if (registry.find(c) || c.kind != norvo::CommandKind::Async) continue;
    registry.async(c.name, generic_prepare);
  }
  world->pool = std::make_unique<norvo::WorkerPool>(4);
  world->dispatcher = std::make_unique<norvo::Dispatcher>(std::move(registry), world->states,
                                                          *world->pool, world->queue.poster());
  call("db_bootstrap_local", "{}");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto table = norvo::command_table();
  std::string name;
  std::string_view rest;
  auto pick = static_cast<std::uint8_t>(input[0]);
  if (pick < table.size()) {
    if (reaches_outside(table[pick])) return 0;
    name = std::string(table[pick].name);
    rest = input.substr(1);
  } else {
    auto nl = input.find('\n', 1);
    name = std::string(input.substr(1, nl == std::string_view::npos ? std::string_view::npos : nl - 1));
    rest = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    if (const auto* c = norvo::find_command(name); c != nullptr && reaches_outside(*c)) return 0;
  }
  call(name, std::string(rest));
  return 0;
}
