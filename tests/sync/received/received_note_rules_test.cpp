// The owner's rules on a received note, against the real norvo-server: a
// member's own client, holding that member's real session, seals and pushes
// changes the program's commands would refuse; the server takes them (it
// cannot read a note), the owner's computer refuses them and puts the
// server's copy right, and what the rules allow still arrives.
#include <gtest/gtest.h>

#include <functional>

#include "core/ids.h"
#include "notes/note_visibility.h"
#include "sharing/invitations.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/transport/entity_state.h"
#include "sync/received/merge.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/transport/sync_loop.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

using norvo::test::NorvoServer;

void turn_on_sync(Computer& c) {
  const RecoverySetupDto dto = sync_begin_setup(*c.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync_finish_setup(*c.engine, c.db(), answers);
}

void pass(Computer& c) {
  PassTimers timers;
  run_sync_pass(*c.engine, &c.db(), c.emit, timers);
}

class ReceivedNoteRules : public ::testing::Test {
 protected:
  void SetUp() override {
    a.sign_up("ana");
    b.sign_up("beto");
    turn_on_sync(a);
    turn_on_sync(b);
    space = a.new_space("Mesa de Quinta");
    // In the creator's notebook: Ana owns both notes.
    shown = a.new_note(space, "Mapa da masmorra");
    open = a.new_note(space, "Lista de compras");
    a.conn([&](sqlite3* c) {
      db::set_note_visibility(c, space, shown, "VISIBLE");
      db::set_note_visibility(c, space, open, "EDITABLE");
    });
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
    sharing::send_space_invite(*a.client, space, "beto", "EDITOR");
    sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
    sync_space_list_step(*a.engine, a.db());
    sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  }

  json::Value state_on(Computer& c, const std::string& note) {
    return c.conn([&](sqlite3* conn) { return entity_state_json(conn, space, "NOTE", note)->state; });
  }
  std::vector<SpaceKey> keys_of(Computer& c) {
    const auto link = c.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
    return load_space_keys(*c.engine, c.db(), *link);
  }
  // The server's copy of the note, as Beto's keys open it.
  std::optional<ReceivedItem> on_server(const std::string& note) {
    for (auto& item : fetch_state_page(*b.engine, keys_of(b), space, std::string("NOTE"), false).items)
      if (item.id == note) return item;
    return std::nullopt;
  }

  // Beto's own client: the state (null for a deletion) sealed with the
  // space's key and pushed on the server's current revision.
  void forge(const std::string& note, const json::Value& state) {
    const auto server = on_server(note);
    ASSERT_TRUE(server.has_value());
    const auto link = b.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
    const Key32 key = current_space_key(*b.engine, *link);
    const bool deleting = state.is_null();
    json::Value m = json::Value::object();
    m["baseRevision"] = server->resulting_revision;
    m["entityId"] = note;
    m["entityType"] = "NOTE";
    m["mutationId"] = new_uuid_v7().to_string();
    m["operation"] = deleting ? "DELETE" : "UPDATE";
    m["resultingRevision"] = server->resulting_revision + 1;
    m["sealed"] = seal_item_payload(*b.engine, key, space, "NOTE", note, deleting ? deleted_state() : state);
    json::Value body = json::Value::object();
    body["deviceId"] = "forjado";
    body["mutations"] = json::Value::array({m});
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = space;
    const json::Value reply = b.client->authorized_call("POST", "/sync/push", body);
    ASSERT_EQ(reply["results"][0]["status"], "ACKNOWLEDGED") << json::write(reply);
  }

  NorvoServer server;
  Computer a{server};
  Computer b{server};
  std::string space, shown, open;
};

TEST_F(ReceivedNoteRules, ANonOwnersDeleteOverwriteVisibilityAndTrashAreRefusedAndTheServerPutRight) {
  struct Case {
    const char* what;
    std::string note;
    std::function<json::Value(json::Value)> change;  // null answer: a deletion
  };
  const std::vector<Case> cases = {
      {"delete of a read-only note", shown, [](json::Value) { return json::Value(); }},
      {"overwrite of a read-only note, made editable",
       shown,
       [](json::Value s) {
         s["title"] = "Tomado";
         s["blocks"] = json::Value::array();
         s["visibility"] = "EDITABLE";
         return s;
       }},
      {"content of a read-only note", shown,
       [](json::Value s) {
         s["title"] = "Só o título";
         return s;
       }},
      {"visibility of an editable note", open,
       [](json::Value s) {
         s["visibility"] = "VISIBLE";
         return s;
       }},
      {"trash of an editable note", open,
       [](json::Value s) {
         s["isTrashed"] = true;
         s["trashedAt"] = "2026-03-01T10:00:00.000Z";
         return s;
       }},
      {"delete of an editable note", open, [](json::Value) { return json::Value(); }},
  };
  for (const auto& c : cases) {
    const json::Value before = state_on(a, c.note);
    forge(c.note, c.change(state_on(b, c.note)));
    pass(a);  // refuses the change and queues its own state again
    pass(a);  // sends it
    EXPECT_TRUE(note_fields_equal(state_on(a, c.note), before)) << c.what;
    EXPECT_EQ(state_on(a, c.note)["visibility"], before["visibility"]) << c.what;
    const auto fixed = on_server(c.note);
    ASSERT_TRUE(fixed.has_value()) << c.what;
    EXPECT_FALSE(fixed->is_delete) << c.what;
    EXPECT_TRUE(note_fields_equal(fixed->state, before)) << c.what;
    EXPECT_EQ(fixed->state["visibility"], before["visibility"]) << c.what;
  }
  EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE workspace_id = '" + space + "'"), 2);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status = 'DEAD_LETTER'"), 0);

  // Made private by another member it cannot be opened here: the owner's
  // computer keeps the note rather than dropping it.
  json::Value taken = state_on(b, open);
  taken["visibility"] = "PRIVATE";
  forge(open, taken);
  pass(a);
  EXPECT_EQ(state_on(a, open)["visibility"], "EDITABLE");
  EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE id = '" + open + "'"), 1);

  // What the rules allow arrives: any writer edits an editable note.
  json::Value edit = state_on(b, open);
  edit["title"] = "Lista de compras (com vinho)";
  forge(open, edit);
  pass(a);
  EXPECT_EQ(state_on(a, open)["title"], "Lista de compras (com vinho)");
}

}  // namespace
}  // namespace norvo::sync::test
