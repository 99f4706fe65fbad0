// Feeds command names and argument texts to the real dispatcher over a real
// migrated database. Whatever comes in, every call must be answered exactly
// once, and the answer must be JSON text.
//
// Input: up to kMaxCalls calls, separated by the byte 0x1e, made one after
// the other on the same world, so a call can use what an earlier one chose,
// planned or prepared (a restore after its choice, an export after its
// plan, a save after its prepared text). In each call the first byte picks
// the name. Below the table's size it is that row's name; otherwise the
// name is the bytes up to the first newline. The rest is the argument
// text, in which "$S0".."$S1" stand for the spaces,
// "$B0".."$B3" the notebooks, "$N0".."$N4" the notes, "$T0" the tag, "$A0"
// the image, "$V0" a version, "$C0" the calendar, "$E0" a weekly series
// with overrides and "$E1" an event of one day, "$P0" a poll with its
// options "$O0" and "$O1", "$I0" an import, "$U0" a link subscription,
// "$K0" an agents' key and "$X0".."$X2" sync notices of a world seeded at
// start (see seed_world), and "$R0" the token of the backup an earlier call
// chose, so inputs get past the identifier checks into the bodies. Each input starts on that world as seeded: the database is put
// back before its first call, and what a command of maintenance chose,
// prepared or saved is dropped.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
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
#if __has_include("app/managed_states.h")
#include "agents/agent_server.h"
#include "app/managed_states.h"
#include "maintenance/pending_restore.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "sync/sync_engine.h"
#define NORVO_FUZZ_HAS_DESKTOP 1
#endif
#if __has_include("imports/subscriptions.h")
#include "imports/subscriptions.h"
#define NORVO_FUZZ_HAS_IMPORTS 1
#endif

namespace {

namespace fs = std::filesystem;

// The commands of the later subsystems (account, sync, sharing, agents,
// maintenance) that do their work here, a file dialog at most: the dialogs
// are answered from the world's fixture (see World::dialogs).
bool local_with_a_dialog(std::string_view name) {
  static constexpr std::string_view kWithDialog[] = {
      "export_text_file", "create_user_backup", "choose_backup_to_restore", "export_all_notes",
      "export_my_data",   "save_diagnostic",    "save_feedback_with_images", "sync_save_recovery_file"};
  for (auto n : kWithDialog) {
    if (name == n) return true;
  }
  return false;
}

// Commands that would leave the machine or wait on someone (the network,
// the browser, the file manager, the windows) are not called; everything
// else is. Of subsystems 8 to 12 that is their local commands, those with
// a dialog included; enabling the agents server would leave a listener
// running from one input to the next.
bool reaches_outside(const norvo::CommandInfo& c) {
  static constexpr std::string_view kOutside[] = {"holidays_search_cities", "error_report_set",
                                                   "agents_set_enabled"};
  for (auto n : kOutside) {
    if (c.name == n) return true;
  }
  if (c.kind == norvo::CommandKind::Sync || c.subsystem == 1) return true;
  if (c.subsystem >= 8) return c.pool == norvo::CommandPool::Outside && !local_with_a_dialog(c.name);
  if (c.pool == norvo::CommandPool::Outside) return true;
  if (c.area == norvo::FailureArea::Own || c.area == norvo::FailureArea::Google) return true;
  return false;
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

// The random seam of the commands, put back to its seed before every input
// so an input always makes the same ids. The world is seeded from another
// seed, so those ids never meet the seeded ones.
class SeededRandom final : public norvo::Random {
 public:
  void fill(void* buf, std::size_t len) override {
    std::lock_guard lock(mu_);
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < len; ++i) {
      state_ += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
  }
  void reset() {
    std::lock_guard lock(mu_);
    state_ = 20261219;
  }

 private:
  std::mutex mu_;
  std::uint64_t state_ = 1;
};

struct World {
  fs::path dir;
  norvo::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1772359200000))};
  std::chrono::system_clock::time_point seeded_at;
  SeededRandom random;
  std::shared_ptr<norvo::ManagedStates> states = std::make_shared<norvo::ManagedStates>();
  std::unique_ptr<norvo::WorkerPool> pool;
  norvo::InterfaceQueue queue;
  std::unique_ptr<norvo::Dispatcher> dispatcher;
  std::map<std::string, std::string> names;  // "$N0" -> the note's id
