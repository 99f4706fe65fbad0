// Calendar shares between computers of different accounts against the real
// norvo-server: sharing, accepting, the pass that pushes and pulls the
// sealed feed, organizations' features, stopping, and the push's failures.
#include <gtest/gtest.h>

#include <string>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "play/session_records.h"
#include "sharing/calendar_share_commands.h"
#include "sharing/calendar_share_round.h"
#include "sharing/organizations_join.h"
#include "sync/keys/recovery.h"
#include "sync/sync_loop.h"
#include "sync/sync_world.h"

namespace norvo::sharing {
namespace {

using sync::test::error_of;

// A test computer with a chosen space and calendar. Both ids stay empty until place() or the
// fixture fills them, and sharing reads `space` while accepting reads both, so one of the two has
// to run first.
struct Desk : sync::test::Computer {
  using Computer::Computer;
  // Every pass here may run the share round: the minute between rounds is
  // the loop's business, not these tests'.
  void pass() {
    timers.last_shared_check.reset();
    engine->kick();
    sync::run_sync_pass(*engine, &db(), emit, timers);
  }
  // Turns the account's keys on as a user would: the setup hands out a recovery key and asks for
  // some of its groups, and the finish takes those groups back as answers. A computer that skips
  // this has no account key, which the test with Carla relies on.
  void open_keys() {
    const sync::RecoverySetupDto dto = sync::sync_begin_setup(*engine);
    std::vector<std::string> answers;
    // `p` counts groups from 1, and each group takes five positions of which the first four are
    // the answer: p = 3 reads characters 10 to 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync::sync_finish_setup(*engine, db(), answers);
  }
  // Picks the oldest space of this computer and gets its calendar, creating it when there is none.
  // A recipient needs this before it can accept a share.
  void place() {
    space = conn([](sqlite3* c) {
      db::Statement st(c, "SELECT id FROM workspaces ORDER BY created_at LIMIT 1");
      st.step();
      return st.text(0);
    });
    calendar = conn([&](sqlite3* c) { return calendar::get_or_create_workspace_calendar(c, space, "UTC").id; });
  }
  // The first column of the first row only, so queries over several rows join them with
  // group_concat. No row and a NULL come back as different words, which keeps the two apart in a
  // failed comparison.
  std::string text(const std::string& sql) {
    return conn([&](sqlite3* c) {
      db::Statement st(c, sql);
      if (!st.step()) return std::string("<none>");
      return st.is_null(0) ? std::string("<null>") : st.text(0);
    });
  }
  // Kept from one pass to the next, which is why pass() has to clear the share check in it.
  sync::PassTimers timers;
  std::string space, calendar;
};

// A weekly event on Thursdays with no end: 5, 12, 19, 26 March and on. São Paulo is three hours
// behind UTC, so 20:00 to 23:00 there is 23:00Z to 02:00Z of the next day; local and UTC times
// have to be changed together.
calendar::EventFieldsDto weekly(const std::string& title) {
  calendar::EventFieldsDto f;
  f.title = title;
  f.timing.timezone_id = "America/Sao_Paulo";
  f.timing.start_local = "2026-03-05T20:00:00";
  f.timing.end_local = "2026-03-05T23:00:00";
  f.timing.start_utc = "2026-03-05T23:00:00Z";
  f.timing.end_utc = "2026-03-06T02:00:00Z";
  f.rrule = "FREQ=WEEKLY";
  return f;
}

// Ana shares and Beto receives, both with their account keys open. Ana's calendar holds one series
// with a cancelled date, a moved date and two session records, so a feed has something of every
// kind to carry.
class CalendarShares : public ::testing::Test {
 protected:
  void SetUp() override {
    install_calendar_share_round();
    a.sign_up("ana");
    a.open_keys();
    b.sign_up("beto");
    b.open_keys();
    b.place();
    // Ana's fields are set by hand instead of through place(), because the shared space is a new
    // one with its own name; the first test looks for that name on Beto's side.
    a.space = a.new_space("Mesa de Quinta");
    a.conn([&](sqlite3* c) {
      a.calendar = calendar::get_or_create_workspace_calendar(c, a.space, "America/Sao_Paulo").id;
      series = calendar::create_event(c, a.space, a.calendar, weekly("Campanha")).id;
      calendar::SetEventOverridePayloadDto off;
      // An override names its occurrence by the local start the series gives it. 12 March is the
      // second occurrence; the third, 19 March, keeps its entry under that date although it moves
      // to the 20th.
      off.original_start = "2026-03-12T20:00:00";
      off.override_type = "CANCELLED";
      calendar::set_event_override_command(c, a.space, series, off);
      calendar::SetEventOverridePayloadDto moved;
      moved.original_start = "2026-03-19T20:00:00";
      moved.override_type = "MODIFIED";
      moved.timing = calendar::EventTimingDto{false, "America/Sao_Paulo", "2026-03-20T20:00:00",
                                              "2026-03-20T23:00:00", "2026-03-20T23:00:00Z",
                                              "2026-03-21T02:00:00Z", std::nullopt, std::nullopt};
      calendar::set_event_override_command(c, a.space, series, moved);
      // Held sessions on the first and fourth occurrences, the two that no override touches. The
      // rows go straight into the table, with `original_start` in the same local form as the
      // overrides: "05" gives 2026-03-05T20:00:00.
      for (const char* day : {"05", "26"}) {
        db::Statement(c,
                      "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, "
                      "session_date, recorded_by_name, created_at, updated_at, attendance) VALUES (?1, ?2, ?3, ?4, "
                      "'HELD', ?5, 'Ana', 'x', 'x', 'NONE')")
            .bind(1, new_uuid_v4().to_string())
            .bind(2, a.space)
            .bind(3, series)
            .bind(4, std::string("2026-03-") + day + "T20:00:00")
            .bind(5, std::string("2026-03-") + day)
            .run();
      }
    });
  }

