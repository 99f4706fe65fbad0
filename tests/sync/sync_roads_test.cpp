// Roads by which two computers once ended disagreeing for good: a push
// whose answer was lost while the other computer changed the same item, one
// occurrence changed on two computers, a received change this store could
// not write, a conflict whose merge kept failing, and a change sealed with a
// key a removed member still holds.
#include <gtest/gtest.h>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "sharing/invitations.h"
#include "sharing/members.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/joining.h"
#include "sync/transport/push_cycle.h"
#include "sync/spaces/sync_overview.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

struct PassComputer : Computer {
  using Computer::Computer;
  PassTimers timers;
};

class SyncRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    a1.sign_up("ana");
    key = turn_on_sync(a1);
    space = a1.new_space("Mesa de sexta");
    note = a1.new_note(space, "Diário");
    a1.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "EDITABLE"); });
    sync_link_workspace(*a1.engine, a1.db(), space, a1.emit);
    a2.sign_in("ana");
    sync_restore_with_recovery(*a2.engine, a2.db(), key);
    sync_bring_workspace(*a2.engine, a2.db(), space, a2.emit);
  }

  void pass(PassComputer& c) {
    c.engine->kick();
    run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
  }
  // Retries fall due at once.
  void later(Computer& c) {
    c.conn([](sqlite3* conn) { db::exec(conn, "UPDATE sync_outbox SET next_attempt_at = NULL WHERE status = 'RETRY'"); });
  }
  void rename(Computer& c, const std::string& title) {
    c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT content_revision FROM notes WHERE id = ?1");
      st.bind(1, note);
      st.step();
      db::SaveNotePayloadDto p;
      p.expected_content_revision = st.int64(0);
      p.title = title;
      db::save_note(conn, space, note, p);
    });
  }
  std::string title(Computer& c) { return text(c, "SELECT title FROM notes WHERE id = '" + note + "'"); }
  std::int64_t waiting(Computer& c) {
    return c.count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'");
  }
  std::string weekly_event(PassComputer& c) {
    return c.conn([&](sqlite3* conn) {
      const std::string calendar = calendar::get_or_create_workspace_calendar(conn, space, "America/Sao_Paulo").id;
      return calendar::create_event(conn, space, calendar, weekly_series("Mesa de quinta", false)).id;
    });
  }
  void set_override(Computer& c, const std::string& event, const std::string& type) {
    c.conn([&](sqlite3* conn) {
      calendar::SetEventOverridePayloadDto o;
      o.original_start = "2026-03-26T20:00:00";
      o.override_type = type;
      if (type == "MODIFIED") {
        o.title = "Mais tarde";
        o.timing = calendar::EventTimingDto{false,
                                            "America/Sao_Paulo",
                                            "2026-03-26T21:00:00",
                                            "2026-03-26T23:00:00",
                                            "2026-03-27T00:00:00Z",
                                            "2026-03-27T02:00:00Z",
                                            std::nullopt,
                                            std::nullopt};
      }
      calendar::set_event_override_command(conn, space, event, o);
    });
  }
  static std::string overrides_sql(const std::string& event) {
    return "SELECT group_concat(id || ':' || override_type, ',') FROM (SELECT * FROM event_overrides WHERE event_id = '" +
           event + "' ORDER BY id)";
  }
  std::int64_t server_count(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((server.data_dir() / "servidor.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  norvo::test::NorvoServer server;
  PassComputer a1{server, std::chrono::milliseconds(4000)};
  PassComputer a2{server, std::chrono::milliseconds(4000)};
  std::string key, space, note;
};

// The server took A1's push but its answer was cut; A2 changed the note on
// top of it before A1 sent the same mutation again. The server knows that
// mutation and acknowledges it without a conflict, so what A1's pull met
// while its record waited is all A1 will ever hear of A2's change.
TEST_F(SyncRoads, ALostPushAnswerDoesNotHideTheOtherComputersLaterChange) {
  rename(a1, "Da A1");
  server.fault_cut("/v1/sync/push", 3);
  pass(a1);  // the push is taken, its answer lost
  later(a1);
  pass(a1);
  later(a1);
  pass(a1);  // the cuts used up on retries that were taken too
  pass(a2);
  EXPECT_EQ(title(a2), "Da A1");
  rename(a2, "Da A2");
  pass(a2);
  pass(a1);  // meets A2's change while its own record still waits
  later(a1);
  pass(a1);
  pass(a1);
  EXPECT_EQ(title(a1), "Da A2");
  EXPECT_EQ(title(a2), "Da A2");
  EXPECT_EQ(waiting(a1), 0);
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices"), 0);
}

// The answer to A1's push was lost and A1 changed the note again before
// sending it once more: what the server holds is A1's own write, so the
// later change goes on top of it, with no notice and no copy.
TEST_F(SyncRoads, AnEditAfterALostPushAnswerIsNoConflict) {
  rename(a1, "Primeira");
  server.fault_cut("/v1/sync/push", 1);
  pass(a1);
  rename(a1, "Segunda");
  later(a1);
  pass(a1);
  pass(a2);
  EXPECT_EQ(title(a1), "Segunda");
  EXPECT_EQ(title(a2), "Segunda");
  EXPECT_EQ(waiting(a1), 0);
  for (Computer* c : {&a1, &a2}) {
    EXPECT_EQ(c->count("SELECT count(*) FROM sync_notices"), 0);
    EXPECT_EQ(c->count("SELECT count(*) FROM notes"), 1);
  }
}

// The same for an event: A1 renamed it (that answer lost), then made it
// all-day and cancelled one of its days. Its own earlier timed version must
// take neither away, nor tell of a conflict.
TEST_F(SyncRoads, AnAllDayDayChangedAfterALostPushAnswerStays) {
  const std::string event = weekly_event(a1);
  pass(a1);
  pass(a2);
  const auto update = [&](bool all_day, const std::string& name) {
    a1.conn([&](sqlite3* conn) {
      calendar::UpdateEventPayloadDto u;
      db::Statement st(conn, "SELECT sync_revision FROM events WHERE id = ?1");
      st.bind(1, event);
      st.step();
      u.expected_sync_revision = st.int64(0);
      u.fields = weekly_series(name, all_day);
      calendar::update_event(conn, space, event, u);
    });
  };
  update(false, "Mesa renomeada");
  server.fault_cut("/v1/sync/push", 1);
  pass(a1);
  update(true, "Mesa renomeada");
  a1.conn([&](sqlite3* conn) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = "2026-03-26";
    o.override_type = "CANCELLED";
    calendar::set_event_override_command(conn, space, event, o);
  });
  later(a1);
  for (PassComputer* c : {&a1, &a2, &a1}) pass(*c);
  for (Computer* c : {&a1, &a2}) {
    SCOPED_TRACE(c == &a1 ? "A1" : "A2");
    EXPECT_EQ(c->count("SELECT is_all_day FROM events WHERE id = '" + event + "'"), 1);
    EXPECT_EQ(c->count("SELECT count(*) FROM event_overrides WHERE override_type = 'CANCELLED'"), 1);
    EXPECT_EQ(c->count("SELECT count(*) FROM sync_notices"), 0);
    EXPECT_EQ(waiting(*c), 0);
  }
}

// A1 tags the note with a tag it has just made; A2, which has not pulled
// the tag yet, changes the same note and meets A1's version in its push.
TEST_F(SyncRoads, ATagMadeOnTheOtherComputerStaysOnANoteMergedBeforeTheTagArrived) {
  a1.conn([&](sqlite3* conn) {
    db::Statement st(conn, "SELECT content_revision FROM notes WHERE id = ?1");
    st.bind(1, note);
    st.step();
    db::SaveNotePayloadDto p;
    p.expected_content_revision = st.int64(0);
    p.tags = std::vector<std::string>{"Vilões"};
    db::save_note(conn, space, note, p);
  });
  const std::string tag = text(a1, "SELECT id FROM tags");
  pass(a1);
  rename(a2, "Da A2");
  run_push_cycle(*a2.engine, a2.db(), space);
  for (PassComputer* c : {&a2, &a1, &a2, &a2, &a1}) pass(*c);
  for (Computer* c : {&a1, &a2}) {
    SCOPED_TRACE(c == &a1 ? "A1" : "A2");
    EXPECT_EQ(title(*c), "Da A2");
    EXPECT_EQ(text(*c, "SELECT group_concat(tag_id) FROM note_tags WHERE note_id = '" + note + "'"), tag);
    EXPECT_EQ(waiting(*c), 0);
  }
}

// A1 moves the 26 March session, A2 cancels it before they meet: each made
// an override of its own for the one occurrence.
TEST_F(SyncRoads, OneOccurrenceChangedOnTwoComputersEndsAsOneOverrideEverywhere) {
  const std::string event = weekly_event(a1);
  pass(a1);
  pass(a2);
  set_override(a1, event, "MODIFIED");
  set_override(a2, event, "CANCELLED");
  for (PassComputer* c : {&a1, &a2, &a1, &a2, &a1}) pass(*c);
  const std::string kept = text(a1, overrides_sql(event));
  EXPECT_EQ(kept.find(','), std::string::npos) << kept;
  EXPECT_EQ(text(a2, overrides_sql(event)), kept);
  EXPECT_EQ(waiting(a1) + waiting(a2), 0);
  // The server holds one live override, and a third computer takes just it.
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), 1);
  PassComputer a3{server};
  a3.sign_in("ana");
  sync_restore_with_recovery(*a3.engine, a3.db(), key);
  sync_bring_workspace(*a3.engine, a3.db(), space, a3.emit);
  EXPECT_EQ(text(a3, overrides_sql(event)), kept);
  // The computer whose override lost is told; nothing was left unwritten.
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices WHERE kind = 'THEIRS_KEPT' AND entity_type = "
                     "'EVENT_OVERRIDE'") +
                a2.count("SELECT count(*) FROM sync_notices WHERE kind = 'THEIRS_KEPT' AND entity_type = "
                         "'EVENT_OVERRIDE'"),
            1);
  for (Computer* c : {&a1, &a2, &a3}) EXPECT_EQ(c->count("SELECT count(*) FROM sync_notices WHERE kind = 'NOT_APPLIED'"), 0);
}

