/*
 * Checks how a command call travels from its name and argument text to an answer. A registered
 * handler first reads arguments and states, then returns a body that runs on a worker pool for an
 * async command or during dispatch for a synchronous one. Async answers come back through the
 * interface queue, so a test has to run that queue before it looks at its replies. Fixture tests
 * register handlers, call build(), which moves the registry away, and only then dispatch. The
 * later tests cover separate pools, states found by interface, and the agreement between registry
 * and command table.
 */
#include "dispatch/dispatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <stdexcept>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"

namespace norvo {
namespace {

// The default 7 marks the first registered instance; a test gives a second one the value 1 to tell
// them apart.
struct FakeDb {
  int value = 7;
};

struct NamePayload {
  std::string name;
  std::optional<std::int64_t> order;
  // Decodes one record for `c.arg`. A missing `name` is an error, while `order` may be absent or
  // null.
  static NamePayload from_json(const json::Value& v) {
    NamePayload p;
    // The order of these calls matters: a record may also come as an array, and `["c",null]` fills
    // `name` first and `order` second.
    json::Fields(v, "struct NamePayload").required("name", p.name).optional("order", p.order).read();
    return p;
  }
};

// Collects the answers of calls; each slot must be filled exactly once.
struct Replies {
  // Both vectors grow together in slot(), so one index names a call's answer and its count.
  std::vector<Answer> answers;
  std::vector<int> counts;
  // Opens a new slot and returns the function that fills it. The function keeps the index, not a
  // reference to the element, because a later slot() may reallocate the vectors. It also keeps
  // `this`, so the object must stay in place until the last answer. Nothing locks here: answers
  // are expected on the test's own thread.
  ReplyFn slot() {
    answers.emplace_back();
    counts.push_back(0);
    std::size_t i = answers.size() - 1;
    return [this, i](Answer a) {
      answers[i] = std::move(a);
      // Counting, rather than setting a flag, makes a second answer to the same call visible as 2.
      ++counts[i];
    };
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Call it once per test and after the registrations, since it moves the registry into the
  // dispatcher. `states` stays shared with the test, which can still add a state afterwards.
  void build() {
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  // Pumps the interface queue until every call got its answer.
  void pump_until_answered() {
    // The limit turns a lost answer into a failed test instead of an endless wait: 2000 turns with
    // a 10 ms wait are about 20 seconds.
    for (int spins = 0; spins < 2000; ++spins) {
      bool all = true;
      // Looks at every slot opened so far, so a call left pending earlier in the test holds this
      // loop as well. With no slots it returns at once.
      for (int c : replies.counts) all = all && c > 0;
      if (all) return;
      queue.run_one(std::chrono::milliseconds(10));
    }
    // FAIL() returns from this function only; call() goes on and hands back the slot's default
    // answer.
    FAIL() << "a call was never answered";
  }
  // Dispatches one call and waits for its answer, whether it comes during dispatch or through the
  // queue.
  Answer call(std::string_view name, std::string args) {
    auto reply = replies.slot();
    // Taken right after slot(), when the newest element is this call's own.
    std::size_t i = replies.answers.size() - 1;
    dispatcher->dispatch(name, std::move(args), reply);
    pump_until_answered();
    return replies.answers[i];
  }

  CommandRegistry registry;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  WorkerPool pool{4};
  InterfaceQueue queue;
  Replies replies;
  // Declared last, so it is destroyed before the pool, the queue and the replies it works with.
  std::unique_ptr<Dispatcher> dispatcher;
};

// Plain text refusals reach the caller as a JSON string, so the expected text needs the same
// quotes and escapes.
std::string json_string(const std::string& text) { return json::write(json::Value(text)); }

TEST_F(DispatcherTest, NamesMatchExactBytesOnly) {
  std::atomic<int> ran{0};
  registry.async("db_list_notes", [&](const Call&) -> Body {
    ++ran;
    return [] { return std::string("[]"); };
  });
  build();
  // Case, a leading space, one letter less, one more, a trailing NUL and an empty name must each
  // miss. The length 14 is 13 letters plus the NUL; without it the string would end at the NUL and
  // match.
  for (const std::string& name : std::vector<std::string>{"DB_LIST_NOTES", " db_list_notes", "db_list_note", "db_list_notesx",
                           std::string("db_list_notes\0", 14), std::string("")}) {
    auto reply = replies.slot();
    // An unknown name gives false, and its refusal is already in the slot when dispatch returns,
    // so no pumping is needed.
    EXPECT_FALSE(dispatcher->dispatch(name, "{}", reply)) << name;
    EXPECT_EQ(replies.counts.back(), 1);
    EXPECT_FALSE(replies.answers.back().ok);
    EXPECT_EQ(replies.answers.back().json, json_string("Comando não encontrado: " + name));
  }
  EXPECT_EQ(ran.load(), 0);
  // The exact name still works, which shows that the misses above came from the names and not from
  // a broken registration.
  EXPECT_EQ(call("db_list_notes", "{}").json, "[]");
}

TEST_F(DispatcherTest, TableNameWithoutHandlerIsUnavailable) {
  build();
  auto reply = replies.slot();
  // The table knows this name, so dispatch returns true even though no handler was registered;
  // only the answer says the command is unavailable.
  EXPECT_TRUE(dispatcher->dispatch("db_get_note", "{}", reply));
  ASSERT_EQ(replies.counts[0], 1);
  EXPECT_EQ(replies.answers[0].json,
            json_string("Comando indisponível nesta versão: db_get_note"));
}

TEST_F(DispatcherTest, ArgumentsAreDecodedBeforeTheBodyRuns) {
  std::atomic<int> bodies{0};
  registry.async("db_save_note", [&](const Call& c) -> Body {
    // These reads belong to the first step. When one throws, no body is returned and `bodies`
    // stays as it was.
    auto workspace = c.arg<std::string>("workspaceId");
    auto revision = c.arg<std::optional<std::int64_t>>("expectedContentRevision");
    auto flags = c.arg<std::vector<bool>>("flags");
    // The decoded values are copied in because this step's locals are gone when the body runs on a
    // worker. Only `bodies` is held by reference, and it lives as long as the test.
    return [&, workspace, revision, flags] {
      ++bodies;
      json::Ordered out;
      out["workspaceId"] = workspace;
      // An absent revision is written as null instead of being left out, so the expected text has
      // the key in each successful case.
      out["revision"] = revision ? json::Ordered(*revision) : json::Ordered();
      out["flags"] = flags.size();
      return json::write(out);
    };
  });
  build();

  // `ok` also tells whether the body should have run, and `answer` is the exact JSON text, key
  // order included.
  struct Case {
    const char* args;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"workspaceId":"w","flags":[true]})", true, R"({"workspaceId":"w","revision":null,"flags":1})"},
      // null optional is absent; unknown keys are skipped
      {R"({"workspaceId":"w","expectedContentRevision":null,"flags":[],"extra":{"a":1}})", true,
       R"({"workspaceId":"w","revision":null,"flags":0})"},
      {R"({"flags":[],"workspaceId":"w","expectedContentRevision":3})", true,
       R"({"workspaceId":"w","revision":3,"flags":0})"},
      {R"({"flags":[]})", false,
       json_string("Falta o argumento `workspaceId` no comando db_save_note.")},
      // any value that is not an object has no keys
      {"[1,2]", false, json_string("Falta o argumento `workspaceId` no comando db_save_note.")},
      {"null", false, json_string("Falta o argumento `workspaceId` no comando db_save_note.")},
      {R"({"workspaceId":5,"flags":[]})", false,
       json_string("Argumento `workspaceId` inválido no comando db_save_note: invalid type: "
                   "integer `5`, expected a string")},
      {R"({"workspaceId":null,"flags":[]})", false,
       json_string("Argumento `workspaceId` inválido no comando db_save_note: invalid type: "
                   "null, expected a string")},
      {R"({"workspaceId":"w","expectedContentRevision":1.5,"flags":[]})", false,
       json_string("Argumento `expectedContentRevision` inválido no comando db_save_note: "
                   "invalid type: floating point `1.5`, expected i64")},
      {R"({"workspaceId":"w","flags":[true,"x"]})", false,
       json_string("Argumento `flags` inválido no comando db_save_note: invalid type: string "
                   "\"x\", expected a boolean")},
  };
  // Counts the successful cases while going through them: 3 of the 10 here, so a body that ran for
  // a refused call would make `bodies` too high.
  int expected_bodies = 0;
  for (const auto& c : cases) {
    Answer a = call("db_save_note", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.json, c.answer) << c.args;
    if (c.ok) ++expected_bodies;
  }
  EXPECT_EQ(bodies.load(), expected_bodies);
}

TEST_F(DispatcherTest, RecordArgumentsUseTheirReader) {
  registry.async("db_create_workspace", [](const Call& c) -> Body {
    auto payloads = c.arg<std::vector<NamePayload>>("payload");
    return [payloads] {
      std::string names;
      // Joins name and order so that one string shows every field: "a", then "b" with 2, then "c"
      // with a null order give "ab2c".
      for (const auto& p : payloads) names += p.name + (p.order ? std::to_string(*p.order) : "");
      return json::write(json::Value(names));
    };
  });
  build();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"payload":[{"name":"a","extra":1},{"order":2,"name":"b"},["c",null]]})", "\"ab2c\""},
      {R"({"payload":[{"order":1}]})",
       json_string("Argumento `payload` inválido no comando db_create_workspace: missing field `name`")},
      {R"({"payload":{"name":"a"}})",
       json_string("Argumento `payload` inválido no comando db_create_workspace: invalid type: map, "
                   "expected a sequence")},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(call("db_create_workspace", args).json, expected) << args;
}