  // The target goes through exactly as given, blanks included, so tests can check how the command
  // treats it. A refusal is thrown, and tests catch it with error_of.
  play::ShareOutDto share_with(Desk& from, const std::string& target) {
    return sync_share_calendar(*from.engine, from.db(), from.space, target);
  }
  // Places the share in the calendar the receiving computer already has. Without a color the
  // command gets an empty optional.
  imports::SubscriptionDto accept(Desk& to, const std::string& share, const std::optional<std::string>& color = {}) {
    return sync_accept_calendar_share(*to.engine, to.db(), share, to.space, to.calendar, color);
  }
  // Counts live events that arrived through a share, found by the import id of their subscription.
  // Once the subscription is gone this is 0 even if the events stay, so the tests on stopping
  // count the events table directly.
  std::int64_t received_events(Desk& d) {
    return d.count(
        "SELECT COUNT(*) FROM events e JOIN calendar_subscriptions s ON s.import_id = e.import_id WHERE "
        "e.is_trashed = 0 AND s.share_id IS NOT NULL");
  }
  // Uploads and downloads use this same address. A fault set on it hits whichever computer passes
  // next, and a request count mixes both directions.
  std::string feed_path(const std::string& share) { return "/v1/sync/calendar-shares/" + share + "/feed"; }

