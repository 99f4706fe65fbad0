// A seeded model of the sync: three computers against the real
// norvo-server (two of one account, one of a second account that the first
// made an administrator of the space), random changes of every synced kind
// made on any of them, passes in random order, a computer that dies in the
// middle of a pass (its pass unwinds at a request, before or after the
// server took it, as a killed process stops) and the server's faults on
// push, pull and the token refresh. After quiet passes every computer holds
// the same items, nothing waits in an outbox, and every notice is about an
// entity that more than one computer changed.
//
// The changes include the roads by which a reference once went missing: a
// notebook or tag renamed after a note named it, a note edited after an
// event was linked to it, a series switched between all-day and timed
// while overrides arrive, a notebook or poll deleted for good while another
// computer adds a note or a vote, and notes made PRIVATE or VISIBLE by
// their owner while the second account edits them. Its limits: one space,
// one calendar, three computers, no images, no members leaving or joining,
// no key rotation, and a PRIVATE note is compared only between the
// computers of the account that may read it. A note is never made visible
// again once private: the other account's computers dropped their events'
// links to it when they could not see it, and nothing brings them back.
//
// NORVO_SYNC_MODEL_SEEDS ("7,8,9") and NORVO_SYNC_MODEL_STEPS choose other
// runs; scripts/sync-model-soak runs many seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/events.h"
#include "notebooks/notebook_trash.h"
#include "calendar/note_event_links.h"
#include "notebooks/notebooks.h"
#include "notebooks/tags.h"
#include "notes/note_trash.h"
#include "notes/note_visibility.h"
#include "notes/block_model.h"
#include "notes/notes.h"
#include "play/polls.h"
#include "play/session_records.h"
#include "sharing/invitations.h"
#include "store/rows.h"
#include "sync/received/entity_state.h"
#include "sync/spaces/joining.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

// The server keeps the token a client may still hold, so a lost refresh
// answer signs nobody out: the model kills computers in a refresh and cuts
// refresh answers too (false leaves refreshes alone, to tell a refresh fault
// from the others).
constexpr bool kLostRefreshAnswers = true;

// Not a std::exception: no step of the pass takes it for a failure it can
// settle, so the pass unwinds as far as it goes, rolling back what it had
// open, as a killed process leaves its database.
struct Killed {};

struct KillSwitch {
  int countdown = -1;       // requests until death; -1: lives
  bool after_send = false;  // the server gets the last request, its answer is lost
  bool dead = false;
};

class DyingTransport final : public account::ServerTransport {
 public:
  DyingTransport(http::TransportSettings settings, std::shared_ptr<KillSwitch> kill)
      : real_(std::move(settings)), kill_(std::move(kill)) {}
  account::TransportOutcome send(std::string_view method, const std::string& address,
                                 const std::optional<json::Value>& body,
                                 const std::optional<std::string>& token) const override {
    if (kill_->dead) throw Killed{};
    const bool refresh = address.ends_with("/auth/refresh");
    if (kill_->countdown > 0 && (kLostRefreshAnswers || !refresh) && --kill_->countdown == 0) {
      kill_->dead = true;
      if (kill_->after_send) real_.send(method, address, body, token);
      throw Killed{};
    }
    return real_.send(method, address, body, token);
  }

 private:
  account::HttpServerTransport real_;
  std::shared_ptr<KillSwitch> kill_;
};

// The model's faults answer at once (a cut answer, a closed connection, a
// 503), so no request waits on a stalled server; the cap only bounds a hang.
// It must outlast a sign-up's password hashing on a machine loaded by a
// parallel build: a cap of 3 s failed the setup there, outside any pass.
constexpr std::chrono::milliseconds kRequestCap{30000};

struct ModelComputer : Computer {
  ModelComputer(const norvo::test::NorvoServer& server, std::string label)
      : Computer(server, kRequestCap), name(std::move(label)) {
    http::TransportSettings settings = server.transport();
    settings.time_limit_cap = kRequestCap;
    client = std::make_shared<account::AccountClient>(server.base(), "Norvo no teste",
                                                      std::make_unique<DyingTransport>(settings, kill),
                                                      platform::CredentialVault(kSessionTarget, keyring));
    engine = std::make_shared<SyncEngine>(client, std::make_shared<platform::CredentialVault>(kKeyTarget, keyring));
  }
  std::string name;
  std::shared_ptr<KillSwitch> kill = std::make_shared<KillSwitch>();
  PassTimers timers;
};