#ifdef NORVO_FUZZ_HAS_DESKTOP
  // Save dialogs accept the name offered in "saida"; open dialogs pick the
  // first file of "entrada", where seeding left a backup.
  norvo::platform::RecordingFileDialogs dialogs;
  norvo::platform::FakeEnvironment env;
  norvo::platform::FakePaths paths;
  norvo::platform::FakeSecretStore secrets;
  std::shared_ptr<norvo::PendingRestore> pending_restore = std::make_shared<norvo::PendingRestore>();
  std::shared_ptr<norvo::LastExport> last_export = std::make_shared<norvo::LastExport>();
  std::shared_ptr<norvo::DiagnosticDraft> draft = std::make_shared<norvo::DiagnosticDraft>();
#endif
#ifdef NORVO_FUZZ_HAS_DB
  norvo::db::Connection pristine;  // the seeded world, in memory
#endif
};

World* world = nullptr;

std::optional<norvo::Answer> call(std::string_view name, std::string args) {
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
  return answer;
}

// A seeding call that must succeed; answers its value.
norvo::json::Value seed(std::string_view name, const std::string& args) {
  auto a = call(name, args);
  if (!a->ok) {
    std::fprintf(stderr, "seeding %.*s failed: %s\n", int(name.size()), name.data(), a->json.c_str());
    abort();
  }
  return norvo::json::parse(a->json);
}

std::string text_of(const norvo::json::Value& v, const char* key) { return v[key].get<std::string>(); }

// The calendar of the first space: a weekly series E0 with a moved and a
// cancelled week and a session record (the space's calendar goes to an
// organisation that keeps them), an event E1 of one day, a text poll P0, an
// import I0 of two events and a link subscription U0.
void seed_calendar_world(const std::string& in0) {
  auto& n = world->names;
  n["$C0"] = text_of(seed("db_get_workspace_calendar", in0 + R"("defaultTimezoneId":"America/Sao_Paulo"})"), "id");
  const std::string in_cal = in0 + R"("calendarId":")" + n["$C0"] + R"(",)";
  n["$E0"] = text_of(seed("db_create_event", in_cal + R"("fields":{"title":"Mesa","rrule":"FREQ=WEEKLY;COUNT=10",)"
                                                      R"("timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
                                                      R"("startLocal":"2026-03-05T19:00:00","endLocal":"2026-03-05T23:00:00",)"
                                                      R"("startUtc":"2026-03-05T22:00:00Z","endUtc":"2026-03-06T02:00:00Z"}}})"),
                     "id");
  n["$E1"] = text_of(seed("db_create_event", in_cal + R"("fields":{"title":"Feriado","timing":{"isAllDay":true,)"
                                                      R"("timezoneId":"America/Sao_Paulo","startDate":"2026-03-20",)"
                                                      R"("endDate":"2026-03-20"}}})"),
                     "id");
  const std::string in_event = in0 + R"("eventId":")" + n["$E0"] + R"(",)";
  seed("db_set_event_override", in_event + R"("payload":{"originalStart":"2026-03-12T19:00:00","overrideType":"MODIFIED",)"
                                           R"("title":"Mesa adiada","timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
                                           R"("startLocal":"2026-03-13T19:00:00","endLocal":"2026-03-13T23:00:00",)"
                                           R"("startUtc":"2026-03-13T22:00:00Z","endUtc":"2026-03-14T02:00:00Z"}}})");
  seed("db_set_event_override", in_event + R"("payload":{"originalStart":"2026-03-19T19:00:00","overrideType":"CANCELLED"}})");
  world->states->find<norvo::db::DbState>()->with_conn([&](sqlite3* conn) {
    norvo::db::exec(conn, "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, "
                          "updated_at, organization_features) VALUES ('fuzz-share', '" + n["$S0"] +
                              "', 'org', 'PENDING', 'x', 'x', '[\"registro-de-sessoes\"]')");
  });
  seed("db_set_session_record", in_event + R"("payload":{"originalStart":"2026-03-05T19:00:00","outcome":"HELD",)"
                                           R"("sessionDate":"2026-03-05","absences":[{"name":"Ana"}],"notes":"Boa"}})");
  const norvo::json::Value poll = seed(
      "db_create_poll", in0 + R"("payload":{"title":"Qual sistema?","kind":"TEXT","deadlineDate":"2026-03-25",)"
                                 R"("options":[{"label":"A"},{"label":"B"}]}})");
  n["$P0"] = text_of(poll, "id");
  n["$O0"] = text_of(poll["options"][0], "id");
  n["$O1"] = text_of(poll["options"][1], "id");
  const norvo::json::Value imported =
      seed("db_import_calendar_events",
           in_cal + R"("payload":{"sourceName":"mesa.ics","items":[)"
                    R"({"externalUid":"u1@mesa","fields":{"title":"Importado","timing":{"isAllDay":true,)"
                    R"("timezoneId":"America/Sao_Paulo","startDate":"2026-04-02","endDate":"2026-04-02"}}},)"
                    R"({"externalUid":"u2@mesa","fields":{"title":"Série importada","rrule":"FREQ=DAILY;COUNT=3",)"
                    R"("timing":{"isAllDay":true,"timezoneId":"America/Sao_Paulo","startDate":"2026-04-06",)"
                    R"("endDate":"2026-04-06"}},"overrides":[{"originalStart":"2026-04-07","overrideType":"CANCELLED"}]}]}})");
  n["$I0"] = text_of(imported, "importId");
#ifdef NORVO_FUZZ_HAS_IMPORTS
  world->states->find<norvo::db::DbState>()->with_conn([&](sqlite3* conn) {
    n["$U0"] = norvo::imports::create_subscription(conn, n["$S0"], n["$C0"], "Agenda do clube", std::nullopt,
                                                   world->clock)
                   .id;
  });
#endif
}