// The series becomes all-day on A1 while A2 moves one of its timed
// occurrences: that override names no occurrence of the new series.
TEST_F(SyncRoads, AnOverrideOfASeriesThatTurnedAllDayGoesOnBoth) {
  const std::string event = weekly_event(a1);
  pass(a1);
  pass(a2);
  a1.conn([&](sqlite3* conn) {
    calendar::UpdateEventPayloadDto u;
    db::Statement st(conn, "SELECT sync_revision FROM events WHERE id = ?1");
    st.bind(1, event);
    st.step();
    u.expected_sync_revision = st.int64(0);
    u.fields = weekly_series("Mesa de quinta", true);
    calendar::update_event(conn, space, event, u);
  });
  set_override(a2, event, "MODIFIED");
  for (PassComputer* c : {&a1, &a2, &a1, &a2, &a1}) pass(*c);
  EXPECT_EQ(text(a1, overrides_sql(event)), "<none>");
  EXPECT_EQ(text(a2, overrides_sql(event)), "<none>");
  EXPECT_EQ(a2.count("SELECT is_all_day FROM events WHERE id = '" + event + "'"), 1);
  EXPECT_EQ(waiting(a1) + waiting(a2), 0);
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), 0);
  EXPECT_EQ(a2.count("SELECT count(*) FROM sync_notices WHERE kind = 'THEIRS_KEPT'"), 1);
  for (Computer* c : {&a1, &a2}) EXPECT_EQ(c->count("SELECT count(*) FROM sync_notices WHERE kind = 'NOT_APPLIED'"), 0);
}