TEST_F(DispatcherTest, UnreadableArgumentTextIsRefusedBeforeTheCommand) {
  std::atomic<int> prepared{0};
  registry.async("db_list_workspaces", [&](const Call&) -> Body {
    // Counts the first step, not the body, so the final check shows that unreadable text is
    // refused before the handler is entered at all.
    ++prepared;
    return [] { return std::string("[]"); };
  });
  build();
  // 128 nested arrays are the deepest text accepted and 129 the first refused. An array is fine as
  // argument text here because the command reads no argument.
  std::string deep_ok(128, '[');
  deep_ok += std::string(128, ']');
  std::string too_deep(129, '[');
  too_deep += std::string(129, ']');
  EXPECT_TRUE(call("db_list_workspaces", deep_ok).ok);
  const std::string prefix = "\"Argumentos ilegíveis no comando db_list_workspaces: ";
  // A repeated key at the top, a repeated key further in even with equal values, too much depth, a
  // cut text, trailing characters and a byte that is not UTF-8.
  for (std::string bad : {std::string(R"({"a":1,"a":2})"), std::string(R"({"p":{"x":1,"x":1}})"),
                          too_deep, std::string("{"), std::string("{} x"), std::string("\"\xff\"")}) {
    Answer a = call("db_list_workspaces", bad);
    EXPECT_FALSE(a.ok) << bad;
    // `rfind` from position 0 is a starts-with test. The reason after the prefix is left open, so
    // only the fixed words are compared.
    EXPECT_EQ(a.json.rfind(prefix, 0), 0u) << a.json;
  }
  // The single entry comes from the accepted 128-level text.
  EXPECT_EQ(prepared.load(), 1);
}

