// The sync loop's pass, push cycle, pull and long poll against the real
// norvo-server: two computers of one account keep a space in step.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "core/time.h"

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notes/block_model.h"
#include "notes/notes.h"
#include "play/polls.h"
#include "play/session_records.h"
#include "store/rows.h"
#include "sync/transport/push_cycle.h"
#include "sync/spaces/joining.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/joining_step.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync/transport/sync_pull.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

// Each computer keeps its own timers from one pass to the next, as the real loop would; sharing
// them would let a check made by one computer put off the other's.
struct PassComputer : Computer {
  using Computer::Computer;
  PassTimers timers;
};

// Every test starts from a fresh server with one account. Computer a has made and linked a space
// holding the note "Primeira sessão"; b has signed in to the same account, restored its key and,
// unless bring_on_b() says otherwise, brought the space. Tests then change one side and run passes
// by hand, so nothing syncs behind their back.
class SyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    a.sign_up("ana");
    const RecoverySetupDto dto = sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // dto.ask holds group numbers counted from 1. Groups are four characters with one separator
    // between them, so group 3 starts at (3 - 1) * 5 = 10 and covers characters 10 to 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync_finish_setup(*a.engine, a.db(), answers);
    space = a.new_space("Mesa de sexta");
    // Written before the link and never pushed by a pass of a: linking alone has to carry it to
    // the server, since the joining tests find it on b without a ever running a pass.
    a.new_note(space, "Primeira sessão");
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
    b.sign_in("ana");
    // b must have the session first and the key second, before it can bring a space whose items
    // arrive sealed.
    sync_restore_with_recovery(*b.engine, b.db(), dto.recovery_key);
    if (bring_on_b()) sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  }
  // gtest calls SetUp after the whole object is built, so an override in a derived fixture is the
  // one SetUp sees.
  virtual bool bring_on_b() const { return true; }

  // Runs one whole pass on the calling thread, so its effects can be checked as soon as it
  // returns. The kick comes first, so the pass runs as one that was asked for.
  void pass(PassComputer& c) {
    c.engine->kick();
    run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
  }
  // The title goes into the SQL text as it is, so it must not hold an apostrophe.
  std::int64_t notes_titled(Computer& c, const std::string& title) {
    return c.count("SELECT count(*) FROM notes WHERE title = '" + title + "'");
  }
  // Gives the entity's outbox records as "status:attempts:error", joined by commas. A change
  // acknowledged at the first try reads "ACKNOWLEDGED:0:", and one that failed once offline reads
  // "RETRY:1:OFFLINE". With no records group_concat gives NULL, returned here as an empty string.
  // No order is asked for, so tests with several records expect equal entries.
  std::string outbox_of(Computer& c, const std::string& note) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn,
                       "SELECT group_concat(status || ':' || attempt_count || ':' || coalesce(last_error_code, ''), "
                       "',') FROM sync_outbox WHERE entity_id = ?1");
      st.bind(1, note);
      st.step();
      return st.is_null(0) ? std::string() : st.text(0);
    });
  }
  // The result is dereferenced at once, so the space must be linked on this computer.
  SyncLink link_of(Computer& c) {
    return *c.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
  }

  // Declared before the computers because members are built in order and destroyed in reverse:
  // both computers need the running server when they are built, and it outlives them.
  norvo::test::NorvoServer server;
  // Quick to give up, so a stalled server costs the tests little.
  PassComputer a{server, std::chrono::milliseconds(4000)};
  PassComputer b{server};
  std::string space;
};

// These fixtures add nothing; they only give the tests below their own suite names, with the full
// SetUp for each test.
class PushCycle : public SyncPass {};
class SyncPull : public SyncPass {};
class SyncEngineWait : public SyncPass {};