// Two spaces; in the first, notebooks "Campanha" (B0, notes N0 and N1) and
// "Bestiário" (B1, note N2), notebook B2 in the trash with note N3, note N4
// in the trash, the tag T0 and the image A0; N0 has blocks "blk_a",
// "blk_b" and a picture, tags, a property and a second version (V0 is the
// first). B3 is the second space's first notebook.
void seed_world() {
  auto& n = world->names;
  n["$S0"] = text_of(seed("db_bootstrap_local", "{}"), "workspaceId");
  n["$S1"] = text_of(seed("db_create_workspace", R"({"payload":{"name":"Mesa de Quinta"}})"), "id");
  const std::string in0 = R"({"workspaceId":")" + n["$S0"] + R"(",)";
  n["$B3"] = text_of(seed("db_list_notebooks", R"({"workspaceId":")" + n["$S1"] + R"("})")[0], "id");
  n["$B0"] = text_of(seed("db_create_notebook", in0 + R"("payload":{"name":"Campanha"}})"), "id");
  n["$B1"] = text_of(seed("db_create_notebook", in0 + R"("payload":{"name":"Bestiário"}})"), "id");
  n["$B2"] = text_of(seed("db_create_notebook", in0 + R"("payload":{"name":"Antigo"}})"), "id");
  auto note_in = [&](const std::string& book, const char* title) {
    return text_of(seed("db_create_note", in0 + R"("payload":{"title":")" + title + R"(","notebookId":")" + book +
                                              R"("}})"),
                   "id");
  };
  n["$N0"] = note_in(n["$B0"], "Mapa");
  n["$N1"] = note_in(n["$B0"], "Taverna");
  n["$N2"] = note_in(n["$B1"], "Dragão");
  n["$N3"] = note_in(n["$B2"], "Esquecida");
  n["$N4"] = note_in(n["$B1"], "Rascunho");
  n["$A0"] = text_of(seed("db_add_asset", in0 + R"("payload":{"dataBase64":"R0lGODlhLXBpeGVscw==","noteId":")" +
                                              n["$N0"] + R"("}})"),
                     "file");
  n["$T0"] = text_of(seed("db_create_workspace_tag", in0 + R"("payload":{"name":"Herói"}})"), "id");
  world->clock.advance(std::chrono::minutes(11));
  seed("db_save_note", in0 + R"("noteId":")" + n["$N0"] +
                           R"(","payload":{"expectedContentRevision":1,"blocks":[)"
                           R"({"id":"blk_a","type":"paragraph","content":"Norte"},)"
                           R"({"id":"blk_b","type":"heading","content":[{"type":"text","text":"Sul","marks":[{"type":"bold"}]},)"
                           R"({"type":"internal_link","targetNoteId":")" + n["$N1"] + R"(","targetNoteTitle":"Taverna"}]},)"
                           R"({"id":"blk_i","type":"image","properties":{"file":")" + n["$A0"] + R"("}}],)"
                           R"("tags":["Vilão","Herói"],"properties":[{"key":"nível","type":"number","value":"3"}]}})");
  n["$V0"] = text_of(seed("db_list_note_versions", in0 + R"("noteId":")" + n["$N0"] + R"("})").back(), "id");
  seed("db_trash_notebook", in0 + R"("notebookId":")" + n["$B2"] + R"("})");
  seed("db_trash_note", in0 + R"("noteId":")" + n["$N4"] + R"("})");
  seed_calendar_world(in0);