TEST_F(DispatcherTest, MissingStateIsRefusedWithItsParameterName) {
  std::atomic<int> bodies{0};
  registry.async("check_local_storage", [&](const Call& c) -> Body {
    // The type selects the state; the name "state" serves the refusal's text, as the expected
    // answer below shows.
    auto db = c.state<FakeDb>("state");
    return [&, db] {
      ++bodies;
      return json::write(json::Value(db->value == 7));
    };
  });
  build();
  Answer before = call("check_local_storage", "{}");
  EXPECT_EQ(before.json,
            json_string("Estado `state` não gerenciado para o comando check_local_storage."));
  EXPECT_EQ(bodies.load(), 0);

  // Registered after build(), so the dispatcher has to look states up at each call instead of when
  // it is made.
  EXPECT_TRUE(states->manage(std::make_shared<FakeDb>()));
  auto second = std::make_shared<FakeDb>();
  // With 1 in place of 7 the body would answer false, so the "true" below proves which instance
  // was used.
  second->value = 1;
  EXPECT_FALSE(states->manage(second));  // the first registration stays
  Answer after = call("check_local_storage", "{}");
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.json, "true");
}

TEST_F(DispatcherTest, AsyncCommandNeverBlocksTheInterfaceThread) {
  std::promise<void> release;
  // A shared future can be copied, which lets the handler put its own copy into the body it
  // returns.
  auto released = release.get_future().share();
  std::atomic<bool> on_worker{false};
  registry.async("db_list_notes", [&](const Call&) -> Body {
    return [&, released] {
      // Linux thread names take at most 16 bytes with the closing NUL. The 13-character prefix
      // leaves two for what follows it.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      on_worker = std::string(name).rfind("norvo-tarefa-", 0) == 0;
      released.wait();
      return std::string("[]");
    };
  });
  registry.sync("get_app_version", [](const Call&) -> Body {
    return [] { return std::string("\"1.0\""); };
  });
  build();

  auto slow = replies.slot();
  EXPECT_TRUE(dispatcher->dispatch("db_list_notes", "{}", slow));
  // The slow body is still waiting; a synchronous call is answered at once.
  auto quick = replies.slot();
  // Empty argument text is accepted here, and the synchronous answer is there when dispatch
  // returns, with the queue untouched.
  EXPECT_TRUE(dispatcher->dispatch("get_app_version", "", quick));
  EXPECT_EQ(replies.counts[1], 1);
  EXPECT_EQ(replies.answers[1].json, "\"1.0\"");
  // Running the queue now catches an answer posted too early, while the slow body still waits.
  queue.run_pending();
  EXPECT_EQ(replies.counts[0], 0);

  release.set_value();
  pump_until_answered();
  EXPECT_TRUE(on_worker.load());
  EXPECT_EQ(replies.answers[0].json, "[]");
}

