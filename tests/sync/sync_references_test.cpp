// What a received item names (a note's notebook and tags, an event's notes,
// an override's series, a vote's poll) on three computers against the real
// norvo-server: two of Ana's, who owns the space, and Bia's, an editor. The
// server sends each item at its latest write, so a name may come before
// what it names, or after it went for good.
#include <gtest/gtest.h>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "calendar/note_event_links.h"
#include "notebooks/notebook_trash.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notes/note_trash.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "play/polls.h"
#include "sharing/invitations.h"
#include "store/rows.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

struct PassComputer : Computer {
  PassComputer(const norvo::test::NorvoServer& server, std::string label)
      : Computer(server, std::chrono::milliseconds(4000)), name(std::move(label)) {}
  std::string name;
  PassTimers timers;
};

class SyncReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    a1.sign_up("ana");
    const std::string key = turn_on_sync(a1);
    space = a1.new_space("Mesa de sexta");
    sync_link_workspace(*a1.engine, a1.db(), space, a1.emit);
    a2.sign_in("ana");
    sync_restore_with_recovery(*a2.engine, a2.db(), key);
    sync_bring_workspace(*a2.engine, a2.db(), space, a2.emit);
    b.sign_up("bia");
    turn_on_sync(b);
    sharing::send_space_invite(*a1.client, space, "bia", "EDITOR");
    sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
    sync_space_list_step(*a1.engine, a1.db());
    sync_bring_workspace(*b.engine, b.db(), space, b.emit);
    quiet();
  }

  void pass(PassComputer& c) {
    c.engine->kick();
    run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
  }
  void quiet() {
    for (int round = 0; round < 3; ++round)
      for (PassComputer* c : all) pass(*c);
  }
  std::int64_t waiting(Computer& c) {
    return c.count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'") +
           c.count("SELECT count(*) FROM sync_held_items");
  }
  // Every computer answers the query alike, with nothing left to send or
  // waiting.
  void expect_everywhere(const std::string& query, const std::string& expected) {
    for (PassComputer* c : all) {
      SCOPED_TRACE(c->name);
      EXPECT_EQ(text(*c, query), expected);
      EXPECT_EQ(waiting(*c), 0);
    }
  }
  // The retries waiting on `c` come due at `when` (an SQL value).
  void retry_at(PassComputer& c, const std::string& when) {
    c.conn([&](sqlite3* conn) {
      db::Statement(conn, "UPDATE sync_outbox SET next_attempt_at = " + when + " WHERE status = 'RETRY'").run();
    });
  }
  std::string note_in(PassComputer& c, const std::optional<std::string>& notebook, const std::string& title) {
    return c.conn([&](sqlite3* conn) {
      db::CreateNotePayloadDto p;
      p.title = title;
      p.notebook_id = notebook;
      const std::string id = db::create_note_in_default_notebook(conn, space, p).id;
      db::set_note_visibility(conn, space, id, "EDITABLE");
      return id;
    });
  }
  void save(PassComputer& c, const std::string& note, const std::function<void(db::SaveNotePayloadDto&)>& fill) {
    c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT content_revision FROM notes WHERE id = ?1");
      st.bind(1, note);
      st.step();
      db::SaveNotePayloadDto p;
      p.expected_content_revision = st.int64(0);
      fill(p);
      db::save_note(conn, space, note, p);
    });
  }
  std::string new_event(PassComputer& c, bool all_day) {
    return c.conn([&](sqlite3* conn) {
      const std::string calendar = calendar::get_or_create_workspace_calendar(conn, space, "America/Sao_Paulo").id;
      return calendar::create_event(conn, space, calendar, weekly_series("Mesa de quinta", all_day)).id;
    });
  }
  void switch_series(PassComputer& c, const std::string& event, bool all_day) {
    c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT sync_revision FROM events WHERE id = ?1");
      st.bind(1, event);
      st.step();
      calendar::UpdateEventPayloadDto u;
      u.expected_sync_revision = st.int64(0);
      u.fields = weekly_series("Mesa de quinta", all_day);
      calendar::update_event(conn, space, event, u);
    });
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
  PassComputer a1{server, "A1"};
  PassComputer a2{server, "A2"};
  PassComputer b{server, "B"};
  std::vector<PassComputer*> all{&a1, &a2, &b};
  std::string space;
};

