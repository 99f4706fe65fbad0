// The owner's rules on a received note, its notebook and its tags, against
// the real norvo-server: a member's own client, holding that member's real
// session, seals and pushes changes the program's commands would refuse;
// the server takes them (it cannot read a note), the owner's computer
// refuses them and puts the server's copy right, and what the rules allow
// still arrives. The one rule the server holds itself, whose private mark
// an item may carry, is refused at the push.
#include <gtest/gtest.h>

#include <functional>

#include "core/ids.h"
#include "notebooks/tags.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "sharing/invitations.h"
#include "store/access.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/received/entity_state.h"
#include "sync/received/merge.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

using norvo::test::NorvoServer;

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
  json::Value state_of(Computer& c, const char* kind, const std::string& id) {
    return c.conn([&](sqlite3* conn) { return entity_state_json(conn, space, kind, id)->state; });
  }
  // The server's copy of the item, as Beto's keys open it.
  std::optional<ReceivedItem> on_server(const std::string& id, const char* kind = "NOTE") {
    for (auto& item : fetch_state_page(*b.engine, keys_of(b), space, std::string(kind), false).items)
      if (item.id == id) return item;
    return std::nullopt;
  }

  // Beto's own client: the state (null for a deletion) sealed as the
  // program seals it (a private note under his own account's key) and
  // pushed on the server's current revision. Answers the push's result.
  json::Value forge(const std::string& id, const json::Value& state, const char* kind = "NOTE") {
    const auto server = on_server(id, kind);
    EXPECT_TRUE(server.has_value()) << kind << " " << id;
    if (!server) return json::Value();
    const auto link = b.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
    const Key32 key = current_space_key(*b.engine, *link);
    const bool deleting = state.is_null();
    json::Value m = json::Value::object();
    m["baseRevision"] = server->resulting_revision;
    m["entityId"] = id;
    m["entityType"] = kind;
    m["mutationId"] = new_uuid_v7().to_string();
    m["operation"] = deleting ? "DELETE" : "UPDATE";
    m["resultingRevision"] = server->resulting_revision + 1;
    m["sealed"] = seal_item_payload(*b.engine, key, space, kind, id, deleting ? deleted_state() : state);
    json::Value body = json::Value::object();
    body["deviceId"] = "forjado";
    body["mutations"] = json::Value::array({m});
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = space;
    return b.client->authorized_call("POST", "/sync/push", body)["results"][0];
  }
  void forge_taken(const std::string& id, const json::Value& state, const char* kind = "NOTE") {
    const json::Value r = forge(id, state, kind);
    ASSERT_EQ(r["status"], "ACKNOWLEDGED") << json::write(r);
  }

  // Carla joins after everything else, as a reader, and brings the space.
  void carla_joins() {
    c.sign_up("carla");
    turn_on_sync(c);
    sharing::send_space_invite(*a.client, space, "carla", "VIEWER");
    sharing::accept_invite(*c.engine, c.db(), fetch_received_invites(*c.engine).at(0).invite_id);
    sync_space_list_step(*a.engine, a.db());
    sync_bring_workspace(*c.engine, c.db(), space, c.emit);
  }
  std::string notebook_of(const std::string& note) {
    return state_on(a, note)["notebookId"].get<std::string>();
  }

  NorvoServer server;
  Computer a{server};
  Computer b{server};
  Computer c{server};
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
    forge_taken(c.note, c.change(state_on(b, c.note)));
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

  // What the rules allow arrives: any writer edits an editable note.
  json::Value edit = state_on(b, open);
  edit["title"] = "Lista de compras (com vinho)";
  forge_taken(open, edit);
  pass(a);
  EXPECT_EQ(state_on(a, open)["title"], "Lista de compras (com vinho)");
}