std::vector<std::string> column(sqlite3* c, const std::string& sql, const std::string& space) {
  db::Statement st(c, sql);
  st.bind(1, space);
  return db::collect_text_rows(st);
}

// Every synced item of the space as the push would send it, by kind and id.
std::map<std::string, std::string> synced_items(Computer& c, const std::string& space) {
  static const char* const kLists[][2] = {
      {"NOTEBOOK", "SELECT id FROM notebooks WHERE workspace_id = ?1"},
      {"TAG", "SELECT id FROM tags WHERE workspace_id = ?1"},
      {"NOTE", "SELECT id FROM notes WHERE workspace_id = ?1"},
      {"CALENDAR", "SELECT id FROM calendars WHERE workspace_id = ?1"},
      {"EVENT", "SELECT e.id FROM events e JOIN calendars k ON k.id = e.calendar_id WHERE k.workspace_id = ?1"},
      {"EVENT_OVERRIDE",
       "SELECT o.id FROM event_overrides o JOIN events e ON e.id = o.event_id JOIN calendars k ON k.id = "
       "e.calendar_id WHERE k.workspace_id = ?1"},
      {"SESSION_RECORD",
       "SELECT r.id FROM session_records r JOIN events e ON e.id = r.event_id JOIN calendars k ON k.id = "
       "e.calendar_id WHERE k.workspace_id = ?1"},
      {"POLL", "SELECT id FROM polls WHERE workspace_id = ?1"},
      {"POLL_VOTE", "SELECT v.id FROM poll_votes v JOIN polls p ON p.id = v.poll_id WHERE p.workspace_id = ?1"},
  };
  std::map<std::string, std::string> out;
  c.conn([&](sqlite3* conn) {
    for (const auto& [kind, sql] : kLists)
      for (const auto& id : column(conn, sql, space)) {
        const auto state = entity_state_json(conn, space, kind, id);
        json::Value v = state ? state->state : json::Value(nullptr);
        // Local to each computer: when the row was written here.
        if (v.is_object() && std::string(kind) != "NOTE") v.erase("updatedAt");
        out[std::string(kind) + " " + id] = json::write(v) + " @" + std::to_string(state ? state->revision : -1);
      }
  });
  return out;
}

class SyncModel {
 public:
  SyncModel(std::uint32_t seed, int steps) : seed_(seed), steps_(steps), random_(seed) {}