// The named item changed after it was named, so it comes after the name.
TEST_F(SyncReferences, ANameThatArrivesBeforeWhatItNamesIsKept) {
  struct Road {
    const char* what;
    std::function<std::string()> name;           // answers the query of the reference
    std::function<void()> change_what_is_named;  // after a pass
  };
  std::string notebook, tag, event, note;
  const std::vector<Road> roads = {
      {"a notebook renamed after a note went into it",
       [&] {
         notebook = a1.conn([&](sqlite3* c) { return db::create_notebook(c, space, "Caderno novo").id; });
         note = note_in(a1, notebook, "Nota no caderno novo");
         return "SELECT notebook_id FROM notes WHERE id = '" + note + "'";
       },
       [&] { a1.conn([&](sqlite3* c) { db::rename_notebook(c, space, notebook, "Caderno renomeado"); }); }},
      {"a tag renamed after a note was tagged",
       [&] {
         note = note_in(a1, std::nullopt, "Nota etiquetada");
         save(a1, note, [](db::SaveNotePayloadDto& p) { p.tags = std::vector<std::string>{"Vilões"}; });
         tag = text(a1, "SELECT tag_id FROM note_tags WHERE note_id = '" + note + "'");
         return "SELECT group_concat(tag_id) FROM note_tags WHERE note_id = '" + note + "'";
       },
       [&] {
         a1.conn([&](sqlite3* c) {
           db::UpdateTagPayloadDto u;
           u.name = "Vilãs";
           db::update_space_tag(c, space, tag, u);
         });
       }},
      {"a note edited after it was linked to an event",
       [&] {
         note = note_in(a1, std::nullopt, "Preparação");
         event = new_event(a1, false);
         a1.conn([&](sqlite3* c) { calendar::set_note_event_link(c, space, event, note, "PREPARATION", true); });
         return "SELECT note_id FROM note_event_relations WHERE event_id = '" + event + "'";
       },
       [&] { save(a1, note, [](db::SaveNotePayloadDto& p) { p.title = "Preparação revista"; }); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const std::string query = road.name();
    const std::string named = text(a1, query);
    ASSERT_NE(named, "<none>");
    pass(a1);
    road.change_what_is_named();
    pass(a1);
    for (int round = 0; round < 3; ++round)
      for (PassComputer* c : {&b, &a2, &a1}) pass(*c);
    expect_everywhere(query, named);
  }
}

// What a change names has not reached the server yet: its first push
// failed, and its retry is not due when the change naming it goes out. The
// others pull up to the server's head before what is named arrives.
TEST_F(SyncReferences, ANameSentBeforeWhatItNamesReachedTheServerIsKept) {
  struct Road {
    const char* what;
    std::function<void()> made_before;   // synced before the fault
    std::function<void()> make_named;    // its first push fails
    std::function<std::string()> name;   // answers the query of the reference
  };
  std::string notebook, tag, event, note;
  const std::vector<Road> roads = {
      {"a note put in a notebook not sent yet", [] {},
       [&] { notebook = a1.conn([&](sqlite3* c) { return db::create_notebook(c, space, "Caderno atrasado").id; }); },
       [&] {
         note = note_in(a1, notebook, "Nota no caderno atrasado");
         return "SELECT notebook_id || ':' || is_trashed FROM notes WHERE id = '" + note + "'";
       }},
      {"a note tagged with a tag not sent yet", [&] { note = note_in(a1, std::nullopt, "Nota sem etiqueta"); },
       [&] {
         tag = a1.conn([&](sqlite3* c) {
           db::CreateTagPayloadDto t;
           t.name = "Pistas";
           return db::create_space_tag(c, space, t).id;
         });
       },
       [&] {
         save(a1, note, [](db::SaveNotePayloadDto& p) { p.tags = std::vector<std::string>{"Pistas"}; });
         return "SELECT group_concat(tag_id) FROM note_tags WHERE note_id = '" + note + "'";
       }},
      {"an event linked to a note not sent yet", [&] { event = new_event(a1, false); },
       [&] { note = note_in(a1, std::nullopt, "Resumo atrasado"); },
       [&] {
         a1.conn([&](sqlite3* c) { calendar::set_note_event_link(c, space, event, note, "SUMMARY", true); });
         return "SELECT group_concat(note_id) FROM note_event_relations WHERE event_id = '" + event + "'";
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    road.made_before();
    quiet();
    road.make_named();
    server.fault_status("/v1/sync/push", 503, json::Value{{"error", {{"code", "X"}, {"message", "Fora."}}}});
    pass(a1);
    retry_at(a1, "'2999-01-01T00:00:00.000Z'");
    const std::string query = road.name();
    const std::string named = text(a1, query);
    ASSERT_NE(named, "<none>");
    pass(a1);
    pass(a2);
    pass(b);
    retry_at(a1, "NULL");
    quiet();
    expect_everywhere(query, named);
  }
}

// A2 changes an item that A1 made name something new; A2's push meets A1's
// version, which names what A2 has not pulled yet.
TEST_F(SyncReferences, AConflictWhoseVersionNamesWhatIsNotPulledYetKeepsTheName) {
  struct Road {
    const char* what;
    std::function<void()> made_before;   // synced first
    std::function<std::string()> name;   // on A1; answers the query of the reference
    std::function<void()> change_on_a2;  // the same item, not pulled yet
  };
  std::string notebook, event, note;
  const std::vector<Road> roads = {
      {"a note moved into a new notebook, edited on A2", [&] { note = note_in(a1, std::nullopt, "Nota movida"); },
       [&] {
         notebook = a1.conn([&](sqlite3* c) { return db::create_notebook(c, space, "Caderno novo").id; });
         a1.conn([&](sqlite3* c) { db::move_note(c, space, note, notebook); });
         return "SELECT notebook_id FROM notes WHERE id = '" + note + "'";
       },
       [&] { save(a2, note, [](db::SaveNotePayloadDto& p) { p.title = "Nota movida e revista"; }); }},
      {"an event linked to a new note, changed on A2", [&] { event = new_event(a1, false); },
       [&] {
         note = note_in(a1, std::nullopt, "Resumo novo");
         a1.conn([&](sqlite3* c) { calendar::set_note_event_link(c, space, event, note, "SUMMARY", true); });
         return "SELECT group_concat(note_id) FROM note_event_relations WHERE event_id = '" + event + "'";
       },
       [&] { switch_series(a2, event, true); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    road.made_before();
    quiet();
    const std::string query = road.name();
    const std::string named = text(a1, query);
    ASSERT_NE(named, "<none>");
    pass(a1);
    road.change_on_a2();
    pass(a2);
    quiet();
    expect_everywhere(query, named);
  }
}

// Ana's tag "Aliados" is renamed on A1 before Bia makes one of that name;
// A2, still holding Ana's under the old name, meets Bia's first and the
// rename after it. Bia's tag must end on every computer.
TEST_F(SyncReferences, ATagOfANameHeldHereWhoseHolderRenamesItEndsEverywhere) {
  const std::string tagged = note_in(a1, std::nullopt, "Aliados da campanha");
  save(a1, tagged, [](db::SaveNotePayloadDto& p) { p.tags = std::vector<std::string>{"Aliados"}; });
  const std::string ours = text(a1, "SELECT tag_id FROM note_tags WHERE note_id = '" + tagged + "'");
  quiet();
  const auto rename = [&](const std::string& name) {
    a1.conn([&](sqlite3* c) {
      db::UpdateTagPayloadDto u;
      u.name = name;
      db::update_space_tag(c, space, ours, u);
    });
    pass(a1);
  };
  rename("Vilões");
  pass(b);
  // A2 keeps the smaller id of one name: Bia's must be the larger for A2
  // to set it aside.
  std::string theirs;
  for (;;) {
    theirs = b.conn([&](sqlite3* c) {
      db::CreateTagPayloadDto t;
      t.name = "Aliados";
      return db::create_space_tag(c, space, t).id;
    });
    if (theirs > ours) break;
    b.conn([&](sqlite3* c) { db::delete_space_tag(c, space, theirs); });
  }
  pass(b);
  rename("Pistas");
  pass(a2);
  quiet();
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(text(*c, "SELECT group_concat(name, '|') FROM (SELECT name FROM tags WHERE workspace_id = '" + space +
                                    "' ORDER BY name)"),
              "Aliados|Pistas");
    EXPECT_EQ(c->count("SELECT count(*) FROM tags WHERE id = '" + theirs + "'"), 1);
    EXPECT_EQ(waiting(*c), 0);
  }
}

// A2 turns the series timed and, before pushing, meets the all-day
// occurrence A1 cancelled; A2 then turns it back. The override must end
// alike on every computer and the server.
TEST_F(SyncReferences, AnOverrideMetWhileItsSeriesChangesHereEndsAlikeEverywhere) {
  const std::string event = new_event(a1, true);
  quiet();
  switch_series(a2, event, false);
  a1.conn([&](sqlite3* c) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = "2026-03-19";
    o.override_type = "CANCELLED";
    calendar::set_event_override_command(c, space, event, o);
  });
  pass(a1);
  pass(a2);
  switch_series(a2, event, true);
  pass(a2);
  for (int round = 0; round < 5; ++round)
    for (PassComputer* c : all) pass(*c);
  const std::string overrides = "SELECT count(*) FROM event_overrides WHERE event_id = '" + event + "'";
  const std::int64_t kept = a1.count(overrides);
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->count(overrides), kept);
    EXPECT_EQ(c->count("SELECT is_all_day FROM events WHERE id = '" + event + "'"), 1);
    EXPECT_EQ(waiting(*c), 0);
  }
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), kept);
}