TEST_F(DispatcherTest, AsyncReplyArrivesOnlyThroughThePostFunction) {
  registry.async("db_list_notes", [](const Call&) -> Body { return [] { return std::string("1"); }; });
  build();
  auto reply = replies.slot();
  dispatcher->dispatch("db_list_notes", "{}", reply);
  pool.shutdown();  // the job has run; its reply waits in the queue
  EXPECT_EQ(replies.counts[0], 0);
  // Exactly one job was queued for the one call, and running it on this thread is what fills the
  // slot.
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_EQ(replies.counts[0], 1);
}

TEST_F(DispatcherTest, EveryOutcomeIsAnsweredOnceInItsAreaWords) {
  // Builds a handler whose first step succeeds and whose body fails in the given way. The "null"
  // is reached only if `fail` returns without throwing.
  auto thrower = [](std::function<void()> fail) {
    return [fail](const Call&) -> Body {
      return [fail]() -> std::string {
        fail();
        return "null";
      };
    };
  };
  registry.async("db_get_note", thrower([] { throw not_found_error("Nota não encontrada."); }));
  registry.async("db_list_notes", thrower([] { throw std::runtime_error("boom"); }));
  // An int is no std::exception, so a handler for that type alone would miss it.
  registry.async("account_login", thrower([] { throw 42; }));
  registry.async("sync_members", thrower([] { throw std::bad_alloc(); }));
  registry.async("account_devices", thrower([] { throw std::runtime_error("x"); }));
  registry.async("google_calendar_fetch", thrower([] { throw std::runtime_error("x"); }));
  registry.async("agents_status", thrower([] { throw std::runtime_error("x"); }));
  // The extra function receives the failure's text and throws the rejection the caller should get,
  // here plain text in place of the usual storage error object.
  registry.async(
      "check_local_storage", thrower([] { throw std::runtime_error("x"); }),
      [](const std::string&) { throw TextRejection("Armazenamento local indisponível"); });
  // Fails in the first step, before there is a body; the answer must be the same as for a failure
  // inside one.
  registry.async("db_create_note", [](const Call&) -> Body { throw std::logic_error("in prepare"); });
  registry.async("db_trash_note", [](const Call&) -> Body { return {}; });  // no body at all
  registry.sync("log_frontend_event", thrower([] { throw TextRejection("Nível de log inválido."); }));
  registry.sync("app_notify", thrower([] { throw std::runtime_error("sync fault"); }));
  build();

  // The general answer for an internal failure. It carries none of the thrown text such as "boom";
  // the log test below looks for the cause.
  const std::string storage = R"({"code":"STORAGE_ERROR","message":"Falha interna ao acessar o armazenamento local."})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"db_get_note", R"({"code":"RESOURCE_NOT_FOUND","message":"Nota não encontrada."})"},
      {"db_list_notes", storage},
      {"account_login", R"({"code":"STORAGE_ERROR","message":"Falha interna na conta."})"},
      {"sync_members", R"({"code":"STORAGE_ERROR","message":"Falha interna na sincronização."})"},
      {"account_devices", R"({"code":"STORAGE_ERROR","message":"Falha interna na sincronização."})"},
      {"google_calendar_fetch",
       R"({"code":"STORAGE_ERROR","message":"Falha interna ao conectar com o Google."})"},
      {"agents_status", storage},
      {"check_local_storage", json_string("Armazenamento local indisponível")},
      {"db_create_note", storage},
      {"db_trash_note", storage},
      {"log_frontend_event", json_string("Nível de log inválido.")},
      {"app_notify", storage},
  };
  // Slots are opened in the order of `cases`, so index i below means the same call in both. The
  // calls run side by side, and their answers may arrive in another order.
  for (const auto& [name, _] : cases) dispatcher->dispatch(name, "{}", replies.slot());
  pump_until_answered();
  // Stopping the pool and draining the queue once more lets a second answer show up before the
  // counts are compared with 1.
  pool.shutdown();
  queue.run_pending();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies.counts[i], 1) << cases[i].first;
    EXPECT_FALSE(replies.answers[i].ok) << cases[i].first;
    EXPECT_EQ(replies.answers[i].json, cases[i].second) << cases[i].first;
  }
}