TEST_F(SyncPass, ANoteWrittenOnOneReachesTheOtherAtItsRevision) {
  const std::string note = a.new_note(space, "Segredos do vilão");
  pass(a);
  // Twelve characters are the length of "ACKNOWLEDGED", so the comparison leaves the attempts and
  // the error out.
  EXPECT_EQ(outbox_of(a, note).substr(0, 12), "ACKNOWLEDGED");
  EXPECT_EQ(sync::engine_state(*a.engine).space_status[space].last_error, std::nullopt);
  EXPECT_TRUE(sync::engine_state(*a.engine).space_status[space].last_synced_at.has_value());

  // SetUp already made b emit events while it brought the space; clearing them leaves only those
  // of this pass to count.
  b.events.clear();
  pass(b);
  EXPECT_EQ(notes_titled(b, "Segredos do vilão"), 1);
  // The revision has to match as well as the content, because later edits on b are sent with it as
  // their base.
  EXPECT_EQ(b.count("SELECT sync_revision FROM notes WHERE id = '" + note + "'"),
            a.count("SELECT sync_revision FROM notes WHERE id = '" + note + "'"));
  const auto applied = b.events_named("sync://applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["workspaceId"], space);
  EXPECT_EQ(applied[0]["notes"], json::parse("[\"" + note + "\"]"));
  EXPECT_FALSE(b.events_named("sync://changed").empty());

  // Nothing new: the pull applies nothing and announces nothing more.
  b.events.clear();
  pass(b);
  EXPECT_TRUE(b.events_named("sync://applied").empty());
  // "changed" tells of the pass itself and comes once even when nothing arrived, while "applied"
  // comes only with items.
  EXPECT_EQ(b.events_named("sync://changed").size(), 1u);
}

TEST_F(PushCycle, ManyRecordsOfOneEntityTravelAsOneMutation) {
  const std::string note = a.new_note(space, "Rascunho");
  // Two more records of the same note, as later edits leave them.
  a.conn([&](sqlite3* c) {
    // Pairs the note's single outbox record with n = 1 and n = 2. The first copy goes from
    // revision 1 to 2 and the second from 2 to 3, following on from the record that made the note.
    // Ending the mutation id in n keeps the two ids distinct.
    db::exec(c, "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, entity_id, "
                "operation, base_sync_revision, resulting_sync_revision, payload_json, status, attempt_count, "
                "created_at, updated_at) SELECT '01890000-0000-7000-8000-00000000000' || n, workspace_id, device_id, "
                "user_id, entity_type, entity_id, 'UPDATE', n, 1 + n, payload_json, 'PENDING', 0, created_at, "
                "updated_at FROM sync_outbox, (SELECT 1 AS n UNION SELECT 2) WHERE entity_id = '" + note + "'");
  });
  // The server counts requests from its start, and SetUp may already have pushed, so the
  // difference is what counts.
  const auto pushes = server.requests("/v1/sync/push");
  // The return value counts outbox records acknowledged, not mutations sent: one request settles
  // all three.
  EXPECT_EQ(run_push_cycle(*a.engine, a.db(), space), 3u);
  EXPECT_EQ(server.requests("/v1/sync/push") - pushes, 1);
  EXPECT_EQ(outbox_of(a, note), "ACKNOWLEDGED:0:,ACKNOWLEDGED:0:,ACKNOWLEDGED:0:");
  pass(b);
  // The single mutation carries the note to the resulting revision of its last record, 3, and not
  // one step up from its first.
  EXPECT_EQ(b.count("SELECT sync_revision FROM notes WHERE id = '" + note + "'"), 3);
}

TEST_F(PushCycle, FailuresOfReachRetryAndNeverSetAChangeAside) {
  struct Case {
    std::function<void()> fault;
    std::string code;
    // Attempts already counted when the fault strikes. With 4 this failure is the fifth, the one
    // at which other kinds of failure end in DEAD_LETTER; RETRY shows that failures of reach pass
    // that limit, and 7 shows it well beyond.
    int attempts_before;
    std::string status;
  };
  // Each fault answers one request and is then used up, so the second push in the loop meets the
  // real server. The stall must last longer than the 4000 ms that computer a waits, or the answer
  // would arrive after all.
  const std::vector<Case> cases = {
      {[&] { server.fault_status("/v1/sync/push", 503, json::parse(R"({"code":"X","message":"Fora do ar."})")); },
       "HTTP_503", 0, "RETRY"},
      {[&] { server.fault_close("/v1/sync/push"); }, "OFFLINE", 4, "RETRY"},
      {[&] { server.fault_status("/v1/sync/push", 200, json::parse(R"({"cursor":1})")); }, "NO_RESULT", 7, "RETRY"},
      {[&] {
         // The reply has a code of its own, INTERNAL, but the outbox keeps the HTTP status as
         // HTTP_500, and the change is retried as it is for a 503.
         server.fault_status("/v1/sync/push", 500, json::parse(R"({"code":"INTERNAL","message":"Falhou."})"));
       },
       "HTTP_500", 4, "RETRY"},
      // The server takes the change but its answer never arrives: sent
      // again, it is acknowledged once.
      {[&] { server.fault_stall("/v1/sync/push", 6); }, "OFFLINE", 4, "RETRY"},
      {[&] { server.fault_cut("/v1/sync/push"); }, "OFFLINE", 0, "RETRY"},
      {[&] { server.fault_status_text("/v1/sync/push", 200, "<html>manutenção</html>"); }, "NO_RESULT", 4, "RETRY"},
  };
  for (const auto& c : cases) {
    const std::string note = a.new_note(space, "Nota " + c.code);
    a.conn([&](sqlite3* conn) {
      // A count of 0 leaves the record as new_note made it. Otherwise it becomes one that already
      // failed, with no due time set, so the cycle takes it at once.
      if (c.attempts_before > 0) {
        db::exec(conn, "UPDATE sync_outbox SET status = 'RETRY', attempt_count = " +
                           std::to_string(c.attempts_before) + " WHERE entity_id = '" + note + "'");
      }
    });
    c.fault();
    // Zero even for the stall, where the server did take the change: a record counts only once its
    // answer is read.
    EXPECT_EQ(run_push_cycle(*a.engine, a.db(), space), 0u) << c.code;
    // With 4 attempts before and a closed connection this expects "RETRY:5:OFFLINE".
    EXPECT_EQ(outbox_of(a, note), c.status + ":" + std::to_string(c.attempts_before + 1) + ":" + c.code) << c.code;
    // For NO_RESULT nothing is asked of the space's error, since the server did answer; for the
    // other codes the space must show one.
    EXPECT_TRUE(sync::engine_state(*a.engine).space_status[space].last_error.has_value() || c.code == "NO_RESULT") << c.code;
    // Later it goes: the retry is due after its delay.
    a.conn([&](sqlite3* conn) { db::exec(conn, "UPDATE sync_outbox SET next_attempt_at = NULL"); });
    run_push_cycle(*a.engine, a.db(), space);
    EXPECT_EQ(outbox_of(a, note).substr(0, 12), "ACKNOWLEDGED") << c.code;
  }
}

TEST_F(PushCycle, RetriesWaitTwoFourEightThenSixteenAndOnlyFailuresOfReachGoOnForever) {
  struct Case {
    int status;
    std::vector<std::string> statuses;  // after each failed attempt
  };
  // The 503 row runs to a seventh failure, two beyond the limit, while the 400 row stops at the
  // fifth, where the change is set aside.
  const std::vector<Case> cases = {
      {503, {"RETRY", "RETRY", "RETRY", "RETRY", "RETRY", "RETRY", "RETRY"}},
      {400, {"RETRY", "RETRY", "RETRY", "RETRY", "DEAD_LETTER"}},
  };
  // Seconds to wait after failure i + 1: doubled from 2 up to 16 and then held there. The repeated
  // 16s show that the wait stops growing at the cap.
  const std::int64_t delays[] = {2, 4, 8, 16, 16, 16, 16};
  for (const auto& c : cases) {
    const std::string note = a.new_note(space, "Espera " + std::to_string(c.status));
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      // A fault serves one request, so each round needs a new one; without it the real server
      // would acknowledge the note.
      server.fault_status("/v1/sync/push", c.status, json::parse(R"({"code":"X","message":"Agora não."})"));
      // The cycle reads the clock somewhere between these two moments, so the due time must fall
      // between before + delay and after + delay.
      const auto before = std::chrono::system_clock::now();
      run_push_cycle(*a.engine, a.db(), space);
      const auto after = std::chrono::system_clock::now();
      const auto row = a.conn([&](sqlite3* conn) {
        // A record set aside may have no due time; coalesce turns that NULL into text that can be
        // read like the rest.
        db::Statement st(conn, "SELECT status, attempt_count, coalesce(next_attempt_at, '') FROM sync_outbox "
                               "WHERE entity_id = ?1");
        st.bind(1, note);
        st.step();
        return std::make_tuple(st.text(0), st.int64(1), st.text(2));
      });
      const std::string where = std::to_string(c.status) + " #" + std::to_string(i + 1);
      EXPECT_EQ(std::get<0>(row), c.statuses[i]) << where;
      EXPECT_EQ(std::get<1>(row), static_cast<std::int64_t>(i + 1)) << where;
      if (c.statuses[i] == "RETRY") {
        const std::chrono::seconds d(delays[i]);
        // Record times are compared as text, which works because their form sorts in time order.
        // The spare millisecond allows for a clock reading finer than what the text keeps.
        EXPECT_GE(std::get<2>(row), format_record_time(before + d - std::chrono::milliseconds(1))) << where;
        EXPECT_LE(std::get<2>(row), format_record_time(after + d)) << where;
      }
      a.conn([&](sqlite3* conn) {
        // Makes the retry due now, so the test needn't sleep through the real delays. The attempt
        // count stays, and it is what the next delay is worked out from.
        db::exec(conn, "UPDATE sync_outbox SET next_attempt_at = NULL WHERE status = 'RETRY'");
      });
    }
    // The 503 note is still waiting to be retried; left in the outbox it would travel with the
    // next case's note.
    a.conn([&](sqlite3* conn) { db::exec(conn, "DELETE FROM sync_outbox WHERE entity_id = '" + note + "'"); });
  }
}