// Bia's cancellation of an occurrence goes, and A1 cancels it anew; A2,
// not yet told, changes Bia's and, its push turned away, meets A1's while
// its own change is still on the way. Bia's is gone on the server, so A1's
// must stand everywhere, though its id is the larger.
TEST_F(SyncReferences, AnOverrideMetBesideARivalStillOnItsWayEndsAlikeEverywhere) {
  const std::string event = new_event(a1, true);
  quiet();
  const auto cancel = [&](PassComputer& c) {
    return c.conn([&](sqlite3* conn) {
      calendar::SetEventOverridePayloadDto o;
      o.original_start = "2026-03-12";
      o.override_type = "CANCELLED";
      return calendar::set_event_override_command(conn, space, event, o).id;
    });
  };
  const std::string bias = cancel(b);
  quiet();
  b.conn([&](sqlite3* c) { calendar::delete_event_override(c, space, event, "2026-03-12"); });
  pass(b);
  pass(a1);
  // The smaller id wins where two meet: A1's is made until it is the larger.
  std::string a1s = cancel(a1);
  while (a1s < bias) {
    a1.conn([&](sqlite3* c) { calendar::delete_event_override(c, space, event, "2026-03-12"); });
    a1s = cancel(a1);
  }
  pass(a1);
  a2.conn([&](sqlite3* c) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = "2026-03-12";
    o.override_type = "MODIFIED";
    o.title = "Sessão especial";
    o.timing = calendar::EventTimingDto{true, "America/Sao_Paulo", std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, "2026-03-12", "2026-03-12"};
    calendar::set_event_override_command(c, space, event, o);
  });
  server.fault_status("/v1/sync/push", 503, json::Value{{"error", {{"code", "X"}, {"message", "Fora."}}}});
  pass(a2);
  retry_at(a2, "NULL");
  for (int round = 0; round < 4; ++round)
    for (PassComputer* c : {&a2, &b, &a1}) pass(*c);
  const std::string overrides = "SELECT group_concat(id) FROM event_overrides WHERE event_id = '" + event + "'";
  const std::string kept = text(a1, overrides);
  EXPECT_EQ(kept, a1s);
  expect_everywhere(overrides, kept);
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), 1);
}

