// The sync overview (one line per local space, the key state, when to ask
// for the recovery key) and the account's storage use.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/pool.h"
#include "core/time.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "fixtures/db_fixture.h"
#include "store/bootstrap.h"
#include "store/rows.h"
#include "sync/received/received_traces.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/sync_overview.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

using std::chrono::seconds;

// 2026-03-01T10:00:00.000Z
const std::chrono::system_clock::time_point kNow(std::chrono::milliseconds(1772359200000));

// A check falls due only with READY keys, and the limit itself counts as passed: one second short
// is not due, the exact limit is. Every setting here that gives no readable instant counts as due,
// so a damaged value leads to asking again and not to silence.
TEST(SyncOverviewRecoveryCheck, DueOnlyWhenReadyAndNinetyDaysHavePassed) {
  // The setting is JSON text, so the instant carries its own quotes. A negative `before` lands in
  // the future: seconds(-3600) gives 11:00 for a now of 10:00.
  auto at = [](seconds before) { return "\"" + format_record_time(kNow - before) + "\""; };
  // `setting` is the raw stored text, and nullopt stands for no stored value at all.
  struct Case {
    std::string keys;
    std::optional<std::string> setting;
    bool due;
  };
  // The offset rows meet the limit from both sides: 12:00+02:00 on 1 December is 10:00Z, exactly
  // 90 days (31 + 31 + 28) before kNow, so it is due; half a second later it is not. Reading the
  // clock digits without the offset would put both two hours late and fail the first of them.
  const Case cases[] = {
      {"SIGNED_OUT", std::nullopt, false},
      {"NEEDS_RECOVERY", std::nullopt, false},
      {"MISSING", at(seconds(kRecoveryCheckSeconds * 2)), false},
      {"READY", std::nullopt, true},
      {"READY", "7776000", true},
      {"READY", "\"ontem\"", true},
      {"READY", "não é json", true},
      {"READY", at(seconds(kRecoveryCheckSeconds - 1)), false},
      {"READY", at(seconds(kRecoveryCheckSeconds)), true},
      {"READY", at(seconds(-3600)), false},
      // The same instants written with an offset.
      {"READY", "\"2025-12-01T12:00:00+02:00\"", true},
      {"READY", "\"2025-12-01T12:00:00.5+02:00\"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recovery_check_due(c.keys, c.setting, kNow), c.due) << c.keys << " " << c.setting.value_or("<none>");
  }
}

class SyncOverviewLocal : public ::testing::Test {
 protected:
  // decltype(auto) hands back whatever the callback returns, so one helper serves callbacks with a
  // value and those without.
  template <class F>
  decltype(auto) conn(F&& f) {
    return tdb.state().with_conn(std::forward<F>(f));
  }
  // Bootstrapping gives the store its local user and personal space, so each overview below has
  // one space more than the test creates.
  void SetUp() override {
    ids = conn([](sqlite3* c) { return db::bootstrap_local(c); });
  }
  void sql(const std::string& text) {
    conn([&](sqlite3* c) { db::exec(c, text); });
  }
  std::string note(const std::string& space, const std::string& title) {
    return conn([&](sqlite3* c) {
      db::CreateNotePayloadDto p;
      p.title = title;
      return db::create_note_in_default_notebook(c, space, p).id;
    });
  }
  // Moves every outbox row of one entity to `s` together with the columns that status needs. A
  // CASE without ELSE yields NULL, so CONFLICT clears the lease, the acknowledgement and the
  // cursor, while IN_FLIGHT sets just the lease.
  void status(const std::string& entity, const std::string& s) {
    sql("UPDATE sync_outbox SET status = '" + s +
        "', lease_expires_at = CASE WHEN '" + s + "' = 'IN_FLIGHT' THEN '2026-03-01T10:05:00.000Z' END, "
        "acknowledged_at = CASE WHEN '" + s + "' = 'ACKNOWLEDGED' THEN '2026-03-01T10:05:00.000Z' END, "
        "server_cursor = CASE WHEN '" + s + "' = 'ACKNOWLEDGED' THEN '1' END WHERE entity_id = '" + entity + "'");
  }

  testing::TempDb tdb;
  db::BootstrapSyncResult ids;
  // Built without an account client, which is why the overviews of this fixture see signed-out
  // keys.
  SyncEngine engine;
};

// Builds one linked and one unlinked space whose rows differ in each counted column, then compares
// whole JSON lines, so a renamed, missing or reordered field fails as well as a wrong count.
TEST_F(SyncOverviewLocal, EachSpaceShowsItsLinkCountsRoleAndLastRecordedStatus) {
  const std::string linked = conn([](sqlite3* c) { return db::create_workspace(c, "Mesa de sexta").id; });
  const std::string local = conn([](sqlite3* c) { return db::create_workspace(c, "Rascunhos").id; });
  // Creation instants may meet within one millisecond: make the order plain.
  sql("UPDATE workspaces SET created_at = CASE id WHEN '" + ids.workspace_id + "' THEN '2000-01-01' WHEN '" + linked +
      "' THEN '2000-01-02' ELSE '2000-01-03' END");
  note(linked, "Antes do vínculo");
  // Read after the first note and before the others: that note's outbox row falls within the
  // snapshot and must stay out of the counts, while the five notes below get higher sequences.
  const std::string snapshot = conn([](sqlite3* c) {
    db::Statement st(c, "SELECT max(local_sequence) FROM sync_outbox");
    st.step();
    return std::to_string(st.int64(0));
  });
  sql("INSERT INTO sync_links (workspace_id, account_id, delivered_key, state, snapshot_sequence, linked_at, "
      "updated_at) VALUES ('" + linked + "', '0190f0aa-0000-7000-8000-000000000001', zeroblob(80), 'LINKED', " +
      snapshot + ", 'x', 'x')");
  // One note for each outbox status under test. `waiting` keeps the status its creation gave it;
  // the other four are moved on below.
  const std::string waiting = note(linked, "Esperando"), moving = note(linked, "Indo"),
                    conflicting = note(linked, "Em conflito"), dead = note(linked, "Recusada"),
                    sent = note(linked, "Enviada");
  status(moving, "IN_FLIGHT");
  status(conflicting, "CONFLICT");
  status(dead, "DEAD_LETTER");
  status(sent, "ACKNOWLEDGED");
  // A space without a link counts nothing, whatever its outbox holds.
  status(note(local, "Sem vínculo"), "DEAD_LETTER");
  sql("UPDATE workspace_members SET role = 'VIEWER' WHERE workspace_id = '" + linked + "'");
  // With its member row gone the unlinked space must still report ADMIN, as the last expectation
  // shows.
  sql("DELETE FROM workspace_members WHERE workspace_id = '" + local + "'");
  // Two equal notices for the same space, of which the second is marked seen, so the expected
  // count of 1 proves that seen ones are left out.
  const std::string seen = conn([&](sqlite3* c) {
    insert_sync_notice(c, local, "NOTE", "n1", "MERGED", "Juntadas.", std::nullopt, system_clock());
    return insert_sync_notice(c, local, "NOTE", "n2", "MERGED", "Juntadas.", std::nullopt, system_clock());
  });
  sql("UPDATE sync_notices SET seen_at = 'x' WHERE id = '" + seen + "'");
  // Left once here: a copy without a link stays a left copy (its notice seen,
  // not counted); linked again, it is synchronised like any other.
  conn([&](sqlite3* c) {
    // Both spaces are recorded as left, but just the unlinked one may show `left` as true: the
    // link outweighs the record.
    record_space_left(c, local);
    record_space_left(c, linked);
    // The server's list telling of a leave writes an unseen one: no conflict either.
    insert_sync_notice(c, local, "WORKSPACE", local, "LEFT_SPACE", "Você não participa mais.", std::nullopt, system_clock());
    return 0;
  });
  // The last error and sync time come from the engine's memory, not from the store. No pass runs
  // in this test, so the entry is put there by hand.
  sync::engine_state(engine).space_status[linked] = SpaceSyncStatus{"Sem conexão.", "2026-03-01T09:00:00.000Z"};
  (void)waiting;

  const SyncOverviewDto o = sync_overview(engine, tdb.state());
  EXPECT_EQ(o.keys, "SIGNED_OUT");
  EXPECT_FALSE(o.recovery_check_due);
  ASSERT_EQ(o.workspaces.size(), 3u);
  EXPECT_EQ(o.workspaces[0].workspace_id, ids.workspace_id);
  // Pending is 2 because the waiting and the in-flight note both count; the conflict and the dead
  // letter have their own fields, and the acknowledged note appears in none.
  EXPECT_EQ(json::write(o.workspaces[1].to_json()),
            "{\"workspaceId\":\"" + linked +
                "\",\"name\":\"Mesa de sexta\",\"state\":\"LINKED\",\"pending\":2,\"conflicts\":1,\"failed\":1,"
                "\"notices\":0,\"role\":\"VIEWER\",\"lastError\":\"Sem conexão.\",\"lastSyncedAt\":"
                "\"2026-03-01T09:00:00.000Z\",\"left\":false}");
  EXPECT_EQ(json::write(o.workspaces[2].to_json()),
            "{\"workspaceId\":\"" + local +
                "\",\"name\":\"Rascunhos\",\"state\":\"LOCAL\",\"pending\":0,\"conflicts\":0,\"failed\":0,"
                "\"notices\":1,\"role\":\"ADMIN\",\"lastError\":null,\"lastSyncedAt\":null,\"left\":true}");
}

// Creation time orders the spaces and the id settles a tie. Both new spaces are dated back to
// 2000, so they come before the personal one made at bootstrap.
TEST_F(SyncOverviewLocal, SpacesOfOneInstantGoByIdAndNoUserIsRefused) {
  std::string x = conn([](sqlite3* c) { return db::create_workspace(c, "X").id; });
  std::string y = conn([](sqlite3* c) { return db::create_workspace(c, "Y").id; });
  sql("UPDATE workspaces SET created_at = '2000-01-01T00:00:00.000Z' WHERE id IN ('" + x + "', '" + y + "')");
  // Ids are not known beforehand, so the pair is put in ascending order before it serves as the
  // expectation.
  if (y < x) std::swap(x, y);
  const SyncOverviewDto o = sync_overview(engine, tdb.state());
  ASSERT_EQ(o.workspaces.size(), 3u);
  EXPECT_EQ(o.workspaces[0].workspace_id, x);
  EXPECT_EQ(o.workspaces[1].workspace_id, y);
  EXPECT_EQ(o.workspaces[2].workspace_id, ids.workspace_id);

  // The overview needs a current user even when signed out of the server: without the session row
  // it throws instead of answering an empty list.
  sql("DELETE FROM active_session");
  const CommandError e = error_of([&] { sync_overview(engine, tdb.state()); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  EXPECT_EQ(e.message, "Nenhuma sessão de usuário ativa encontrada.");
}

class SyncOverviewServer : public ::testing::Test {
 protected:
  // Takes the account through the whole key setup, so each test starts with READY keys and a
  // freshly recorded recovery check.
  void SetUp() override {
    a.sign_up("ana");
    const RecoverySetupDto dto = sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // `ask` holds group numbers counted from 1. Groups are four characters long with one between
    // them, so group 3 starts at (3 - 1) * 5 = 10 and covers characters 10 to 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync_finish_setup(*a.engine, a.db(), answers);
  }
  norvo::test::NorvoServer server;
  // Declared after the server it talks to, so it is destroyed first.
  Computer a{server};
};

TEST_F(SyncOverviewServer, ALinkedSpaceIsReadyWithNothingWaitingAndTheCheckFollowsTheSetting) {
  const std::string linked = a.new_space("Mesa de sexta");
  a.new_note(linked, "Primeira sessão");
  const std::string local = a.new_space("Rascunhos");
  // No pass runs before the overview, so the link call itself must have uploaded the space:
  // nothing pending and a sync time already set.
  sync_link_workspace(*a.engine, a.db(), linked, a.emit);

  SyncOverviewDto o = sync_overview(*a.engine, a.db());
  EXPECT_EQ(o.keys, "READY");
  // READY keys with no stored instant would be due, so false here shows that the setup recorded
  // one.
  EXPECT_FALSE(o.recovery_check_due);
  ASSERT_EQ(o.workspaces.size(), 3u);
  EXPECT_EQ(o.workspaces[1].workspace_id, linked);
  EXPECT_EQ(o.workspaces[1].state, "LINKED");
  EXPECT_EQ(o.workspaces[1].pending, 0);
  EXPECT_TRUE(o.workspaces[1].last_synced_at.has_value());
  EXPECT_EQ(o.workspaces[2].workspace_id, local);
  EXPECT_EQ(o.workspaces[2].state, "LOCAL");

  // This overview reads the real clock, so the old instant is counted back from now, five seconds
  // beyond the limit.
  const std::string old = format_record_time(std::chrono::system_clock::now() - seconds(kRecoveryCheckSeconds + 5));
  a.conn([&](sqlite3* c) {
    // An UPDATE changes nothing when the row is absent; it relies on the setup having written the
    // setting.
    db::Statement(c, "UPDATE app_settings SET value_json = ?1 WHERE key = 'sync.recovery_checked_at'")
        .bind(1, "\"" + old + "\"")
        .run();
  });
  EXPECT_TRUE(sync_overview(*a.engine, a.db()).recovery_check_due);

  // The overdue instant stays stored, yet without a session the check must not be due.
  a.client->clear_session();
  o = sync_overview(*a.engine, a.db());
  EXPECT_EQ(o.keys, "SIGNED_OUT");
  EXPECT_FALSE(o.recovery_check_due);
}

TEST_F(SyncOverviewServer, UsageGivesBothNumbersOrNull) {
  const auto usage = sync_usage(*a.engine);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->quota_bytes, 1ULL << 30);
  EXPECT_GT(usage->used_bytes, 0u);  // the recovery copy
  EXPECT_EQ(json::write(usage->to_json()),
            "{\"usedBytes\":" + std::to_string(usage->used_bytes) + ",\"quotaBytes\":1073741824}");

  // One bad or absent number voids the whole answer: no usage, a negative, a fraction and a string
  // each give null, not a half-filled result.
  for (const char* reply : {R"({"workspaces":[]})", R"({"workspaces":[],"usage":{"usedBytes":-1,"quotaBytes":9}})",
                            R"({"workspaces":[],"usage":{"usedBytes":1.5,"quotaBytes":9}})",
                            R"({"workspaces":[],"usage":{"usedBytes":"1","quotaBytes":9}})"}) {
    server.fault_status("/v1/sync/workspaces", 200, json::parse(reply));
    EXPECT_FALSE(sync_usage(*a.engine)) << reply;
  }
  // The largest unsigned 64-bit value must come through exactly; passing it through a double would
  // round it up to 2^64. A quota of 0 is a valid number too.
  server.fault_status("/v1/sync/workspaces", 200,
                      json::parse(R"({"usage":{"usedBytes":18446744073709551615,"quotaBytes":0}})"));
  const auto big = sync_usage(*a.engine);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->used_bytes, 18446744073709551615ULL);

  a.client->clear_session();
  // Comparing the request count before and after shows that a signed-out call answers null without
  // asking the server.
  const auto before = server.requests("/v1/sync/workspaces");
  EXPECT_FALSE(sync_usage(*a.engine));
  EXPECT_EQ(server.requests("/v1/sync/workspaces"), before);
}

}  // namespace
}  // namespace norvo::sync::test