TEST_F(PushCycle, AnAnswerThatCannotBeWrittenWholeLeavesTheCycleInTheAirToBeSentAgain) {
  const std::string first = a.new_note(space, "Primeira");
  const std::string second = a.new_note(space, "Segunda");
  a.conn([&](sqlite3* c) {
    // The trigger makes SQLite abort the statement that would acknowledge the second note, as a
    // failing disk could. The first note's acknowledgement is not touched by it, which is what
    // makes the next checks telling.
    db::exec(c, "CREATE TRIGGER refuse_ack BEFORE UPDATE OF status ON sync_outbox WHEN NEW.status = 'ACKNOWLEDGED' "
                "AND NEW.entity_id = '" + second + "' BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  });
  EXPECT_ANY_THROW(run_push_cycle(*a.engine, a.db(), space));
  // The first note could have been acknowledged alone, yet it is still IN_FLIGHT: the answer is
  // written in one transaction and undone whole.
  EXPECT_EQ(outbox_of(a, first).substr(0, 9), "IN_FLIGHT");
  EXPECT_EQ(outbox_of(a, second).substr(0, 9), "IN_FLIGHT");
  a.conn([&](sqlite3* c) {
    // Besides lifting the trigger, the leases are put in the past, since a record in flight is
    // only taken again once its lease has run out.
    db::exec(c, "DROP TRIGGER refuse_ack; UPDATE sync_outbox SET lease_expires_at = '2000-01-01T00:00:00.000Z' "
                "WHERE status = 'IN_FLIGHT'");
  });
  EXPECT_EQ(run_push_cycle(*a.engine, a.db(), space), 2u);
  // The expired lease cost one attempt, hence the 1, and left no error code.
  EXPECT_EQ(outbox_of(a, first), "ACKNOWLEDGED:1:");
  pass(b);
  // The server had already taken both notes at the first try. Revision 1 shows that the same
  // mutations sent again did not count as further edits.
  EXPECT_EQ(b.count("SELECT sync_revision FROM notes WHERE id = '" + second + "'"), 1);
}

TEST_F(PushCycle, ARefusalOrAFifthFailureOfAnotherKindSetsTheChangeAside) {
  const std::string note = a.new_note(space, "Recusada");
  // The made-up reply must name the mutation it answers, so its id is read from the outbox first.
  const std::string mutation = a.conn([&](sqlite3* c) {
    db::Statement st(c, "SELECT mutation_id FROM sync_outbox WHERE entity_id = ?1");
    st.bind(1, note);
    st.step();
    return st.text(0);
  });
  // The request itself succeeds with 200; the refusal is in the result of that one mutation.
  server.fault_status("/v1/sync/push", 200,
                      json::parse(R"({"cursor":3,"results":[{"mutationId":")" + mutation +
                                  R"(","status":"REJECTED","error":{"code":"FORBIDDEN","message":"Não pode."}}]})"));
  run_push_cycle(*a.engine, a.db(), space);
  // A refusal is final at the first attempt, because sending the same change again would get the
  // same answer.
  EXPECT_EQ(outbox_of(a, note), "DEAD_LETTER:1:FORBIDDEN");

  const std::string other = a.new_note(space, "Conflito ilegível");
  a.conn([&](sqlite3* c) {
    // Four failures are already counted, so the next one is the fifth.
    db::exec(c, "UPDATE sync_outbox SET status = 'RETRY', attempt_count = 4 WHERE entity_id = '" + other + "'");
  });
  const std::string other_mutation = a.conn([&](sqlite3* c) {
    db::Statement st(c, "SELECT mutation_id FROM sync_outbox WHERE entity_id = ?1");
    st.bind(1, other);
    st.step();
    return st.text(0);
  });
  // A conflict brings the server's content so that the two can be merged. This content does not
  // open, so no merge is possible, and the case counts as an ordinary failure with a limit.
  server.fault_status("/v1/sync/push", 200,
                      json::parse(R"({"cursor":3,"results":[{"mutationId":")" + other_mutation +
                                  R"(","status":"CONFLICT","conflict":{"currentRevision":5,"deleted":false,)"
                                  R"("sealed":"AAAA"}}]})"));
  run_push_cycle(*a.engine, a.db(), space);
  EXPECT_EQ(outbox_of(a, other), "DEAD_LETTER:5:CONFLICT_UNREADABLE");
}

TEST_F(PushCycle, AnExpiredLeaseIsSentAgainAndANoteMadeAndGoneSendsNothing) {
  const std::string note = a.new_note(space, "Perdida no ar");
  a.conn([&](sqlite3* c) {
    // Leaves the record as a computer would that sent it and stopped before the answer: in flight,
    // with a lease long past.
    db::exec(c, "UPDATE sync_outbox SET status = 'IN_FLIGHT', lease_expires_at = '2000-01-01T00:00:00.000Z' "
                "WHERE entity_id = '" + note + "'");
  });
  const std::string gone = a.new_note(space, "Passageira");
  // Removes the note before any push, so the server never learned of it and there is nothing to
  // tell it.
  a.conn([&](sqlite3* c) { db::exec(c, "DELETE FROM notes WHERE id = '" + gone + "'"); });
  // Only the note with the expired lease counts; the records of the vanished one are closed
  // without being sent.
  EXPECT_EQ(run_push_cycle(*a.engine, a.db(), space), 1u);
  EXPECT_EQ(outbox_of(a, note), "ACKNOWLEDGED:1:");
  // Counts records that break the rule. Whatever remains for the vanished note must be
  // ACKNOWLEDGED with the cursor 'local', which marks it as closed on this computer and not by the
  // server.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE entity_id = '" + gone +
                    "' AND (status != 'ACKNOWLEDGED' OR server_cursor != 'local')"),
            0);
}