// A2 changes an occurrence of the timed series; its push lands but the
// answer is lost, and before A2 sends it again the series, turned all-day
// on A1, reaches it and A2 drops the change. The server must not keep an
// override that nobody holds and every computer waits for.
TEST_F(SyncReferences, AnOverrideWhosePushAnswerWasLostGoesWhenItsSeriesNoLongerFitsIt) {
  const std::string event = new_event(a1, false);
  quiet();
  a2.conn([&](sqlite3* c) {
    calendar::SetEventOverridePayloadDto o;
    o.original_start = "2026-03-19T20:00:00";
    o.override_type = "MODIFIED";
    o.title = "Sessão mais cedo";
    o.timing = calendar::EventTimingDto{false,
                                        "America/Sao_Paulo",
                                        "2026-03-19T18:00:00",
                                        "2026-03-19T20:00:00",
                                        "2026-03-19T21:00:00Z",
                                        "2026-03-19T23:00:00Z",
                                        std::nullopt,
                                        std::nullopt};
    calendar::set_event_override_command(c, space, event, o);
  });
  server.fault_cut("/v1/sync/push");
  pass(a2);
  ASSERT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), 1);
  switch_series(a1, event, true);
  pass(a1);
  pass(a2);
  retry_at(a2, "NULL");
  for (int round = 0; round < 4; ++round)
    for (PassComputer* c : {&a2, &b, &a1}) pass(*c);
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->count("SELECT count(*) FROM event_overrides"), 0);
    EXPECT_EQ(waiting(*c), 0);
  }
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'EVENT_OVERRIDE' AND deleted = 0"), 0);
}