// Here a rule of this store refuses A2's title for a while. The change is
// neither lost nor silent: a notice, the overview, and the title once the
// store takes it.
TEST_F(SyncRoads, AReceivedChangeThatCannotBeWrittenIsToldAndWrittenLater) {
  a1.conn([](sqlite3* c) {
    db::exec(c, "CREATE TRIGGER teste_recusa BEFORE UPDATE OF title ON notes WHEN NEW.title = 'Da A2' "
                "BEGIN SELECT RAISE(ABORT, 'Recusado neste teste.'); END");
  });
  rename(a2, "Da A2");
  pass(a2);
  pass(a1);
  pass(a1);
  EXPECT_EQ(title(a1), "Diário");
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices WHERE kind = 'NOT_APPLIED' AND entity_id = '" + note + "'"), 1);
  std::int64_t shown = -1;
  for (const auto& w : sync_overview(*a1.engine, a1.db()).workspaces)
    if (w.workspace_id == space) shown = w.notices;
  EXPECT_EQ(shown, 1);
  a1.conn([](sqlite3* c) { db::exec(c, "DROP TRIGGER teste_recusa"); });
  pass(a1);
  EXPECT_EQ(title(a1), "Da A2");
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices WHERE kind = 'NOT_APPLIED'"), 1);
}