TEST_F(SyncPull, PullPagesFollowTheReplyAndKeepTheCursorWithTheirItems) {
  const SyncLink link = link_of(b);
  struct Case {
    // Kept as text, as in the table, so that a case can store something that is not a number.
    std::string stored;
    std::vector<std::string> replies;
    std::int64_t cursor_after;
    // How many pages the pull must ask for; one too many would reach the real server and show up
    // in this count.
    std::int64_t requests;
  };
  const std::vector<Case> cases = {
      // No "mutations", more waiting and a new cursor: the next page is asked.
      {"4", {R"({"cursor":9,"hasMore":true})", R"({"cursor":9,"mutations":[],"hasMore":false})"}, 9, 2},
      // More waiting at the same cursor: the pull ends for this pass.
      {"9", {R"({"cursor":9,"mutations":[],"hasMore":true})"}, 9, 1},
      // "true" as text is not true; a stored "abc" counts as 0.
      {"abc", {R"({"cursor":12,"mutations":[],"hasMore":"true"})"}, 12, 1},
  };
  for (const auto& c : cases) {
    b.conn([&](sqlite3* conn) {
      db::exec(conn, "UPDATE sync_cursors SET last_server_cursor = '" + c.stored + "' WHERE workspace_id = '" +
                         space + "'");
    });
    // The replies queue up and serve one request each, in this order.
    for (const auto& r : c.replies) server.fault_status("/v1/sync/pull", 200, json::parse(r));
    const auto before = server.requests("/v1/sync/pull");
    // Calls the pull alone, without a pass, so no other step can move the cursor or add requests.
    pull_space(*b.engine, b.db(), link);
    EXPECT_EQ(server.requests("/v1/sync/pull") - before, c.requests) << c.stored;
    EXPECT_EQ(b.conn([&](sqlite3* conn) { return stored_cursor(conn, space); }), c.cursor_after) << c.stored;
  }
}

TEST_F(SyncPull, TheServersFaultsFailThePullAndLeaveTheCursorWhereItWas) {
  const SyncLink link = link_of(a);
  a.conn([&](sqlite3* c) {
    // A known starting value that is behind the server, so that both a cursor that moved and the
    // final catching up can be seen.
    db::exec(c, "UPDATE sync_cursors SET last_server_cursor = '1' WHERE workspace_id = '" + space + "'");
  });
  struct Case {
    std::string name;
    std::function<void()> fault;
    // Whether the pass must leave an error on the space. Text that is not JSON leaves none, but
    // the cursor stays put in that case too.
    bool fails;
  };
  const std::vector<Case> cases = {
      {"500", [&] { server.fault_status("/v1/sync/pull", 500, json::parse(R"({"code":"X","message":"Caiu."})")); },
       true},
      {"stall", [&] { server.fault_stall("/v1/sync/pull", 6); }, true},
      {"cut", [&] { server.fault_cut("/v1/sync/pull"); }, true},
      {"not JSON", [&] { server.fault_status_text("/v1/sync/pull", 200, "<html>manutenção</html>"); }, false},
  };
  for (const auto& c : cases) {
    c.fault();
    // Drops the error of the case before, which would otherwise be read as this one's.
    sync::engine_state(*a.engine).space_status.clear();
    // The pass asks the server only when its last check is old enough. Forgetting that check makes
    // this pass pull, where it would otherwise skip the fault.
    a.timers.last_remote_check.reset();
    run_sync_pass(*a.engine, &a.db(), a.emit, a.timers);
    EXPECT_EQ(a.conn([&](sqlite3* conn) { return stored_cursor(conn, space); }), 1) << c.name;
    EXPECT_EQ(sync::engine_state(*a.engine).space_status[space].last_error.has_value(), c.fails) << c.name;
  }
  // Once the server answers, the pull goes on from there.
  pull_space(*a.engine, a.db(), link);
  // The faults are used up, so this pull reaches the real server and moves on from 1.
  EXPECT_GT(a.conn([&](sqlite3* conn) { return stored_cursor(conn, space); }), 1);
}

TEST_F(SyncPull, AnItemThatDoesNotOpenIsPassedAndADeleteNeedsNoSeal) {
  const SyncLink link = link_of(b);
  const std::string note = b.conn([](sqlite3* c) {
    db::Statement st(c, "SELECT id FROM notes");
    st.step();
    return st.text(0);
  });
  // The deletion comes from the note's owner, who may delete it.
  const std::string owner = b.conn([&](sqlite3* c) {
    // A note outside any notebook finds no row in the left join. COALESCE then gives 'x' instead
    // of NULL, so the reply built below still has a string for its account.
    db::Statement st(c, "SELECT COALESCE(nb.owner_id, 'x') FROM notes n LEFT JOIN notebooks nb ON nb.id = n.notebook_id "
                        "WHERE n.id = ?1");
    st.bind(1, note);
    st.step();
    return st.text(0);
  });
  // Two items in one page: an update whose seal does not open, for a note b doesn't have, then a
  // deletion with no "sealed" field at all. The bad one comes first, to show that it does not stop
  // the one after it.
  const std::string reply = R"({"cursor":40,"hasMore":false,"mutations":[)"
                            R"({"entityType":"NOTE","entityId":"0190b6a4-0000-4000-8000-000000000001",)"
                            R"("operation":"UPDATE","sealed":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkq",)"
                            R"("resultingRevision":2,"accountId":"x","authorRole":"ADMIN"},)"
                            R"({"entityType":"NOTE","entityId":")" + note + R"(","operation":"DELETE",)"
                            R"("resultingRevision":7,"accountId":")" + owner + R"(","authorRole":"ADMIN"}]})";
  server.fault_status("/v1/sync/pull", 200, json::parse(reply));
  const ApplyReport r = pull_space(*b.engine, b.db(), link);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].id, "0190b6a4-0000-4000-8000-000000000001");
  // The cursor moves past the item that failed. Holding it back would bring the same page at every
  // pull and block whatever follows.
  EXPECT_EQ(b.conn([&](sqlite3* conn) { return stored_cursor(conn, space); }), 40);
  // Holds both when the row is gone and when it is only in the trash.
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND is_trashed = 0"), 0);
}

TEST_F(SyncPull, APrivateItemWithoutTheAccountKeyLeavesThePageUnapplied) {
  const SyncLink link = link_of(b);
  const std::int64_t before = b.conn([&](sqlite3* conn) { return stored_cursor(conn, space); });
  // b keeps its session and its link and loses only the account key, which private items need.
  b.engine->forget_account_key();
  // 0x50 then an envelope: a private item.
  server.fault_status("/v1/sync/pull", 200,
                      json::parse(R"({"cursor":50,"hasMore":false,"mutations":[{"entityType":"NOTE",)"
                                  R"("entityId":"0190b6a4-0000-4000-8000-000000000002","operation":"UPDATE",)"
                                  R"("sealed":"UAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKg==",)"
                                  R"("resultingRevision":1}]})"));
  // Here the pull throws, where the test above only lists the item as failed: a missing key can
  // still be supplied, while a damaged item will not open later.
  EXPECT_EQ(error_of([&] { pull_space(*b.engine, b.db(), link); }).message,
            "Ligue a sincronização da conta antes (chave de recuperação).");
  // With the cursor unmoved the same page comes again once the key is back, so the private item is
  // not lost.
  EXPECT_EQ(b.conn([&](sqlite3* conn) { return stored_cursor(conn, space); }), before);
}