// A1 deletes a poll and a notebook for good; before hearing of it, Bia and
// A2 vote in the poll and A2 writes a note in the notebook.
TEST_F(SyncReferences, AChildAddedWhileItsParentWentForGoodSettlesAlike) {
  const std::string notebook = a1.conn([&](sqlite3* c) {
    db::create_notebook(c, space, "Caderno da campanha");
    return db::create_notebook(c, space, "Caderno velho").id;
  });
  const std::string poll = a1.conn([&](sqlite3* c) {
    play::PollInputDto in;
    in.title = "Próximo sistema";
    in.kind = "TEXT";
    in.options = {{"t1", "Fantasia", "", ""}, {"t2", "Horror", "", ""}};
    in.deadline_date = "2027-03-05";
    return play::create_poll(c, space, in).id;
  });
  quiet();
  a1.conn([&](sqlite3* c) {
    db::trash_notebook(c, space, notebook);
    db::delete_notebook_forever(c, space, notebook);
    play::delete_poll(c, space, poll);
  });
  pass(a1);
  for (PassComputer* c : {&b, &a2}) c->conn([&](sqlite3* conn) { play::vote_poll(conn, space, poll, {"t2"}); });
  const std::string note = note_in(a2, notebook, "Escrita no caderno que foi");
  for (int round = 0; round < 4; ++round)
    for (PassComputer* c : {&a2, &b, &a1}) pass(*c);
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->count("SELECT count(*) FROM poll_votes"), 0);
    EXPECT_EQ(text(*c, "SELECT is_trashed || ':' || ifnull(notebook_id, '-') FROM notes WHERE id = '" + note + "'"),
              "1:-");
    EXPECT_EQ(waiting(*c), 0);
  }
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'POLL_VOTE' AND deleted = 0"), 0);
  EXPECT_EQ(a2.count("SELECT count(*) FROM sync_notices WHERE entity_id = '" + note + "'"), 1);
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices") + b.count("SELECT count(*) FROM sync_notices"), 0);
}

// Bia votes in a poll A1 has just deleted; her push lands but its answer
// is lost, and the deletion reaches her before she sends it again. Her
// vote leaves her computer with the poll, and must leave the server too.
TEST_F(SyncReferences, AVoteWhosePushAnswerWasLostGoesWithItsDeletedPoll) {
  const std::string poll = a1.conn([&](sqlite3* c) {
    play::PollInputDto in;
    in.title = "Próximo sistema";
    in.kind = "TEXT";
    in.options = {{"t1", "Fantasia", "", ""}, {"t2", "Horror", "", ""}};
    in.deadline_date = "2027-03-05";
    return play::create_poll(c, space, in).id;
  });
  quiet();
  a1.conn([&](sqlite3* c) { play::delete_poll(c, space, poll); });
  pass(a1);
  b.conn([&](sqlite3* c) { play::vote_poll(c, space, poll, {"t2"}); });
  server.fault_cut("/v1/sync/push");
  pass(b);
  ASSERT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'POLL_VOTE' AND deleted = 0"), 1);
  retry_at(b, "NULL");
  for (int round = 0; round < 3; ++round)
    for (PassComputer* c : {&b, &a2, &a1}) pass(*c);
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->count("SELECT count(*) FROM poll_votes"), 0);
    EXPECT_EQ(waiting(*c), 0);
  }
  EXPECT_EQ(server_count("SELECT count(*) FROM sync_entities WHERE kind = 'POLL_VOTE' AND deleted = 0"), 0);
}