namespace norvo::sync::test {
namespace {

// The four commands through the real dispatcher: their argument names and
// the JSON they answer.
class SyncOverviewCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto states = std::make_shared<ManagedStates>();
    // The empty deleter keeps this shared pointer from freeing the store, which belongs to the
    // Computer.
    states->manage(std::shared_ptr<db::DbState>(&c.db(), [](db::DbState*) {}));
    states->manage(c.client);
    states->manage(c.engine);
    CommandRegistry registry;
    register_all_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  // Turns the asynchronous dispatch into a plain call by running the queue on this thread until
  // the answer is in. At 10 ms a turn, 6000 turns give up after about a minute, with a test
  // failure and an empty answer.
  Answer call(std::string_view name, std::string args = "{}") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); });
    for (int spins = 0; spins < 6000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }

  norvo::test::NorvoServer server;
  Computer c{server};
  CommandEnv env;
  WorkerPool pool{2, "norvo-teste"};
  InterfaceQueue queue;
  // Declared last so that it goes first, before the queue, pool and environment it was built with.
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(SyncOverviewCommands, SignedOutOverviewUsageAndTheNoticeCommands) {
  const std::string space = c.conn([](sqlite3* conn) {
    db::Statement st(conn, "SELECT id FROM workspaces");
    st.step();
    return st.text(0);
  });
  const Answer overview = call("sync_overview");
  ASSERT_TRUE(overview.ok) << overview.json;
  EXPECT_EQ(overview.json, R"({"keys":"SIGNED_OUT","workspaces":[{"workspaceId":")" + space +
                               R"(","name":"Meu Espaço","state":"LOCAL","pending":0,"conflicts":0,"failed":0,)"
                               R"("notices":0,"role":"ADMIN","lastError":null,"lastSyncedAt":null,"left":false}],)"
                               R"("recoveryCheckDue":false})");
  const Answer usage = call("sync_usage");
  EXPECT_TRUE(usage.ok);
  // Being signed out is no error for this command: it succeeds with null.
  EXPECT_EQ(usage.json, "null");

  c.conn([&](sqlite3* conn) {
    insert_sync_notice(conn, space, "WORKSPACE", space, "LEFT_SPACE", "Você saiu deste espaço.", std::nullopt,
                       system_clock());
  });
  const Answer listed = call("sync_notices");
  ASSERT_TRUE(listed.ok);
  // A LEFT_SPACE notice is listed here although the overview leaves it out of its count.
  EXPECT_EQ(json::parse(listed.json).size(), 1u);
  // Ids must be strings, and the argument may not be left out; both calls are refused and dismiss
  // nothing, as the next count shows.
  EXPECT_FALSE(call("sync_dismiss_notices", R"({"ids":[1]})").ok);
  EXPECT_FALSE(call("sync_dismiss_notices").ok);
  // An empty list means all notices, and the answer is how many were dismissed: 1 now, then 0
  // because none is left.
  EXPECT_EQ(call("sync_dismiss_notices", R"({"ids":[]})").json, "1");
  EXPECT_EQ(call("sync_dismiss_notices", R"({"ids":[]})").json, "0");
  EXPECT_EQ(call("sync_notices").json, "[]");
}

}  // namespace
}  // namespace norvo::sync::test