TEST_F(SyncPass, TheSpaceListUnlinksASpaceTheAccountLeftAndKeepsItsCopy) {
  const auto links = [&] { return b.count("SELECT count(*) FROM sync_links"); };
  // A reply without the list changes nothing.
  server.fault_status("/v1/sync/workspaces", 200, json::parse(R"({"usage":{}})"));
  pass(b);
  EXPECT_EQ(links(), 1);
  server.fault_status("/v1/sync/workspaces", 200, json::parse(R"({"workspaces":[]})"));
  // The pass above has just checked the server; without this the next one could skip the list and
  // leave the second reply unused.
  b.timers.last_remote_check.reset();
  pass(b);
  EXPECT_EQ(links(), 0);
  // Unlinking takes away the link alone, and the space's own row stays.
  EXPECT_EQ(b.count("SELECT count(*) FROM workspaces WHERE id = '" + space + "'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'LEFT_SPACE' AND message = "
                    "'Você não participa mais de “Mesa de sexta”. A cópia fica neste computador, só para você, e "
                    "não sincroniza mais.'"),
            1);
}

// The second computer accepted an invitation to the space and waits for it.
class SyncPassJoining : public SyncPass {
 protected:
  // b still gets its session and key from SetUp, so the space is the one thing it lacks.
  bool bring_on_b() const override { return false; }
  // Stores the spaces as accepted and still waiting, under the account signed in on b. The next
  // pass is what tries to bring them.
  void join(const std::vector<std::string>& spaces) {
    const std::string account = require_sync_session(*b.engine);
    std::vector<JoiningSpaceDto> list;
    for (const auto& s : spaces) list.push_back({s, "Ana", account});
    b.conn([&](sqlite3* c) { store_joining_spaces(c, list); });
  }
  // Spaces still waiting to be brought.
  std::size_t joining_left() { return b.conn([](sqlite3* c) { return load_joining_spaces(c).size(); }); }
};

TEST_F(SyncPassJoining, AnAcceptedSpaceArrivesWhenListedAndIsAnnouncedAppliedThenJoined) {
  const std::string unlisted = "3b241101-e2bb-4255-8caf-4136c566a962";
  // The unlisted space goes first, so the test also shows that it does not hold up the one behind
  // it.
  join({unlisted, space});
  pass(b);
  EXPECT_EQ(notes_titled(b, "Primeira sessão"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links WHERE workspace_id = '" + space + "'"), 1);
  // The space the server does not list yet stays, the other is taken out.
  const auto left = b.conn([](sqlite3* c) { return load_joining_spaces(c); });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].workspace_id, unlisted);
  std::vector<std::string> order;
  // Other events come in between; only the order of these two matters.
  for (const auto& [e, p] : b.events)
    if (e == "sync://applied" || e == "sync://joined") order.push_back(e);
  ASSERT_GE(order.size(), 2u);
  // The content is announced before the space itself, so whoever hears "joined" finds the notes
  // already there.
  EXPECT_EQ(order[0], "sync://applied");
  EXPECT_EQ(order[1], "sync://joined");
  EXPECT_EQ(b.events_named("sync://joined")[0], json::parse(R"({"workspaceId":")" + space +
                                                            R"(","name":"Mesa de sexta"})"));
}

TEST_F(SyncPassJoining, AFailedBringWaitsFiveMinutesAndASpaceAlreadyHereIsOnlyTakenOut) {
  join({space});
  // Bringing a space asks for its state, so failing that request makes the bring fail.
  server.fault_status("/v1/sync/state", 500, json::parse(R"({"code":"INTERNAL","message":"Falhou."})"));
  pass(b);
  // A failed bring leaves no half-made space behind.
  EXPECT_EQ(b.count("SELECT count(*) FROM workspaces WHERE id = '" + space + "'"), 0);
  const auto states = server.requests("/v1/sync/state");
  pass(b);
  // The second pass comes within the waiting time, so it does not ask again, and the space stays
  // on the list.
  EXPECT_EQ(server.requests("/v1/sync/state"), states);
  EXPECT_EQ(joining_left(), 1u);
  // Moves the recorded attempt back by the whole waiting time instead of sleeping through it.
  sync::engine_state(*b.engine).join_attempts[space] -= std::chrono::seconds(kJoinRetrySeconds);
  pass(b);
  EXPECT_EQ(notes_titled(b, "Primeira sessão"), 1);
  EXPECT_EQ(joining_left(), 0u);

  // Accepted again while already here: no request for its state.
  join({space});
  // The successful bring above emitted "joined"; it must not be counted for the second acceptance.
  b.events.clear();
  const auto again = server.requests("/v1/sync/state");
  pass(b);
  EXPECT_EQ(server.requests("/v1/sync/state"), again);
  EXPECT_EQ(joining_left(), 0u);
  EXPECT_TRUE(b.events_named("sync://joined").empty());
}

// For servers whose data goes back in time: the computers notice by a changed epoch or by a head
// below their cursor, send their own copy again and pull from the start.
class ServerReplay : public SyncPass {};

TEST_F(ServerReplay, ARestoredServerIsRefilledAndTheOtherComputerGetsWhatTheCopyLacked) {
  // Taken before the note below is written, so restoring it makes the server forget that note
  // while a still has it.
  const auto backup = server.data_dir() / "copia.db";
  ASSERT_EQ(server.admin({"backup", backup.string()}).exit_code, 0);
  a.new_note(space, "Depois da cópia");
  pass(a);
  ASSERT_EQ(server.admin({"restore", backup.string()}).exit_code, 0);

  pass(a);  // the new epoch: everything of this computer goes again
  // After sending everything again the cursor is back at 0, since the old one counts changes the
  // restored server no longer has.
  EXPECT_EQ(a.conn([&](sqlite3* c) { return stored_cursor(c, space); }), 0);
  pass(a);
  b.events.clear();
  pass(b);  // its own copy goes again first, then it pulls from the start
  pass(b);
  // The note was missing from the backup, so b can have it only because a sent it again.
  EXPECT_EQ(notes_titled(b, "Depois da cópia"), 1);
  EXPECT_FALSE(b.events_named("sync://applied").empty());
}