TEST_F(DispatcherTest, StorageFailuresAreLoggedWithTheirCause) {
  // The process id keeps test programs that run at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("norvo-dispatch-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(install_log_file(dir / "norvo.log"));
  registry.async("db_list_notes", [](const Call&) -> Body {
    return []() -> std::string { throw DbError(DbError::ConnectionClosed{}); };
  });
  registry.async("db_get_note", [](const Call&) -> Body {
    return []() -> std::string { throw std::runtime_error("boom"); };
  });
  registry.async("db_save_note", [](const Call&) -> Body {
    return []() -> std::string { throw SqliteError(5, 5, "database is locked"); };
  });
  build();
  const std::string storage =
      R"({"code":"STORAGE_ERROR","message":"Falha interna ao acessar o armazenamento local."})";
  EXPECT_EQ(call("db_list_notes", "{}").json, storage);
  EXPECT_EQ(call("db_get_note", "{}").json, storage);
  EXPECT_EQ(call("db_save_note", "{}").json, storage);
  // Closed before it is read, so the lines are complete and the directory can be removed.
  close_log_file();
  std::ifstream in(dir / "norvo.log");
  std::stringstream log;
  log << in.rdbuf();
  // The newline in the searched text pins the end of the line: nothing may follow the cause.
  EXPECT_NE(log.str().find("[ERRO] [DB INTERNAL STORAGE ERROR] A conexão com o banco de dados já foi encerrada\n"),
            std::string::npos) << log.str();
  // A general exception is logged with the command's name before its text; the database errors
  // above and below appear with their own message alone.
  EXPECT_NE(log.str().find("[ERRO] [DB INTERNAL STORAGE ERROR] Falha na execução de tarefa bloqueante "
                           "SQLite: comando db_get_note: boom\n"),
            std::string::npos) << log.str();
  EXPECT_NE(log.str().find("[ERRO] [DB INTERNAL STORAGE ERROR] database is locked\n"), std::string::npos)
      << log.str();
  std::filesystem::remove_all(dir);
}