  // Declared before the computers because they are built on it; members are destroyed in reverse
  // order, so the server outlives them.
  norvo::test::NorvoServer server;
  Desk a{server};
  Desk b{server};
  std::string series;
};

TEST_F(CalendarShares, AnAcceptedShareCarriesTheSeriesItsChangesAndItsRecordsAndFollowsARename) {
  // The blanks around the name are dropped before it is stored as the label.
  const play::ShareOutDto made = share_with(a, " beto ");
  EXPECT_EQ(made.status, "PENDING");
  EXPECT_EQ(made.target_label, "beto");
  EXPECT_EQ(made.workspace_id, a.space);

  CalendarSharesDto seen = sync_calendar_shares(*b.engine, b.db());
  ASSERT_EQ(seen.incoming.size(), 1u);
  EXPECT_EQ(seen.incoming[0].share_id, made.id);
  EXPECT_EQ(seen.incoming[0].status, "PENDING");
  EXPECT_FALSE(seen.incoming[0].placed.has_value());

  // The color comes back trimmed and in lower case. The name is a provisional one made from the
  // owner's, since no feed has been uploaded yet.
  const imports::SubscriptionDto placed = accept(b, made.id, " #A1B2C3 ");
  EXPECT_EQ(placed.name, "Calendário de Ana");
  EXPECT_EQ(placed.color, "#a1b2c3");
  EXPECT_EQ(placed.share_id, made.id);
  EXPECT_EQ(sync_calendar_shares(*b.engine, b.db()).incoming[0].placed, std::optional(placed));

  // The order matters: Ana's pass uploads the feed and Beto's then fetches it. The other way
  // round, Beto would find nothing to apply.
  a.pass();
  b.pass();
  EXPECT_EQ(a.text("SELECT status || '|' || coalesce(last_error, '-') FROM calendar_shares_out"), "ACCEPTED|-");
  EXPECT_EQ(received_events(b), 1);
  // The inner query sorts before the join, so the cancelled 12 March comes ahead of the moved 19
  // March.
  EXPECT_EQ(b.text("SELECT group_concat(override_type, ',') FROM (SELECT override_type FROM event_overrides ORDER "
                   "BY original_start)"),
            "CANCELLED,MODIFIED");
  EXPECT_EQ(b.text("SELECT group_concat(session_date, ',') FROM (SELECT session_date FROM session_records ORDER BY "
                   "original_start)"),
            "2026-03-05,2026-03-26");
  // The first feed replaces the provisional name with the space's own.
  EXPECT_EQ(b.text("SELECT name || '|' || share_owner FROM calendar_subscriptions"), "Mesa de Quinta|Usuário Local");  // the sharing computer's own user
  const auto applied = b.events_named("sync://applied");
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(json::write(applied.back()),
            R"({"kinds":["EVENT","SESSION_RECORD"],"notes":[],"workspaceId":")" + b.space + R"("})");

  a.conn([&](sqlite3* c) {
    // The change carries the revision the event has right now, read in the same call.
    calendar::UpdateEventPayloadDto change{calendar::load_event(c, a.space, series).sync_revision,
                                           weekly("Campanha nova")};
    change.fields.rrule = "FREQ=WEEKLY";
    calendar::update_event(c, a.space, series, change);
  });
  a.pass();
  b.pass();
  EXPECT_EQ(b.text("SELECT title FROM events WHERE is_trashed = 0"), "Campanha nova");

  // Taken after both computers are up to date. Ana's next pass has no change to send and must
  // leave the count as it is, so it may not even read the feed's address.
  const std::int64_t uploads = server.requests(feed_path(made.id));
  a.pass();
  EXPECT_EQ(server.requests(feed_path(made.id)), uploads);

  // With `true` the recipient also gives up the events, not just the subscription.
  sync_stop_calendar_share(*b.engine, b.db(), made.id, true);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM events WHERE is_trashed = 0"), 0);
  a.pass();
  // Ana learns of the stop in her own pass. Her row stays, marked STOPPED, and the list of
  // outgoing shares leaves it out.
  EXPECT_EQ(a.text("SELECT status FROM calendar_shares_out"), "STOPPED");
  EXPECT_TRUE(sync_calendar_shares(*a.engine, a.db()).outgoing.empty());
}

TEST_F(CalendarShares, ARecipientsOrganizationLetsTheSpaceRecordSessionsUntilTheShareStops) {
  Desk c{server};
  c.sign_up("carla");
  const auto made_org = server.admin({"organizacao", "Clube", "--recurso", "registro-de-sessoes"});
  ASSERT_EQ(made_org.exit_code, 0);
  // The share list right after the redeem fails; the redeem still answers.
  server.fault_status("/v1/sync/calendar-shares", 500, json::Value::object());
  // The code to redeem is the last line the admin command printed.
  const auto organizations = sharing::sync_redeem_code(*c.client, c.db(), made_org.last_line);
  ASSERT_EQ(organizations.size(), 1u);
  EXPECT_EQ(organizations[0].features, std::vector<std::string>{"registro-de-sessoes"});
  // Exactly one request shows that the redeem itself met the fault. Left unused, it would have hit
  // the share created next, which goes to the same address.
  EXPECT_EQ(server.requests("/v1/sync/calendar-shares"), 1);
  const play::ShareOutDto made = share_with(a, "carla");
  auto can_record = [&] { return a.conn([&](sqlite3* conn) { return play::can_record_sessions(conn, a.space); }); };
  // Creating the share does not bring the recipient's features along. They reach Ana's row when
  // the list is read, and recording is allowed from then on, although Carla never accepts in this
  // test.
  EXPECT_FALSE(can_record());
  sync_calendar_shares(*a.engine, a.db());
  EXPECT_EQ(a.text("SELECT organization_features FROM calendar_shares_out"), R"(["registro-de-sessoes"])");
  EXPECT_TRUE(can_record());
  sync_stop_calendar_share(*a.engine, a.db(), made.id, false);
  // Stopping takes the permission away at once, with no pass in between.
  EXPECT_FALSE(can_record());
}

TEST_F(CalendarShares, AShareTheOwnerStopsLeavesTheRecipientItsEventsAndAFailedPullChangesNothing) {
  const play::ShareOutDto made = share_with(a, "beto");
  accept(b, made.id);
  a.pass();
  // A reply that is not even JSON. The fault serves one request, so Beto's second pass reaches the
  // real feed.
  server.fault_status_text(feed_path(made.id), 500, "lixo");
  b.pass();
  EXPECT_EQ(received_events(b), 0);
  // The revision stays at 0 along with the events; had it moved, the next pass could take the feed
  // as already applied.
  EXPECT_EQ(b.count("SELECT share_revision FROM calendar_subscriptions"), 0);
  b.pass();
  EXPECT_EQ(received_events(b), 1);
  EXPECT_EQ(b.count("SELECT share_revision FROM calendar_subscriptions"), 1);

  sync_stop_calendar_share(*a.engine, a.db(), made.id, false);
  // The owner's own stop removes the row, unlike a stop by the recipient, which leaves it as
  // STOPPED.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM calendar_shares_out"), 0);
  b.pass();
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  // Beto finds out in his pass and loses the subscription, but the event stays live in his
  // calendar.
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM events WHERE is_trashed = 0"), 1);
}

TEST_F(CalendarShares, APushThatFailsKeepsOnlyItsMessageAndTheNextPassGoesThrough) {
  const play::ShareOutDto made = share_with(a, "beto");
  accept(b, made.id);
  a.pass();
  // Revision and fingerprint of the last upload in one text, so a single comparison shows that a
  // failed push moved neither.
  const std::string uploaded = a.text("SELECT feed_revision || '|' || coalesce(feed_fingerprint, '-') FROM calendar_shares_out");
  // Gives the push something to send. With an unchanged calendar the pass would make no feed
  // request and the faults would never be met.
  a.conn([&](sqlite3* c) {
    calendar::UpdateEventPayloadDto change{calendar::load_event(c, a.space, series).sync_revision, weekly("Outra")};
    calendar::update_event(c, a.space, series, change);
  });
  auto last_error = [&] { return a.text("SELECT coalesce(last_error, '-') FROM calendar_shares_out"); };

  // One way for the push to fail: the faults to set up before the pass and the message it must
  // leave in the row.
  struct Road {
    std::function<void()> faults;
    std::string message;
  };
  const Road roads[] = {
      {[&] { server.fault_status_text(feed_path(made.id), 500, "lixo"); }, "Falha ao mandar o calendário."},
      {[&] { server.fault_cut(feed_path(made.id)); },
       "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo."},
      {[&] {
         // A conflict, the revision read, a conflict again, the revision read.
         server.fault_status(feed_path(made.id), 409, json::Value::object());
         // A stall of zero lets the real server answer, but takes its turn in the queue. Without
         // it the second 409 would fall on the read of the revision instead of on the second
         // upload.
         server.fault_stall(feed_path(made.id), 0);
         server.fault_status(feed_path(made.id), 409, json::Value::object());
       },
       "O calendário mudou no servidor; vai de novo na próxima volta."},
  };
  // Each pass uses up its own faults, and the unsent change remains for the next one because the
  // row still describes the old upload.
  for (const auto& road : roads) {
    road.faults();
    a.pass();
    EXPECT_EQ(last_error(), road.message);
    EXPECT_EQ(a.text("SELECT feed_revision || '|' || coalesce(feed_fingerprint, '-') FROM calendar_shares_out"), uploaded);
  }
  // One conflict, then the upload goes over the revision read back. The
  // cut reply above came after the server had taken that upload, so the
  // server is at 2 and this upload makes 3.
  server.fault_status(feed_path(made.id), 409, json::Value::object());
  a.pass();
  // A push that goes through clears the message of the earlier failures.
  EXPECT_EQ(last_error(), "-");
  EXPECT_EQ(a.count("SELECT feed_revision FROM calendar_shares_out"), 3);
}

TEST_F(CalendarShares, ARecipientWithoutAnAccountKeyGetsNoFeedUntilTheKeyGoesThrough) {
  Desk c{server};
  // Carla signs up but never opens her keys. Accepting works all the same; the sealing is what has
  // to wait.
  c.sign_up("carla");
  c.place();
  const play::ShareOutDto made = share_with(a, "carla");
  accept(c, made.id);
  a.pass();
  EXPECT_EQ(a.text("SELECT last_error FROM calendar_shares_out"), "Quem recebeu ainda não tem a chave da conta.");
  // The share's own key is already stored on Ana's side, yet nothing goes to the feed's address.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM calendar_shares_out WHERE share_key IS NOT NULL"), 1);
  EXPECT_EQ(server.requests(feed_path(made.id)), 0);
}

TEST_F(CalendarShares, AcceptingCountsEverySubscriptionAndARefusalLeavesNoNewOneBehind) {
  const play::ShareOutDto first = share_with(a, "beto");
  b.conn([&](sqlite3* c) {
    const std::string user = db::current_user_id(c);
    // Ordinary subscriptions with no share behind them. These 29 and the first accepted share make
    // 30, the full limit, so the second share is one too many.
    for (int i = 0; i < 29; ++i) {
      db::Statement(c,
                    "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, 'Agenda', 'x')")
          .bind(1, new_uuid_v4().to_string()).bind(2, user).bind(3, b.space).bind(4, b.calendar).run();
    }
  });
  accept(b, first.id);
  // Accepting again answers the same subscription, above the limit too.
  EXPECT_EQ(accept(b, first.id).share_id, first.id);
  const play::ShareOutDto second = share_with(a, "beto");
  EXPECT_EQ(error_of([&] { accept(b, second.id); }).message, "Dá para manter até 30 agendas atualizadas.");

  // Clears the ordinary ones, leaving one subscription, so that the next refusals come from the
  // server and not from the limit.
  b.conn([](sqlite3* c) { db::exec(c, "DELETE FROM calendar_subscriptions WHERE share_id IS NULL"); });
  server.fault_status("/v1/sync/calendar-shares/" + second.id + "/accept", 403,
                      json::parse(R"({"error":{"code":"FORBIDDEN","message":"Não pode."}})"));
  // A refusal that brings a message shows it as it came. The 503 below has an empty body, so the
  // command's own text is used.
  EXPECT_EQ(error_of([&] { accept(b, second.id); }).message, "Não pode.");
  server.fault_status("/v1/sync/calendar-shares/" + first.id + "/accept", 503, json::Value::object());
  EXPECT_EQ(error_of([&] { accept(b, first.id); }).message, "Não foi possível aceitar o calendário.");
  // Neither refusal changed the table: nothing was left for the second share, and the first kept
  // its subscription.
  EXPECT_EQ(b.text("SELECT group_concat(share_id) FROM calendar_subscriptions"), first.id);
}

TEST_F(CalendarShares, OnlyAnAdministratorSharesAndABlankTargetIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(error_of([&] { share_with(a, "   "); }).message, "Digite o nome de usuário ou o e-mail da pessoa.");
  // Counted before anything else in this test reaches the server's list of shares.
  EXPECT_EQ(server.requests("/v1/sync/calendar-shares"), 0);
  a.conn([&](sqlite3* c) {
    db::exec(c, "UPDATE workspace_members SET role = 'EDITOR' WHERE workspace_id = '" + a.space + "'");
  });
  // The target is blank here too, yet the answer is about the role: the role is checked before the
  // target.
  EXPECT_EQ(error_of([&] { share_with(a, ""); }).message, "Só quem administra o espaço compartilha o calendário dele.");
  // Beto administers his own space, so this passes both local checks and fails on a user name
  // nobody has.
  EXPECT_EQ(error_of([&] { share_with(b, "ninguem-aqui"); }).code, CommandErrorCode::StorageError);
}

TEST_F(CalendarShares, ASessionEndedOnTheServerAnswersNoActiveSessionAndKeepsNoRow) {
  const json::Value ended = json::parse(R"({"error":{"code":"UNAUTHORIZED","message":"Sessão expirada. Entre de novo."}})");
  server.fault_status("/v1/sync/calendar-shares", 401, ended);
  // The refresh has to be refused as well; otherwise the computer could renew its session and try
  // the share again.
  server.fault_status("/v1/auth/refresh", 401, ended);
  const CommandError e = error_of([&] { share_with(a, "beto"); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  EXPECT_EQ(e.message, "Sessão expirada. Entre de novo.");
  // The stored session is dropped, while the server's own message still reaches the user.
  EXPECT_FALSE(a.client->has_stored_session());
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM calendar_shares_out"), 0);
}

}  // namespace
}  // namespace norvo::sharing