TEST_F(ServerReplay, FourHundredFiftyItemsGoInRequestsOfTwoHundredTwoHundredAndFifty) {
  const SyncLink link = link_of(a);
  // Makes sure that a knows the server's epoch before the restore changes it. An epoch met for the
  // first time is just stored and starts no replay.
  pull_space(*a.engine, a.db(), link);
  const auto backup = server.data_dir() / "antes.db";
  ASSERT_EQ(server.admin({"backup", backup.string()}).exit_code, 0);
  // Counts items of every kind in the space, so whatever SetUp made is part of the 450.
  const auto items = [&] { return a.conn([&](sqlite3* c) { return list_space_entities(c, space).size(); }); };
  for (std::size_t n = items(); n < 450; ++n) a.new_note(space, "Item " + std::to_string(n));
  ASSERT_EQ(items(), 450u);
  ASSERT_EQ(server.admin({"restore", backup.string()}).exit_code, 0);
  // Forgets the sizes of earlier pushes; from here on only the replay adds to the list.
  a.pushes->clear();
  // No push cycle is called: the pull itself meets the new epoch and sends the items again.
  pull_space(*a.engine, a.db(), link);
  // 450 items at no more than 200 a request make two full requests and one with the remaining 50.
  EXPECT_EQ(*a.pushes, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(a.conn([&](sqlite3* c) { return stored_cursor(c, space); }), 0);
}

TEST_F(ServerReplay, AHeadBelowTheCursorSentReplaysAndAFirstEpochIsOnlyKept) {
  const SyncLink link = link_of(b);
  const auto epoch = [&] {
    return b.count("SELECT count(*) FROM app_settings WHERE key = 'sync.server_epoch." + space + "'");
  };
  // Without a stored epoch, the one in the next reply is the first that b sees.
  b.conn([&](sqlite3* c) { db::exec(c, "DELETE FROM app_settings WHERE key LIKE 'sync.server_epoch.%'"); });
  pull_space(*b.engine, b.db(), link);
  EXPECT_EQ(epoch(), 1);
  b.conn([&](sqlite3* c) {
    // 500 is far beyond what this small server has handed out, so its head is below the cursor
    // that b sends, as after a restore.
    db::exec(c, "UPDATE sync_cursors SET last_server_cursor = '500' WHERE workspace_id = '" + space + "'");
  });
  const auto pushes = server.requests("/v1/sync/push");
  pull_space(*b.engine, b.db(), link);
  // b's few items fit in one request, so exactly one push shows that the replay ran.
  EXPECT_EQ(server.requests("/v1/sync/push") - pushes, 1);
  EXPECT_EQ(b.conn([&](sqlite3* c) { return stored_cursor(c, space); }), 0);
}

TEST_F(SyncPass, APrivateNoteRefusedForItsSealGoesBackOnceAndOtherRefusalsStay) {
  const std::string sealed = a.new_note(space, "Selada");
  const std::string other = a.new_note(space, "Outra recusa");
  a.conn([&](sqlite3* c) {
    // Both notes carry the same code, INVALID_MUTATION. Only the message tells a refused seal from
    // other refusals, so its wording has to match exactly.
    db::exec(c, "UPDATE sync_outbox SET status = 'DEAD_LETTER', attempt_count = 1, last_error_code = "
                "'INVALID_MUTATION', last_error_message = 'Conteúdo trancado em formato desconhecido.' "
                "WHERE entity_id = '" + sealed + "'");
    db::exec(c, "UPDATE sync_outbox SET status = 'DEAD_LETTER', attempt_count = 1, last_error_code = "
                "'INVALID_MUTATION', last_error_message = 'Tipo de item ou operação desconhecidos.' "
                "WHERE entity_id = '" + other + "'");
  });
  pass(a);
  // The 0 and the empty error show that the change went back as if new, with its earlier failure
  // wiped, and was then accepted.
  EXPECT_EQ(outbox_of(a, sealed), "ACKNOWLEDGED:0:");
  EXPECT_EQ(outbox_of(a, other), "DEAD_LETTER:1:INVALID_MUTATION");
}

// What each synchronised table of the space holds, as "id:revision"
// lines, for comparing two computers.
std::string revisions(Computer& c, const std::string& space) {
  // Each pair is a table and the condition that ties its rows to the space. Events and votes are
  // reached through their calendar or poll. These fixed texts are joined into the SQL, while the
  // space's id is bound.
  static const char* const kTables[][2] = {
      {"notebooks", "workspace_id = ?1"},
      {"tags", "workspace_id = ?1"},
      {"notes", "workspace_id = ?1"},
      {"events", "calendar_id IN (SELECT id FROM calendars WHERE workspace_id = ?1)"},
      {"polls", "workspace_id = ?1"},
      {"poll_votes", "poll_id IN (SELECT id FROM polls WHERE workspace_id = ?1)"},
  };
  std::string out;
  c.conn([&](sqlite3* conn) {
    for (const auto& t : kTables) {
      db::Statement st(conn, std::string("SELECT id || ':' || sync_revision FROM ") + t[0] + " WHERE " + t[1] +
                                 " ORDER BY id");
      st.bind(1, space);
      out += std::string(t[0]) + ":";
      while (st.step()) out += " " + st.text(0);
      out += "\n";
    }
    // These need joins, and they add what the revision alone would not show: the kind of an
    // override, the outcome of a session, and the tags of each note. Every query writes its line
    // even when empty, so the lines of two computers stay aligned.
    for (const char* sql : {"SELECT o.id || ':' || o.override_type || ':' || o.sync_revision FROM event_overrides o "
                            "JOIN events e ON e.id = o.event_id JOIN calendars k ON k.id = e.calendar_id WHERE "
                            "k.workspace_id = ?1 ORDER BY o.id",
                            "SELECT r.id || ':' || r.outcome || ':' || r.sync_revision FROM session_records r JOIN "
                            "events e ON e.id = r.event_id JOIN calendars k ON k.id = e.calendar_id WHERE "
                            "k.workspace_id = ?1 ORDER BY r.id",
                            "SELECT t.note_id || ':' || t.tag_id FROM note_tags t JOIN notes n ON n.id = t.note_id "
                            "WHERE n.workspace_id = ?1 ORDER BY 1"}) {
      db::Statement st(conn, sql);
      st.bind(1, space);
      out += "~";
      while (st.step()) out += " " + st.text(0);
      out += "\n";
    }
  });
  return out;
}

// Helpers for edits made on both computers from the same starting note, and for reading what each
// ends up with.
class SyncPassTwoComputers : public SyncPass {
 protected:
  // Reads the current content revision first, because save_note has to be told which revision the
  // edit starts from. An empty title leaves the note's title as it was.
  void save_blocks(Computer& c, const std::string& note, std::optional<std::string> title, const std::string& blocks) {
    c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT content_revision FROM notes WHERE id = ?1");
      st.bind(1, note);
      st.step();
      db::SaveNotePayloadDto p;
      p.expected_content_revision = st.int64(0);
      p.title = std::move(title);
      p.blocks = db::read_block_list_text(blocks);
      db::save_note(conn, space, note, p);
    });
  }
  // The block ids are fixed, so an edit on a and one on b touch the same blocks, and merging can
  // tell which of them changed. The text enters the JSON unescaped, so it must hold no quotes or
  // backslashes.
  static std::string paragraphs(const std::string& first, const std::string& second) {
    auto para = [](const std::string& id, const std::string& text) {
      return R"({"id":")" + id + R"(","type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
    };
    return "[" + para("blk_um", first) + "," + para("blk_dois", second) + "]";
  }
  // Gives "title | first block | second block". The inner query sorts the blocks by position
  // before they are joined; a note with no blocks yields an empty string.
  std::string text_of(Computer& c, const std::string& note) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT title || ' | ' || group_concat(content, ' | ') FROM notes n JOIN (SELECT * FROM "
                             "blocks ORDER BY position_order) b ON b.note_id = n.id WHERE n.id = ?1");
      st.bind(1, note);
      st.step();
      return st.is_null(0) ? std::string() : st.text(0);
    });
  }
  // The titles of the copies made for conflicts, joined by " | ", or an empty string when there
  // are none.
  std::string copies(Computer& c) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT ifnull(group_concat(title, ' | '), '') FROM notes WHERE title LIKE "
                             "'%(conflito de sincronização, %'");
      st.step();
      return st.text(0);
    });
  }
  // After these passes both computers hold the note at the same revision, the common base from
  // which the tests make edits that clash or merge.
  std::string shared_note() {
    const std::string note = a.new_note(space, "Diário");
    save_blocks(a, note, std::nullopt, paragraphs("Chegamos à vila.", "Ninguém falou."));
    pass(a);
    pass(b);
    return note;
  }
};