TEST_F(DispatcherTest, StoppedPoolStillAnswersTheCall) {
  registry.async("db_list_notes", [](const Call&) -> Body { return [] { return std::string("[]"); }; });
  build();
  // Stopped before the dispatch, so the body cannot run. The caller must still get an error
  // instead of waiting forever.
  pool.shutdown();
  Answer a = call("db_list_notes", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"({"code":"STORAGE_ERROR","message":"Falha interna ao acessar o armazenamento local."})");
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Downloads stalled on a dead server fill every thread of their pool; a
// command that only needs the database still answers at once.
TEST(DispatcherPools, StalledOutsideCallsNeverDelayADatabaseCommand) {
  std::atomic<int> waiting{0};
  std::mutex mu;
  std::set<std::string> outside_threads;
  std::string database_thread;
  // A plain int is enough, as the replies run inside queue.run_one on this thread.
  int stalled_answers = 0;
  // Declared after what their jobs touch, so they are joined before it goes.
  WorkerPool database{WorkerPool::kDatabaseThreads, WorkerPool::kDatabasePrefix};
  WorkerPool outside{4, WorkerPool::kOutsidePrefix};
  InterfaceQueue queue;
  // Set on every way out (it goes before the pools are joined), so a failed
  // check never leaves their threads waiting.
  struct Release {
    std::promise<void> promise;
    bool done = false;
    // May be called twice, by the test and by the destructor; a second set_value on the same
    // promise would throw.
    void now() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { now(); }
  } release;
  auto released = release.promise.get_future().share();
  CommandRegistry registry;
  for (const char* name : {"holidays_refresh", "calendar_import_fetch_link", "save_asset_as"}) {
    registry.async(name, [&, released](const Call&) -> Body {
      return [&, released] {
        {
          // The lock ends before the wait. Held across it, the first stalled job would keep the
          // others from counting themselves, and `waiting` would never reach 4.
          std::lock_guard lock(mu);
          outside_threads.insert(thread_name());
        }
        ++waiting;
        released.wait();
        return std::string("null");
      };
    });
  }
  registry.async("db_list_notes", [&](const Call&) -> Body {
    return [&] {
      std::lock_guard lock(mu);
      database_thread = thread_name();
      return std::string("[]");
    };
  });
  Dispatcher dispatcher(std::move(registry), std::make_shared<ManagedStates>(), database, outside,
                        queue.poster());

  // Eight calls for four threads: four stall and four queue behind them. The remainder spreads
  // them over the three names, 3, 3 and 2 calls.
  for (int i = 0; i < 8; ++i) {
    const char* name = i % 3 == 0 ? "holidays_refresh" : i % 3 == 1 ? "calendar_import_fetch_link" : "save_asset_as";
    dispatcher.dispatch(name, "{}", [&](Answer) { ++stalled_answers; });
  }
  while (waiting < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::optional<Answer> listed;
  dispatcher.dispatch("db_list_notes", "{}", [&](Answer a) { listed = std::move(a); });
  for (int spins = 0; spins < 500 && !listed; ++spins) queue.run_one(std::chrono::milliseconds(10));
  ASSERT_TRUE(listed) << "the database command waited behind the stalled ones";
  EXPECT_EQ(listed->json, "[]");
  // Still zero, so the database answer did not come from the stalled jobs finishing first.
  EXPECT_EQ(stalled_answers, 0);
  EXPECT_EQ(database_thread.rfind("norvo-tarefa-", 0), 0u) << database_thread;

  release.now();
  for (int spins = 0; spins < 500 && stalled_answers < 8; ++spins) queue.run_one(std::chrono::milliseconds(10));
  EXPECT_EQ(stalled_answers, 8);
  // Four jobs stalled at the same moment, so four different threads ran them; the queued four
  // reuse those threads and add no name.
  EXPECT_EQ(outside_threads.size(), 4u);
  for (const auto& t : outside_threads) EXPECT_EQ(t.rfind("norvo-externo-", 0), 0u) << t;
}

struct LowerNeed {
  virtual ~LowerNeed() = default;
  virtual int answer() const = 0;
};
// `found_as` names the second type under which the registration can be found.
struct UpperState final : LowerNeed {
  using found_as = LowerNeed;
  int kept = 0;
  int answer() const override { return kept; }
};

// A lower area finds the state that fills its interface under the
// interface's own type, the very object the upper area registered.
TEST(ManagedStatesTest, AStateIsFoundUnderTheInterfaceItFills) {
  ManagedStates states;
  auto upper = std::make_shared<UpperState>();
  upper->kept = 41;
  ASSERT_TRUE(states.manage(upper));
  auto lower = states.find<LowerNeed>();
  ASSERT_NE(lower, nullptr);
  // Changed after the lookup, so 42 through `lower` shows that both pointers reach one object and
  // not a copy made at 41.
  upper->kept = 42;
  EXPECT_EQ(lower->answer(), 42);
  EXPECT_EQ(states.find<UpperState>(), upper);
  // The first registration keeps both types.
  EXPECT_FALSE(states.manage(std::make_shared<UpperState>()));
  // Compared as interface pointers, since the address of a base may differ from that of the whole
  // object.
  EXPECT_EQ(states.find<LowerNeed>().get(), static_cast<LowerNeed*>(upper.get()));
}

TEST(CommandRegistryTest, RefusesRegistrationsThatDisagreeWithTheTable) {
  CommandRegistry r;
  // One valid handler serves all the registrations, so a throw can only be due to the name, the
  // kind or the repetition.
  auto prepare = [](const Call&) -> Body { return [] { return std::string("null"); }; };
  EXPECT_THROW(r.async("not_a_command", prepare), std::logic_error);
  EXPECT_THROW(r.async("get_app_version", prepare), std::logic_error);  // synchronous in the table
  EXPECT_THROW(r.sync("db_list_notes", prepare), std::logic_error);
  r.async("db_list_notes", prepare);
  // The line above took the name, so repeating it is an error and does not replace the first
  // handler.
  EXPECT_THROW(r.async("db_list_notes", prepare), std::logic_error);
}

TEST(CommandTableTest, HoldsEachNameOnceWithTheSynchronousOnes) {
  std::set<std::string_view> names, sync;
  for (const auto& c : command_table()) {
    // `second` is false when the name was already in the set, which reports a duplicate by name.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.kind == CommandKind::Sync) sync.insert(c.name);
  }
  // Adding or removing a command means changing this number too.
  EXPECT_EQ(names.size(), 211u);
  const std::set<std::string_view> expected_sync = {
      "get_app_version", "app_info", "open_data_folder", "set_title_bar_colors",
      "log_frontend_event", "tray_set_minimize_to_tray", "autostart_get", "autostart_set",
      "tray_on_close", "tray_open_main", "tray_quit", "app_notify", "reminders_plan",
      "reminders_test", "calendar_import_open_google_export", "google_calendar_available",
      "google_calendar_cancel", "open_notice_link", "sync_kick", "open_user_backups_folder",
      "open_last_notes_export"};
  // Equality works both ways: a synchronous command missing from the list fails, and so does a
  // listed one that turned async.
  EXPECT_EQ(sync, expected_sync);
}

}  // namespace
}  // namespace norvo