// A1 makes Ana's note VISIBLE; Bia, not yet told, renames it, and her
// computer merges that over A1's write. A2 still holds the note as
// EDITABLE: what it would send to undo Bia's change would undo A1's too.
TEST_F(SyncReferences, ARefusalNeverUndoesTheOwnersNewerChangeAndIsTold) {
  const std::string note = note_in(a1, std::nullopt, "Segredos da campanha");
  quiet();
  a1.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "VISIBLE"); });
  pass(a1);
  save(b, note, [](db::SaveNotePayloadDto& p) { p.title = "Renomeada pela Bia"; });
  pass(b);  // meets A1's write and merges
  pass(b);  // sends the merge
  pass(a2);
  pass(a2);  // sends whatever it meant to put the server right with
  pass(a1);
  for (int round = 0; round < 4; ++round)
    for (PassComputer* c : all) pass(*c);
  const std::string query = "SELECT visibility || ' ' || title FROM notes WHERE id = '" + note + "'";
  expect_everywhere(query, "VISIBLE Segredos da campanha");
  // The owner's computer that put the server right keeps a record of it.
  EXPECT_EQ(text(a1, "SELECT message FROM sync_notices WHERE entity_id = '" + note + "'"),
            "Uma mudança de outro membro em “Segredos da campanha” não ficou: só o dono do caderno muda, move ou "
            "apaga esta nota.");
  EXPECT_EQ(a2.count("SELECT count(*) FROM sync_notices"), 0);
  // Bia, whose rename vanished, hears why on her next pull.
  EXPECT_EQ(text(b, "SELECT message FROM sync_notices WHERE entity_id = '" + note + "'"),
            "Sua mudança em “Segredos da campanha” não ficou: só o dono do caderno muda, move ou apaga esta nota.");
  // The owner's next change, straight over A1's re-send, refuses nothing.
  save(a2, note, [](db::SaveNotePayloadDto& p) { p.title = "Segredos revistos"; });
  for (int round = 0; round < 2; ++round)
    for (PassComputer* c : {&a2, &a1, &b}) pass(*c);
  EXPECT_EQ(text(a1, query), "VISIBLE Segredos revistos");
  const std::string notices = "SELECT count(*) FROM sync_notices WHERE entity_id = '" + note + "'";
  EXPECT_EQ(a1.count(notices), 1);
  EXPECT_EQ(a2.count(notices), 0);
  EXPECT_EQ(b.count(notices), 1);
}

// A2 deletes Ana's note for good, unaware that Bia renamed it after A1 made
// it VISIBLE; A1 refuses
// the rename and sends the note again, and meets A2's deletion. Nobody
// changed the note on A1: the deletion stands there, with no copy kept and
// nothing told of a change made on A1.
TEST_F(SyncReferences, ADeletionMetByARefusalsReSendStandsWithNothingKept) {
  const std::string note = note_in(a1, std::nullopt, "Segredos da campanha");
  quiet();
  a1.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "VISIBLE"); });
  pass(a1);
  a2.conn([&](sqlite3* c) {
    db::trash_note(c, space, note);
    db::delete_note_forever(c, space, note);
  });
  save(b, note, [](db::SaveNotePayloadDto& p) { p.title = "Renomeada pela Bia"; });
  pass(b);  // meets A1's write and merges
  pass(b);  // sends the merge
  pass(a1);  // refuses the rename; its re-send waits for the next push
  pass(a2);
  pass(a2);
  for (int round = 0; round < 3; ++round)
    for (PassComputer* c : {&a1, &a2, &b}) pass(*c);
  const std::string notes = "SELECT group_concat(title, ' | ') FROM (SELECT title FROM notes ORDER BY title)";
  for (PassComputer* c : all) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(text(*c, notes), text(a2, notes));
    EXPECT_EQ(c->count("SELECT count(*) FROM notes WHERE id = '" + note + "'"), 0);
    EXPECT_EQ(waiting(*c), 0);
  }
  EXPECT_EQ(a1.count("SELECT count(*) FROM sync_notices WHERE kind = 'KEPT_IN_TRASH'"), 0);
}

}  // namespace
}  // namespace norvo::sync::test