TEST_F(ReceivedNoteRules, ANonOwnerCannotDeleteTakeRenameOrTrashTheOwnersNotebook) {
  const std::string book = notebook_of(shown);
  const std::string beto = b.conn([](sqlite3* conn) { return db::current_user_id(conn); });
  struct Case {
    const char* what;
    std::function<json::Value(json::Value)> change;  // null answer: a deletion
  };
  const std::vector<Case> cases = {
      {"delete", [](json::Value) { return json::Value(); }},
      {"owner taken and renamed",
       [&](json::Value s) {
         s["ownerId"] = beto;
         s["name"] = "Caderno do Beto";
         return s;
       }},
      {"owner taken", [&](json::Value s) {
         s["ownerId"] = beto;
         return s;
       }},
      {"renamed", [](json::Value s) {
         s["name"] = "Outro nome";
         return s;
       }},
      {"trashed", [](json::Value s) {
         s["isTrashed"] = true;
         s["trashedAt"] = "2026-03-01T10:00:00.000Z";
         return s;
       }},
  };
  const json::Value before = state_of(a, "NOTEBOOK", book);
  for (const auto& c : cases) {
    forge_taken(book, c.change(state_of(b, "NOTEBOOK", book)), "NOTEBOOK");
    pass(a);  // refuses the change and queues its own state again
    pass(a);  // sends it
    const json::Value now = state_of(a, "NOTEBOOK", book);
    for (const char* key : {"name", "ownerId", "isTrashed"}) {
      EXPECT_EQ(now[key], before[key]) << c.what << " " << key;
    }
    EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE notebook_id = '" + book + "'"), 2) << c.what;
    const auto fixed = on_server(book, "NOTEBOOK");
    ASSERT_TRUE(fixed.has_value()) << c.what;
    ASSERT_FALSE(fixed->is_delete) << c.what;
    EXPECT_EQ(fixed->state["ownerId"], before["ownerId"]) << c.what;
    EXPECT_EQ(fixed->state["name"], before["name"]) << c.what;
  }

  // After the attempts the notes are still Ana's: Beto's change of a
  // read-only note is refused, Ana's own edits go out, and a member who
  // joins later receives the notebook and the note as Ana left them.
  json::Value overwrite = state_on(b, shown);
  overwrite["title"] = "Tomado";
  forge_taken(shown, overwrite);
  pass(a);
  pass(a);
  EXPECT_EQ(state_on(a, shown)["title"], "Mapa da masmorra");
  a.conn([&](sqlite3* conn) {
    db::SaveNotePayloadDto p;
    p.expected_content_revision = db::get_note_metadata(conn, space, shown).content_revision;
    p.title = "Mapa da masmorra (andar 2)";
    db::save_note(conn, space, shown, p);
  });
  pass(a);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status IN ('DEAD_LETTER', 'PENDING', 'RETRY')"), 0);
  carla_joins();
  EXPECT_EQ(state_of(c, "NOTEBOOK", book)["ownerId"], before["ownerId"]);
  EXPECT_EQ(state_of(c, "NOTEBOOK", book)["name"], before["name"]);
  EXPECT_EQ(state_on(c, shown)["title"], "Mapa da masmorra (andar 2)");
  EXPECT_EQ(state_on(c, shown)["notebookId"], book);

  // What anyone who writes may change still arrives: the order.
  json::Value moved = state_of(b, "NOTEBOOK", book);
  moved["sortOrder"] = 7;
  forge_taken(book, moved, "NOTEBOOK");
  pass(a);
  EXPECT_EQ(state_of(a, "NOTEBOOK", book)["sortOrder"], 7);
}

TEST_F(ReceivedNoteRules, ATagOnNotesItsChangerMayNotChangeStaysOnThem) {
  const std::string secret = a.new_note(space, "Segredos do mestre");
  a.conn([&](sqlite3* conn) {
    db::set_note_visibility(conn, space, secret, "PRIVATE");
    for (const auto& [note, tag] : {std::pair{shown, "Vilões"}, {secret, "Vilões"}, {open, "Compras"}}) {
      db::SaveNotePayloadDto p;
      p.expected_content_revision = db::get_note_metadata(conn, space, note).content_revision;
      p.tags = std::vector<std::string>{tag};
      db::save_note(conn, space, note, p);
    }
  });
  pass(a);
  pass(b);
  const auto tag_id = [&](const char* name) {
    for (const auto& t : a.conn([&](sqlite3* conn) { return db::list_space_tags(conn, space); }))
      if (t.name == name) return t.id;
    return std::string();
  };
  const std::string villains = tag_id("Vilões"), shopping = tag_id("Compras");
  ASSERT_FALSE(villains.empty());

  const std::vector<std::pair<const char*, json::Value>> refused = {
      {"delete", json::Value()},
      {"rename", [&] {
         json::Value s = state_of(b, "TAG", villains);
         s["name"] = "Heróis";
         return s;
       }()},
  };
  for (const auto& [what, change] : refused) {
    forge_taken(villains, change, "TAG");
    pass(a);
    pass(a);
    EXPECT_EQ(state_of(a, "TAG", villains)["name"], "Vilões") << what;
    EXPECT_EQ(a.count("SELECT count(*) FROM note_tags WHERE tag_id = '" + villains + "'"), 2) << what;
    const auto fixed = on_server(villains, "TAG");
    ASSERT_TRUE(fixed.has_value()) << what;
    ASSERT_FALSE(fixed->is_delete) << what;
    EXPECT_EQ(fixed->state["name"], "Vilões") << what;
  }
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status = 'DEAD_LETTER'"), 0);

  // A tag only on notes anyone who writes may change goes for everyone.
  forge_taken(shopping, json::Value(), "TAG");
  pass(a);
  EXPECT_EQ(a.count("SELECT count(*) FROM tags WHERE id = '" + shopping + "'"), 0);
}

TEST_F(ReceivedNoteRules, OnlyAnItemsFirstAuthorMarksItPrivateOnTheServer) {
  json::Value taken = state_on(b, shown);
  taken["visibility"] = "PRIVATE";
  const json::Value r = forge(shown, taken);
  EXPECT_EQ(r["status"], "REJECTED") << json::write(r);
  EXPECT_EQ(r["error"]["code"], "FORBIDDEN");
  EXPECT_TRUE(on_server(shown).has_value());  // still open to every member

  // Ana's own edit goes through, and she may still make her note private.
  a.conn([&](sqlite3* conn) {
    db::SaveNotePayloadDto p;
    p.expected_content_revision = db::get_note_metadata(conn, space, shown).content_revision;
    p.title = "Mapa da masmorra (revisto)";
    db::save_note(conn, space, shown, p);
  });
  pass(a);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status IN ('DEAD_LETTER', 'PENDING', 'RETRY')"), 0);
  carla_joins();
  EXPECT_EQ(state_on(c, shown)["title"], "Mapa da masmorra (revisto)");

  a.conn([&](sqlite3* conn) { db::set_note_visibility(conn, space, shown, "PRIVATE"); });
  pass(a);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status IN ('DEAD_LETTER', 'PENDING', 'RETRY')"), 0);
  EXPECT_FALSE(on_server(shown).has_value());  // Beto cannot open it now
}

}  // namespace
}  // namespace norvo::sync::test