#ifdef NORVO_FUZZ_HAS_DESKTOP
  n["$K0"] = text_of(seed("agents_create_key", R"({"input":{"name":"Mestre","spaces":[")" + n["$S0"] +
                                                   R"("],"permissions":{"write":true,"delete":false,"admin":false}}})")["key"],
                     "id");
#endif
  // Notices of changes that met local ones, two of one note and one seen.
  world->states->find<norvo::db::DbState>()->with_conn([&](sqlite3* conn) {
    for (int i = 0; i < 3; ++i) {
      const std::string id = "5e1d0c2b-3a49-4f8e-9d7c-6b5a4f3e2d1" + std::to_string(i);
      n["$X" + std::to_string(i)] = id;
      norvo::db::exec(conn, "INSERT INTO sync_notices (id, workspace_id, entity_type, entity_id, kind, message, "
                            "created_at, seen_at) VALUES ('" + id + "', '" + n["$S0"] +
                                "', 'NOTE', '" + n[i < 2 ? "$N0" : "$N1"] + "', 'MERGED', 'Mudanças juntadas', "
                                "'2026-03-01T10:0" + std::to_string(i) + ":00.000Z', " + (i == 2 ? "'2026-03-01T11:00:00.000Z'" : "NULL") + ")");
    }
  });
}

// The token of the backup an earlier call of this input chose, as the page
// presents it to confirm the restore.
std::optional<std::string> chosen_backup_token() {
#ifdef NORVO_FUZZ_HAS_DESKTOP
  std::lock_guard lock(world->pending_restore->mu);
  if (world->pending_restore->choice) return world->pending_restore->choice->token;
#endif
  return std::nullopt;
}

// "$N0" and the like become the seeded ids, "$R0" the chosen backup's
// token; anything else stays.
std::string with_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "$R0") {
      if (auto token = chosen_backup_token()) {
        out += *token;
        i += 2;
        continue;
      }
    }
    if (text[i] == '$' && i + 3 <= text.size()) {
      auto it = world->names.find(std::string(text.substr(i, 3)));
      if (it != world->names.end()) {
        out += it->second;
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

#ifdef NORVO_FUZZ_HAS_DB
void copy_database(sqlite3* to, sqlite3* from) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (b == nullptr || sqlite3_backup_step(b, -1) != SQLITE_DONE) {
    std::fprintf(stderr, "the seeded world could not be copied: %s\n", sqlite3_errmsg(to));
    abort();
  }
  sqlite3_backup_finish(b);
}
#endif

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
#ifdef NORVO_FUZZ_HAS_DESKTOP
  world->dialogs.accept_in = world->dir / "saida";
  world->dialogs.open_in = world->dir / "entrada";
  world->paths.app_dir.path = world->dir;
  world->paths.documents.path = world->dir / "Documentos";
  world->paths.downloads.path = world->dir / "Downloads";
  norvo::install_platform_services({.env = &world->env,
                                    .paths = &world->paths,
                                    .dialogs = &world->dialogs,
                                    .secrets = &world->secrets});
  world->states->manage(world->pending_restore);
  world->states->manage(world->last_export);
  world->states->manage(world->draft);
  auto agents = std::make_shared<norvo::AgentServer>();
  agents->states = world->states;
  agents->clock = &world->clock;
  agents->random = &world->random;
  agents->first_port = 0;
  world->states->manage(agents);
  world->states->manage(std::make_shared<norvo::SyncEngine>());
#endif
  norvo::CommandRegistry registry;
  norvo::register_all_commands(registry, norvo::CommandEnv{&world->clock, &world->random});
  for (const auto& c : norvo::command_table()) {
    if (registry.find(c) || c.kind != norvo::CommandKind::Async) continue;
    registry.async(c.name, generic_prepare);
  }
  world->pool = std::make_unique<norvo::WorkerPool>(norvo::WorkerPool::kDatabaseThreads);
  world->dispatcher = std::make_unique<norvo::Dispatcher>(std::move(registry), world->states,
                                                          *world->pool, world->queue.poster());
#ifdef NORVO_FUZZ_HAS_DB
  seed_world();
#ifdef NORVO_FUZZ_HAS_DESKTOP
  // The backup the open dialogs pick.
  world->dialogs.accept_in = world->dir / "entrada";
  seed("create_user_backup", R"({"chooseLocation":true})");
  world->dialogs.accept_in = world->dir / "saida";
#endif
  world->clock.advance(std::chrono::minutes(11));
  world->seeded_at = world->clock.now_utc();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  world->pristine.reset(raw);
  world->states->find<norvo::db::DbState>()->with_conn(
      [](sqlite3* live) { copy_database(world->pristine.get(), live); });
#else
  call("db_bootstrap_local", "{}");
#endif
  return 0;
}