TEST_F(SyncPassTwoComputers, EverythingMadeOnOneReachesTheOtherAtTheSameRevisions) {
  const std::string note = a.conn([&](sqlite3* c) {
    const auto notebook = db::create_notebook(c, space, "Bestiário");
    db::CreateTagPayloadDto tag;
    tag.name = "Vilões";
    db::create_space_tag(c, space, tag);
    db::CreateNotePayloadDto p;
    p.title = "Lich";
    p.notebook_id = notebook.id;
    const std::string id = db::create_note(c, space, p).id;
    db::SaveNotePayloadDto tags;
    // A note just made has content revision 1, so the first save must expect that.
    tags.expected_content_revision = 1;
    tags.tags = std::vector<std::string>{"Vilões"};
    db::save_note(c, space, id, tags);

    const std::string calendar = calendar::get_or_create_workspace_calendar(c, space, "America/Sao_Paulo").id;
    calendar::EventFieldsDto f;
    f.title = "Mesa de quinta";
    f.timing.timezone_id = "America/Sao_Paulo";
    f.timing.start_local = "2026-03-05T20:00:00";
    f.timing.end_local = "2026-03-05T23:00:00";
    // São Paulo is three hours behind UTC here, so 20:00 there is 23:00 UTC, and the end at 23:00
    // falls at 02:00 UTC on the next day.
    f.timing.start_utc = "2026-03-05T23:00:00Z";
    f.timing.end_utc = "2026-03-06T02:00:00Z";
    f.rrule = "FREQ=WEEKLY";
    const auto event = calendar::create_event(c, space, calendar, f);
    calendar::SetEventOverridePayloadDto moved;
    // Names the occurrence by its original start: one week after 5 March, at the series' own
    // 20:00, and not at the new time.
    moved.original_start = "2026-03-12T20:00:00";
    moved.override_type = "MODIFIED";
    moved.title = "Mais tarde";
    // One hour later than the series, so the three hours now end at midnight, already on the 13th,
    // which is 03:00 UTC.
    moved.timing = calendar::EventTimingDto{false, "America/Sao_Paulo", "2026-03-12T21:00:00", "2026-03-13T00:00:00",
                                            "2026-03-13T00:00:00Z", "2026-03-13T03:00:00Z", std::nullopt,
                                            std::nullopt};
    calendar::set_event_override_command(c, space, event.id, moved);

    play::PollInputDto in;
    in.title = "Qual sistema?";
    in.kind = "TEXT";
    in.options = {{"t1", "Fantasia", "", ""}, {"t2", "Horror", "", ""}};
    in.deadline_date = "2027-03-05";
    const auto poll = play::create_poll(c, space, in);
    // Votes with the id that create_poll returned for the second option, not with the "t2" given
    // as input.
    play::vote_poll(c, space, poll.id, {poll.options[1].id});

    // Goes in before the session record, so that the space already has the feature
    // "registro-de-sessoes" when set_session_record runs.
    db::exec(c, "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at, "
                "organization_features) VALUES ('s1', '" + space + "', 'org', 'PENDING', 'x', 'x', "
                "'[\"registro-de-sessoes\"]')");
    play::SetSessionRecordPayloadDto record;
    record.original_start = "2026-03-05T20:00:00";
    record.outcome = "HELD";
    record.session_date = "2026-03-05";
    record.absences = {play::AbsenceDto{std::nullopt, "Bia"}};
    play::set_session_record(c, space, event.id, record);
    return id;
  });

  pass(a);
  // A single pass is enough for every kind of item, whatever depends on whatever.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'"), 0);
  b.events.clear();
  pass(b);
  const std::string here = revisions(a, space);
  EXPECT_EQ(revisions(b, space), here);
  // Two computers that both lost these rows would still compare equal, so the override and the
  // session record are looked for by name.
  EXPECT_NE(here.find("MODIFIED"), std::string::npos);
  EXPECT_NE(here.find(":HELD:"), std::string::npos);
  EXPECT_EQ(b.count("SELECT count(*) FROM note_tags WHERE note_id = '" + note + "'"), 1);
  const auto applied = b.events_named("sync://applied");
  // All the kinds arrive in one pull and are announced together, in a single event.
  ASSERT_EQ(applied.size(), 1u);
  for (const char* kind : {"NOTEBOOK", "TAG", "NOTE", "EVENT", "EVENT_OVERRIDE", "POLL", "POLL_VOTE",
                           "SESSION_RECORD"}) {
    EXPECT_NE(std::find(applied[0]["kinds"].begin(), applied[0]["kinds"].end(), json::Value(kind)),
              applied[0]["kinds"].end())
        << kind;
  }
}