  void run() {
    setup();
    for (int step = 0; step < steps_; ++step) {
      const int what = pick(100);
      if (what < 62) {
        change(*all_[pick(3)], step);
      } else if (what < 92) {
        pass_somewhere();
      } else if (what < 96) {
        fault();
      } else {
        time_passes();
      }
    }
    quiet();
    check();
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <class T>
  const T& any_of(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }

  void setup() {
    a1.sign_up("ana");
    const std::string key = turn_on_sync(a1);
    space_ = a1.new_space("Mesa de sexta");
    sync_link_workspace(*a1.engine, a1.db(), space_, a1.emit);
    a2.sign_in("ana");
    sync_restore_with_recovery(*a2.engine, a2.db(), key);
    sync_bring_workspace(*a2.engine, a2.db(), space_, a2.emit);
    b.sign_up("bia");
    turn_on_sync(b);
    sharing::send_space_invite(*a1.client, space_, "bia", "ADMIN");
    const auto invites = fetch_received_invites(*b.engine);
    ASSERT_EQ(invites.size(), 1u);
    sharing::accept_invite(*b.engine, b.db(), invites[0].invite_id);
    sync_space_list_step(*a1.engine, a1.db());
    sync_bring_workspace(*b.engine, b.db(), space_, b.emit);
    for (ModelComputer* c : all_) pass(*c);
  }

  void pass(ModelComputer& c) {
    c.engine->kick();
    try {
      run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
    } catch (const Killed&) {
      ++kills_;
    }
    // Started again: a new process with the same folder.
    c.kill->dead = false;
    c.kill->countdown = -1;
    c.timers = PassTimers{};
  }

  void pass_somewhere() {
    ModelComputer& c = *all_[pick(3)];
    if (chance(15)) {
      c.kill->countdown = 1 + pick(8);
      c.kill->after_send = chance(60);
    }
    pass(c);
  }

  void fault() {
    static const char* const kPaths[] = {"/v1/sync/push", "/v1/sync/pull"};
    const std::string path = kPaths[pick(2)];
    const int count = 1 + pick(3);
    switch (pick(kLostRefreshAnswers ? 4 : 3)) {
      case 0: server.fault_cut(path, count); break;
      case 1: server.fault_close(path, count); break;
      case 2: server.fault_status(path, 503, json::Value{{"error", {{"code", "X"}, {"message", "Fora."}}}}, count); break;
      default: server.fault_cut("/v1/auth/refresh", 1); break;
    }
    if (chance(30))
      server.fault_status("/v1/auth/refresh", 503, json::Value{{"error", {{"code", "X"}, {"message", "Fora."}}}});
  }

  // A while later: leases of dead pushes run out, retries fall due, and the
  // access tokens expire (the next request renews them).
  void time_passes() {
    for (ModelComputer* c : all_)
      c->conn([](sqlite3* conn) {
        db::exec(conn,
                 "UPDATE sync_outbox SET lease_expires_at = '2000-01-01T00:00:00.000Z' WHERE status = 'IN_FLIGHT'; "
                 "UPDATE sync_outbox SET next_attempt_at = NULL WHERE status = 'RETRY'");
      });
    server.advance_clock(kAccessSeconds + 1);
  }

  void quiet() {
    for (int round = 0; round < 5; ++round) {
      time_passes();
      for (ModelComputer* c : all_) pass(*c);
    }
  }

  void touch(const ModelComputer& c, const std::string& id, const std::string& parent = {}) {
    touched_[id].insert(c.name);
    if (!parent.empty()) parent_[id] = parent;
  }
  // A note of a notebook another account owns: that account's computers
  // judge the change, and may put their own state back over it.
  void touch_note(ModelComputer& c, sqlite3* conn, const std::string& note) {
    touch(c, note);
    // A note the sync made (a conflict copy) hangs on the notebook it was
    // made in, which another computer may delete.
    db::Statement in(conn, "SELECT notebook_id FROM notes WHERE id = ?1 AND notebook_id IS NOT NULL");
    in.bind(1, note);
    if (in.step()) parent_.try_emplace(note, in.text(0));
    // A note that goes to the trash or away leaves the events linked to it.
    db::Statement linked(conn, "SELECT event_id FROM note_event_relations WHERE note_id = ?1");
    linked.bind(1, note);
    for (const auto& event : db::collect_text_rows(linked)) touch(c, event);
    db::Statement st(conn,
                     "SELECT nb.owner_id IS NOT NULL AND nb.owner_id != ?2 FROM notes n JOIN notebooks nb ON "
                     "nb.id = n.notebook_id WHERE n.id = ?1");
    st.bind(1, note).bind(2, db::current_user_id(conn));
    if (st.step() && st.int64(0) == 1) touched_[note].insert("owner");
  }

  std::vector<std::string> ids(ModelComputer& c, const std::string& sql) {
    return c.conn([&](sqlite3* conn) { return column(conn, sql, space_); });
  }

  void change(ModelComputer& c, int step) {
    const std::string tag = std::to_string(seed_) + "-" + std::to_string(step);
    try {
      c.conn([&](sqlite3* conn) { change_in(c, conn, tag); });
      ++changes_;
    } catch (const CommandError&) {
      // A change this computer's state refuses (a trashed note, a closed
      // poll): a person would have been told so.
      ++refused_;
    }
  }

  static std::string paragraphs(const std::string& note, int count, const std::string& text) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
      if (i) out += ",";
      out += R"({"id":"blk_)" + note.substr(0, 8) + "_" + std::to_string(i) +
             R"(","type":"paragraph","content":[{"type":"text","text":")" + text + " " + std::to_string(i) +
             R"("}]})";
    }
    return out + "]";
  }


  void change_in(ModelComputer& c, sqlite3* conn, const std::string& tag) {
    const auto notes = column(conn, "SELECT id FROM notes WHERE workspace_id = ?1 AND is_trashed = 0", space_);
    const auto trashed = column(conn, "SELECT id FROM notes WHERE workspace_id = ?1 AND is_trashed = 1", space_);
    const auto notebooks = column(conn, "SELECT id FROM notebooks WHERE workspace_id = ?1 AND is_trashed = 0", space_);
    const auto events = column(conn,
                               "SELECT e.id || ' ' || e.is_all_day FROM events e JOIN calendars k ON k.id = "
                               "e.calendar_id WHERE k.workspace_id = ?1 AND e.is_trashed = 0",
                               space_);
    const auto polls = column(conn, "SELECT id FROM polls WHERE workspace_id = ?1", space_);
    const int what = pick(25);
    if (what < 3 || notes.empty()) {
      db::CreateNotePayloadDto p;
      p.title = "Nota " + tag;
      if (!notebooks.empty() && chance(50)) p.notebook_id = any_of(notebooks);
      const auto made = db::create_note_in_default_notebook(conn, space_, p);
      db::set_note_visibility(conn, space_, made.id, "EDITABLE");
      touch(c, made.id, made.notebook_id.value_or(""));
      return;
    }
    const auto save = [&](const std::string& note, auto&& fill) {
      db::Statement st(conn, "SELECT content_revision FROM notes WHERE id = ?1");
      st.bind(1, note);
      st.step();
      db::SaveNotePayloadDto p;
      p.expected_content_revision = st.int64(0);
      fill(p);
      db::save_note(conn, space_, note, p);
      touch_note(c, conn, note);
    };
    switch (what) {
      case 3:
      case 4: {
        const std::string note = any_of(notes);
        save(note, [&](db::SaveNotePayloadDto& p) { p.title = "Título " + tag; });
        return;
      }
      case 5:
      case 6: {
        const std::string note = any_of(notes);
        save(note, [&](db::SaveNotePayloadDto& p) {
          p.blocks = db::read_block_list_text(paragraphs(note, 1 + pick(3), "Texto " + tag));
        });
        return;
      }
      case 7: {
        static const std::vector<std::string> kTags = {"Vilões", "Aliados", "Pistas"};
        const std::string note = any_of(notes);
        save(note, [&](db::SaveNotePayloadDto& p) {
          std::vector<std::string> chosen;
          for (const auto& t : kTags)
            if (chance(40)) chosen.push_back(t);
          p.tags = chosen;
        });
        // Two computers that made a tag of one name end with one of them.
        db::Statement st(conn, "SELECT tag_id FROM note_tags WHERE note_id = ?1");
        st.bind(1, note);
        for (const auto& tag : db::collect_text_rows(st)) touch(c, tag);
        return;
      }
      case 8: {
        const std::string note = any_of(notes);
        db::trash_note(conn, space_, note);
        touch_note(c, conn, note);
        return;
      }
      case 9: {
        if (trashed.empty()) return;
        const std::string note = any_of(trashed);
        touch_note(c, conn, note);
        if (chance(50)) {
          db::restore_note(conn, space_, note);
          // A note whose notebook went is restored into another one.
          db::Statement nb(conn, "SELECT notebook_id FROM notes WHERE id = ?1");
          nb.bind(1, note);
          touch(c, note, nb.step() && !nb.is_null(0) ? nb.text(0) : std::string());
          return;
        }
        db::delete_note_forever(conn, space_, note);
        touch(c, note);
        return;
      }
      case 10: {
        if (notebooks.size() < 4 || chance(30)) {
          touch(c, db::create_notebook(conn, space_, "Caderno " + tag).id);
        } else {
          const std::string nb = any_of(notebooks);
          db::rename_notebook(conn, space_, nb, "Caderno " + tag);
          touch(c, nb);
        }
        return;
      }
      case 11: {
        const std::string calendar =
            calendar::get_or_create_workspace_calendar(conn, space_, "America/Sao_Paulo").id;
        touch(c, calendar::create_event(conn, space_, calendar, weekly_series("Mesa " + tag, false)).id);
        return;
      }
      case 12:
      case 13:
      case 14: {
        if (events.empty()) return;
        const std::string line = any_of(events);
        const std::string event = line.substr(0, line.find(' '));
        const bool all_day = line.back() == '1';
        static const char* const kWeeks[] = {"2026-03-12", "2026-03-19", "2026-03-26"};
        const std::string day = kWeeks[pick(3)];
        calendar::SetEventOverridePayloadDto o;
        o.original_start = all_day ? day : day + "T20:00:00";
        if (what == 14 && chance(50)) {
          calendar::delete_event_override(conn, space_, event, o.original_start);
          touch(c, event + "|" + o.original_start);
          return;
        }
        if (what == 12) {
          o.override_type = "MODIFIED";
          o.title = "Mudou " + tag;
          if (all_day) {
            o.timing = calendar::EventTimingDto{true, "America/Sao_Paulo", std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, day, day};
          } else {
            o.timing = calendar::EventTimingDto{false,
                                                "America/Sao_Paulo",
                                                day + "T18:00:00",
                                                day + "T20:00:00",
                                                day + "T21:00:00Z",
                                                day + "T23:00:00Z",
                                                std::nullopt,
                                                std::nullopt};
          }
        } else {
          o.override_type = "CANCELLED";
        }
        const auto made = calendar::set_event_override_command(conn, space_, event, o);
        touch(c, made.id, event + "|" + o.original_start);
        touch(c, event + "|" + o.original_start, event);
        return;
      }
      case 15: {
        if (events.empty()) return;
        const std::string line = any_of(events);
        const std::string event = line.substr(0, line.find(' '));
        db::Statement st(conn, "SELECT sync_revision, is_all_day FROM events WHERE id = ?1");
        st.bind(1, event);
        st.step();
        calendar::UpdateEventPayloadDto u;
        u.expected_sync_revision = st.int64(0);
        const bool all_day = st.int64(1) != 0;
        u.fields = weekly_series("Mesa " + tag, chance(25) ? !all_day : all_day);
        calendar::update_event(conn, space_, event, u);
        touch(c, event);
        return;
      }
      case 16: {
        if (events.empty() || chance(20)) {
          if (events.empty()) return;
          const std::string line = any_of(events);
          const std::string event = line.substr(0, line.find(' '));
          calendar::trash_event(conn, space_, event);
          touch(c, event);
          return;
        }
        const std::string line = any_of(events);
        const std::string event = line.substr(0, line.find(' '));
        if (line.back() == '1') return;
        play::SetSessionRecordPayloadDto r;
        r.original_start = "2026-03-05T20:00:00";
        r.outcome = chance(70) ? "HELD" : "CANCELLED";
        r.session_date = "2026-03-05";
        if (r.outcome == "HELD") r.absences = {play::AbsenceDto{std::nullopt, "Bia"}};
        touch(c, play::set_session_record(conn, space_, event, r).id, event);
        return;
      }
      case 17: {
        play::PollInputDto in;
        in.title = "Enquete " + tag;
        in.kind = "TEXT";
        in.options = {{"t1", "Fantasia", "", ""}, {"t2", "Horror", "", ""}, {"t3", "Ficção", "", ""}};
        in.deadline_date = "2027-03-05";
        touch(c, play::create_poll(conn, space_, in).id);
        return;
      }
      case 20: {
        const auto tags = column(conn, "SELECT id FROM tags WHERE workspace_id = ?1", space_);
        if (tags.empty()) return;
        const std::string tag = any_of(tags);
        db::UpdateTagPayloadDto u;
        static const std::vector<std::string> kNames = {"Vilões", "Aliados", "Pistas", "Vilãs", "Pistas falsas"};
        u.name = any_of(kNames) + " " + tag.substr(0, 4);
        db::update_space_tag(conn, space_, tag, u);
        touch(c, tag);
        return;
      }
      case 21: {
        if (events.empty()) return;
        const std::string line = any_of(events);
        const std::string event = line.substr(0, line.find(' '));
        const std::string note = any_of(notes);
        calendar::set_note_event_link(conn, space_, event, note, chance(50) ? "PREPARATION" : "SUMMARY",
                                      chance(80));
        touch(c, event);
        touch(c, note);
        return;
      }
      case 22: {
        if (notebooks.size() < 2) return;
        const std::string nb = any_of(notebooks);
        db::trash_notebook(conn, space_, nb);
        if (chance(70)) db::delete_notebook_forever(conn, space_, nb);
        touch(c, nb);
        return;
      }
      case 23: {
        const std::string note = any_of(notes);
        // Once private, a note stays so here: see the limits above.
        if (private_notes_.contains(note)) return;
        static const char* const kVisibility[] = {"PRIVATE", "VISIBLE", "EDITABLE", "EDITABLE"};
        const char* visibility = kVisibility[pick(4)];
        db::set_note_visibility(conn, space_, note, visibility);
        if (std::string_view(visibility) == "PRIVATE") private_notes_.insert(note);
        touch(c, note);
        return;
      }
      case 24: {
        if (polls.empty()) return;
        const std::string poll = any_of(polls);
        play::delete_poll(conn, space_, poll);
        touch(c, poll);
        return;
      }
      default: {
        if (polls.empty()) return;
        const std::string poll = any_of(polls);
        static const char* const kOptions[] = {"t1", "t2", "t3"};
        const auto voted = play::vote_poll(conn, space_, poll, {kOptions[pick(3)]});
        touch(c, poll);
        db::Statement st(conn, "SELECT id FROM poll_votes WHERE poll_id = ?1 AND voter_id = ?2");
        st.bind(1, poll).bind(2, db::current_user_id(conn));
        if (st.step()) touch(c, st.text(0), poll);
        (void)voted;
        return;
      }
    }
  }

  // A notice is about a real conflict when another computer changed the
  // same entity, its occurrence or what it hangs on.
  bool shared_change(const std::string& id) {
    std::set<std::string> who;
    std::string at = id;
    for (int depth = 0; depth < 3 && !at.empty(); ++depth) {
      if (auto t = touched_.find(at); t != touched_.end()) who.insert(t->second.begin(), t->second.end());
      auto p = parent_.find(at);
      at = p == parent_.end() ? std::string() : p->second;
    }
    return who.size() >= 2;
  }

  // A tag's change is judged by the notes that carry it: the computers of
  // their notebook's owner may refuse it.
  bool shared_tag_change(sqlite3* conn, const std::string& tag) {
    std::set<std::string> who;
    if (auto t = touched_.find(tag); t != touched_.end()) who = t->second;
    db::Statement st(conn, "SELECT note_id FROM note_tags WHERE tag_id = ?1");
    st.bind(1, tag);
    for (const auto& note : db::collect_text_rows(st))
      if (auto t = touched_.find(note); t != touched_.end()) who.insert(t->second.begin(), t->second.end());
    return who.size() >= 2;
  }

  void check() {
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", " + std::to_string(changes_) + " changes, " +
                 std::to_string(kills_) + " kills");
    const auto first = synced_items(a1, space_);
    EXPECT_GT(first.size(), 10u);
    // A private note reaches only the computers of the account that may
    // read it, and so does an event's link to it.
    const auto shared = [](std::map<std::string, std::string> items) {
      std::set<std::string> hidden;
      std::erase_if(items, [&](const auto& kv) {
        const bool private_note =
            kv.first.starts_with("NOTE ") && kv.second.find("\"visibility\":\"PRIVATE\"") != std::string::npos;
        if (private_note) hidden.insert(kv.first.substr(5));
        return private_note;
      });
      for (auto& [key, value] : items) {
        if (!key.starts_with("EVENT ")) continue;
        const std::size_t at = value.rfind(" @");
        json::Value state = json::parse(value.substr(0, at));
        if (!state.contains("noteLinks") || !state["noteLinks"].is_array()) continue;
        json::Value kept = json::Value::array();
        for (const json::Value& link : state["noteLinks"])
          if (!link.contains("noteId") || !hidden.contains(link["noteId"].get<std::string>())) kept.push_back(link);
        state["noteLinks"] = kept;
        value = json::write(state) + value.substr(at);
      }
      return items;
    };
    for (ModelComputer* c : all_) {
      SCOPED_TRACE(c->name);
      auto items = synced_items(*c, space_);
      const bool other_account = c == &b;
      const auto expected = other_account ? shared(first) : first;
      if (other_account) items = shared(items);
      for (const auto& [key, value] : expected) {
        auto it = items.find(key);
        if (it == items.end()) {
          ADD_FAILURE() << key << " missing here; on " << a1.name << ": " << value;
        } else if (it->second != value) {
          ADD_FAILURE() << key << " differs:\n here: " << it->second << "\n " << a1.name << ": " << value;
        }
      }
      for (const auto& [key, value] : items)
        if (!expected.contains(key)) ADD_FAILURE() << key << " only here: " << value;
      EXPECT_EQ(c->count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'"), 0) << c->conn([&](sqlite3* conn) {
        db::Statement st(conn,
                         "SELECT group_concat(entity_type || ' ' || entity_id || ' ' || operation || ' ' || status || ' ' || "
                         "ifnull(last_error_code, '') || ' ' || ifnull(last_error_message, ''), '; ') FROM sync_outbox "
                         "WHERE status != 'ACKNOWLEDGED'");
        st.step();
        return st.is_null(0) ? std::string() : st.text(0);
      });
      EXPECT_EQ(c->count("SELECT count(*) FROM sync_held_items"), 0) << c->conn([&](sqlite3* conn) {
        db::Statement st(conn,
                         "SELECT group_concat(entity_type || ' ' || entity_id || ' ' || reason || ' ' || "
                         "ifnull(message, '') || ' ' || state_json, '; ') FROM sync_held_items");
        st.step();
        return st.is_null(0) ? std::string() : st.text(0);
      });
      c->conn([&](sqlite3* conn) {
        db::Statement st(conn, "SELECT kind, entity_type, entity_id, message FROM sync_notices");
        while (st.step()) {
          const std::string kind = st.text(0), id = st.text(2);
          EXPECT_NE(kind, "NOT_APPLIED") << st.text(3);
          // A conflict copy is there because two computers changed its note.
          const bool about_a_copy = st.text(3).find("(conflito de sincronização, ") != std::string::npos;
          const bool tag = st.text(1) == "TAG" && shared_tag_change(conn, id);
          EXPECT_TRUE(shared_change(id) || about_a_copy || tag)
              << kind << " " << st.text(1) << " " << id << ": " << st.text(3);
        }
      });
    }
  }

  static constexpr std::int64_t kAccessSeconds = 600;
  norvo::test::NorvoServer server{norvo::test::NorvoServer::Options{{}, kAccessSeconds, true, std::nullopt}};
  ModelComputer a1{server, "A1"};
  ModelComputer a2{server, "A2"};
  ModelComputer b{server, "B"};
  std::vector<ModelComputer*> all_{&a1, &a2, &b};
  std::uint32_t seed_;
  int steps_;
  std::mt19937 random_;
  std::string space_;
  std::map<std::string, std::set<std::string>> touched_;
  std::map<std::string, std::string> parent_;
  std::set<std::string> private_notes_;
  int changes_ = 0, refused_ = 0, kills_ = 0;
};

std::vector<std::uint32_t> model_seeds() {
  std::vector<std::uint32_t> out;
  if (const char* env = std::getenv("NORVO_SYNC_MODEL_SEEDS")) {
    std::stringstream in(env);
    std::string part;
    while (std::getline(in, part, ','))
      if (!part.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(part)));
  }
  if (out.empty())
    out = {20260326, 71, 1905, 7000, 7001, 7002, 7007, 7008, 7014, 7023,
           7028, 7044, 7046, 7055, 7057, 7064, 7070, 7092, 9006};
  return out;
}

int model_steps() {
  const char* env = std::getenv("NORVO_SYNC_MODEL_STEPS");
  return env ? std::atoi(env) : 260;
}

class SyncModelSeeds : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SyncModelSeeds, EveryComputerEndsWithTheSameItems) {
  SyncModel model(GetParam(), model_steps());
  model.run();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncModelSeeds, ::testing::ValuesIn(model_seeds()));

}  // namespace
}  // namespace norvo::sync::test