namespace {

constexpr char kCallSeparator = '\x1e';
constexpr std::size_t kMaxCalls = 8;

struct PlannedCall {
  std::string name;
  std::string_view args;
};

// The call one piece of the input names, or nothing when it names none or
// one that would leave the machine.
std::optional<PlannedCall> planned_call(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  const auto table = norvo::command_table();
  const auto pick = static_cast<std::uint8_t>(piece[0]);
  if (pick < table.size()) {
    if (reaches_outside(table[pick])) return std::nullopt;
    return PlannedCall{std::string(table[pick].name), piece.substr(1)};
  }
  const auto nl = piece.find('\n', 1);
  PlannedCall c{std::string(piece.substr(1, nl == std::string_view::npos ? std::string_view::npos : nl - 1)),
                nl == std::string_view::npos ? std::string_view() : piece.substr(nl + 1)};
  if (const auto* row = norvo::find_command(c.name); row != nullptr && reaches_outside(*row)) return std::nullopt;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<PlannedCall> calls;
  for (std::string_view rest = input; calls.size() < kMaxCalls;) {
    const auto cut = rest.find(kCallSeparator);
    if (auto c = planned_call(rest.substr(0, cut))) calls.push_back(std::move(*c));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  if (calls.empty()) return 0;
#ifdef NORVO_FUZZ_HAS_DB
  world->states->find<norvo::db::DbState>()->with_conn([](sqlite3* live) {
    copy_database(live, world->pristine.get());
    // A backup's commit never runs the automatic checkpoint, so every restore
    // would stay in the write-ahead log: over a bounded run it grew past a
    // gigabyte. Folding it back now and then keeps it to a few restores.
    static unsigned restores = 0;
    if (++restores % 64 == 0) sqlite3_wal_checkpoint_v2(live, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  });
#endif
#ifdef NORVO_FUZZ_HAS_DESKTOP
  // What one input chose, prepared or saved is gone before the next.
  {
    std::error_code ec;
    fs::remove_all(world->dir / "saida", ec);
    // Backups and exports to the usual places pile up there otherwise.
    fs::remove_all(world->dir / "Documentos", ec);
    std::lock_guard a(world->pending_restore->mu);
    world->pending_restore->choice.reset();
    std::lock_guard b(world->last_export->mu);
    world->last_export->folder.reset();
    std::lock_guard c(world->draft->mu);
    world->draft->draft.reset();
  }
  world->dialogs.requests.clear();
  world->dialogs.open_requests.clear();
  world->dialogs.folder_requests.clear();
#endif
  world->random.reset();
  world->clock.set(world->seeded_at);
  for (const PlannedCall& c : calls) {
    call(c.name, with_names(c.args));
    world->clock.advance(std::chrono::seconds(1));
  }
  return 0;
}