TEST_F(SyncPassTwoComputers, ATitleHereAndABlockThereAreJoinedOnBoth) {
  const std::string note = shared_note();
  save_blocks(a, note, std::string("Diário da campanha"), paragraphs("Chegamos à vila.", "Ninguém falou."));
  save_blocks(b, note, std::nullopt, paragraphs("Chegamos à vila.", "O ferreiro mentiu."));
  // a goes first, so its title is on the server when b sends its block. b's two passes leave room
  // to take that in and send the joined note, and a's last pass brings the result back.
  for (PassComputer* c : {&a, &b, &b, &a}) pass(*c);
  const std::string joined = text_of(a, note);
  EXPECT_NE(joined.find("Diário da campanha"), std::string::npos);
  EXPECT_NE(joined.find("O ferreiro mentiu."), std::string::npos);
  EXPECT_EQ(text_of(b, note), joined);
  // Only b is asked for the notice: its change arrived second, so the joining happened there.
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'MERGED'"), 1);
  // Edits to different parts are joined in the note itself, with no copy set beside it.
  EXPECT_EQ(copies(a), "");
  EXPECT_EQ(revisions(a, space), revisions(b, space));
}

TEST_F(SyncPassTwoComputers, OneBlockChangedOnBothKeepsTheFirstAndACopyOfTheOtherOnBoth) {
  const std::string note = shared_note();
  save_blocks(a, note, std::nullopt, paragraphs("Chegamos à vila.", "O ferreiro sumiu."));
  save_blocks(b, note, std::nullopt, paragraphs("Chegamos à vila.", "O ferreiro mentiu."));
  // This order decides which text wins: a's edit reaches the server first and stays in the note,
  // and b's goes to the copy.
  for (PassComputer* c : {&a, &b, &b, &a}) pass(*c);
  for (Computer* c : {static_cast<Computer*>(&a), static_cast<Computer*>(&b)}) {
    EXPECT_NE(text_of(*c, note).find("O ferreiro sumiu."), std::string::npos);
    const std::string copy = copies(*c);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the title begins this way.
    EXPECT_EQ(copy.rfind("Diário (conflito de sincronização, ", 0), 0u) << copy;
    // The date varies but its length does not, so a sample of the same size stands for it. A
    // second copy would lengthen the joined titles and fail here too.
    EXPECT_EQ(copy.size(), std::string("Diário (conflito de sincronização, dd/mm/aaaa)").size()) << copy;
    EXPECT_EQ(c->count("SELECT count(*) FROM notes n JOIN blocks b ON b.note_id = n.id WHERE n.title LIKE "
                       "'%(conflito%' AND b.content LIKE '%O ferreiro mentiu.%'"),
              1);
  }
  EXPECT_EQ(revisions(a, space), revisions(b, space));
}

TEST(SyncPullReports, MergedAddCountersAndKeepEachNoteOnceAtItsFirstPlace) {
  ApplyReport a;
  a.notes = {"n1", "n2"};
  a.kinds = {"NOTE"};
  a.applied = 2;
  ApplyReport b;
  // "n1" and "NOTE" are on both sides; the merge must leave them where the first report has them
  // and append only what is new.
  b.notes = {"n3", "n1"};
  b.kinds = {"EVENT", "NOTE"};
  b.applied = 1;
  b.failed = {FailedItem{"NOTE", "x", "não abriu"}};
  // Adds the second report into the first, so a is the one checked afterwards.
  merge_apply_records(a, b);
  EXPECT_EQ(a.notes, (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(a.kinds, (std::vector<std::string>{"NOTE", "EVENT"}));
  EXPECT_EQ(a.applied, 3u);
  EXPECT_EQ(a.failed.size(), 1u);
}

TEST_F(SyncEngineWait, WakesOnceForTicksSevenSevenEight) {
  // Carries the last tick and the backoff from one round to the next, so the rounds have to share
  // it.
  WaitLoopState state;
  for (const char* t : {R"({"tick":7})", R"({"tick":7})"}) server.fault_status("/v1/sync/wait", 200, json::parse(t));
  server.fault_status("/v1/sync/wait", 500, json::parse(R"({"code":"INTERNAL","message":"x"})"));
  server.fault_status("/v1/sync/wait", 200, json::parse(R"({"tick":8})"));
  // SetUp may have left these flags raised, and that would look like a wake from the first round.
  sync::engine_state(*b.engine).wake_now = false;
  sync::engine_state(*b.engine).refresh_spaces = false;
  std::vector<std::int64_t> sleeps;
  std::vector<bool> woke;
  for (int i = 0; i < 4; ++i) {
    sleeps.push_back(run_wait_round(*b.engine, &b.db(), state));
    // Reads the flag and lowers it in one step, so each entry tells of its own round alone.
    woke.push_back(sync::engine_state(*b.engine).wake_now.exchange(false));
  }
  // The first 7 is only remembered and the second brings nothing new. The 500 asks for a sleep of
  // 5 seconds and doesn't disturb the remembered tick, so the 8 after it is compared with 7 and
  // wakes the loop.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{0, 0, 5, 0}));
  EXPECT_EQ(woke, (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(sync::engine_state(*b.engine).refresh_spaces.load());
  EXPECT_EQ(state.backoff_seconds, 5);
}

TEST_F(SyncEngineWait, LongPollAnswersWhenAPushOfTheOtherComputerLands) {
  WaitLoopState state;
  // The first round only learns the current tick. Without it the round held below would be the
  // first, and a first tick wakes nothing.
  run_wait_round(*b.engine, &b.db(), state);
  ASSERT_TRUE(state.tick.has_value());
  sync::engine_state(*b.engine).wake_now = false;
  // The server holds this request until there is news, so it needs a thread of its own while a
  // pushes.
  std::thread held([&] { run_wait_round(*b.engine, &b.db(), state); });
  // Gives the request time to reach the server, so that the push lands while it is being held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a.new_note(space, "Acorda");
  run_push_cycle(*a.engine, a.db(), space);
  // The thread uses state by reference and sets the flag, so it must end before either is read or
  // goes out of scope.
  held.join();
  EXPECT_TRUE(sync::engine_state(*b.engine).wake_now.load());
}

TEST(SyncEngineThreads, NoSpaceMeansNoWaitRequestAndStopEndsBothThreads) {
  norvo::test::NorvoServer server;
  Computer c(server);
  c.sign_up("bia");
  WaitLoopState state;
  // With no linked space there is nothing to wait for: the round asks for a sleep of 5 seconds and
  // sends no request.
  EXPECT_EQ(run_wait_round(*c.engine, &c.db(), state), 5);
  EXPECT_EQ(server.requests("/v1/sync/wait"), 0);
  // The computer c owns its database, so the shared pointer gets a deleter that does nothing; the
  // real one would destroy it a second time. c is declared before the threads and outlives them.
  auto db = std::shared_ptr<db::DbState>(&c.db(), [](db::DbState*) {});
  SyncThreads threads(c.engine, db, c.emit);
  c.engine->kick();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The threads append to c's events, so they must have ended before the list is read.
  threads.stop();
  EXPECT_FALSE(c.events_named("sync://changed").empty());
}

}  // namespace
}  // namespace norvo::sync::test