// A conflict whose merge cannot be written five times running: the local
// change stays in a copy, the server's version comes once it can, and
// nothing is set aside for good.
TEST_F(SyncRoads, AConflictThatCannotBeMergedKeepsBothVersions) {
  rename(a2, "Da A2");
  pass(a2);
  a1.conn([](sqlite3* c) {
    db::exec(c, "CREATE TRIGGER teste_recusa BEFORE UPDATE OF title ON notes WHEN NEW.title = 'Da A2' "
                "BEGIN SELECT RAISE(ABORT, 'Recusado neste teste.'); END");
  });
  rename(a1, "Da A1");
  for (int attempt = 0; attempt < 5; ++attempt) {
    later(a1);
    run_push_cycle(*a1.engine, a1.db(), space);
  }
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_outbox WHERE status = 'DEAD_LETTER'"), 0);
  EXPECT_EQ(a1.count("SELECT count(*) FROM notes WHERE title LIKE 'Da A1 (conflito de sincronização, %'"), 1);
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices WHERE kind = 'FORKED' AND entity_id = '" + note + "'"), 1);
  // The other computer's version is not here yet: the notice says it comes.
  EXPECT_EQ(text(a1, "SELECT message FROM sync_notices WHERE kind = 'FORKED'"),
            "“Da A2” mudou nos dois computadores e as mudanças não deram para juntar. A versão do outro computador não "
            "pôde ser gravada aqui e volta quando puder ser gravada; a sua está em “" +
                text(a1, "SELECT title FROM notes WHERE title LIKE 'Da A1 (conflito de sincronização, %'") + "”.");
  a1.conn([](sqlite3* c) { db::exec(c, "DROP TRIGGER teste_recusa"); });
  pass(a1);
  pass(a2);
  pass(a1);
  EXPECT_EQ(title(a1), "Da A2");
  EXPECT_EQ(title(a2), "Da A2");
  EXPECT_EQ(a2.count("SELECT count(*) FROM notes WHERE title LIKE 'Da A1 (conflito de sincronização, %'"), 1);
  EXPECT_EQ(waiting(a1) + waiting(a2), 0);
}

// Bia is removed from the space on A1, which changes its key. A2, the
// other computer of the same account, has not heard of the new key when it
// next pushes: what it sends must not open with the key Bia still holds.
TEST_F(SyncRoads, AChangeSentAfterAMemberLeftIsSealedWithTheNewKey) {
  PassComputer b{server};
  b.sign_up("bia");
  turn_on_sync(b);
  sharing::send_space_invite(*a1.client, space, "bia", "EDITOR");
  sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
  sync_space_list_step(*a1.engine, a1.db());
  sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  const auto b_link = b.conn([&](sqlite3* c) { return load_sync_link(c, space); });
  ASSERT_TRUE(b_link.has_value());
  const auto old_keys = load_space_keys(*b.engine, b.db(), *b_link);

  pass(a2);
  remove_member_with_rotation(*a1.engine, a1.db(), space, require_sync_session(*b.engine));
  rename(a2, "Depois da saída");
  pass(a2);
  EXPECT_EQ(waiting(a2), 0);
  EXPECT_EQ(a2.count("SELECT key_version FROM sync_links"), 2);
  const std::string sealed = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2((server.data_dir() / "servidor.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sealed FROM sync_entities WHERE entity_id = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, note.c_str(), -1, SQLITE_TRANSIENT);
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }();
  ASSERT_FALSE(sealed.empty());
  EXPECT_THROW(open_received_item(*b.engine, old_keys, space, "NOTE", note, sealed), CommandError);
  pass(a1);
  EXPECT_EQ(title(a1), "Depois da saída");
}

// The same, but A2 pushes before it asks the server about its spaces: the
// server refuses the push sealed with the replaced key, and the cycle takes
// the new key and sends it again at once.
TEST_F(SyncRoads, APushSealedWithAReplacedKeyIsSentAgainWithTheNewOne) {
  PassComputer b{server};
  b.sign_up("bia");
  turn_on_sync(b);
  sharing::send_space_invite(*a1.client, space, "bia", "EDITOR");
  sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
  sync_space_list_step(*a1.engine, a1.db());
  sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  pass(a2);
  remove_member_with_rotation(*a1.engine, a1.db(), space, require_sync_session(*b.engine));
  rename(a2, "Depois da saída");
  a2.pushes->clear();
  run_push_cycle(*a2.engine, a2.db(), space);
  EXPECT_EQ(*a2.pushes, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(waiting(a2), 0);
  EXPECT_EQ(a2.count("SELECT key_version FROM sync_links"), 2);
  pass(a1);
  EXPECT_EQ(title(a1), "Depois da saída");
}

}  // namespace
}  // namespace norvo::sync::test
