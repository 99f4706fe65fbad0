// What a member's push may leave on the real norvo-server for the others to
// pull: a member's own client, holding that member's real session, seals
// and pushes values no client of ours would send; the server refuses each
// of them alone, applies the rest of the push, and the owner's computer
// pulls, stores and keeps editing as if they had never been sent.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/ids.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "sharing/invitations.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_world.h"
#include "sync/received/entity_state.h"
#include "sync/sync_loop.h"
#include "sync/transport/sync_pull.h"

namespace norvo::sync::test {
namespace {

using norvo::test::NorvoServer;

// Drives two computers, Ana's and Beto's, against one server through a shared space. Beto's side
// builds mutations by hand from the state he holds and posts them directly, bypassing his outbox,
// so values his store would not produce reach the server. The test then reads the reply one result
// at a time, pulls on Ana's side, and sends an edit of hers back to Beto through ordinary passes.
// Each pass starts with new timers, so nothing kept in them carries over from an earlier one.
void pass(Computer& c) {
  PassTimers timers;
  run_sync_pass(*c.engine, &c.db(), c.emit, timers);
}

class HostilePushes : public ::testing::Test {
 protected:
  // The order matters: both accounts have sync on before the space is shared, the notes exist and
  // are editable before it is linked, and Beto brings it only after accepting the invite. From
  // then on he holds the notes that retitled reads.
  void SetUp() override {
    a.sign_up("ana");
    b.sign_up("beto");
    turn_on_sync(a);
    turn_on_sync(b);
    space = a.new_space("Mesa de Quinta");
    for (auto* note : {&first, &last, &target}) {
      *note = a.new_note(space, "Nota da Ana");
      a.conn([&](sqlite3* c) { db::set_note_visibility(c, space, *note, "EDITABLE"); });
    }
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
    sharing::send_space_invite(*a.client, space, "beto", "EDITOR");
    sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
    sync_space_list_step(*a.engine, a.db());
    sync_bring_workspace(*b.engine, b.db(), space, b.emit);
    pass(a);
  }

  // The note must exist on that computer: the optional is dereferenced unchecked.
  EntityState state_on(Computer& c, const std::string& note) {
    return *c.conn([&](sqlite3* conn) { return entity_state_json(conn, space, "NOTE", note); });
  }
  std::string title_on(Computer& c, const std::string& note) {
    return c.conn([&](sqlite3* conn) { return db::get_note_metadata(conn, space, note).title; });
  }
  // Beto's client: the note's state as Beto holds it, retitled and sealed
  // for `id` with the space's key, pushed on its current revision.
  json::Value retitled(const std::string& note, const std::string& title, const std::string& id) {
    const auto link = b.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
    const Key32 key = current_space_key(*b.engine, *link);
    EntityState s = state_on(b, note);
    s.state["title"] = title;
    json::Value m = json::Value::object();
    m["baseRevision"] = s.revision;
    m["entityId"] = id;
    m["entityType"] = "NOTE";
    m["mutationId"] = new_uuid_v7().to_string();
    m["operation"] = "UPDATE";
    m["resultingRevision"] = s.revision + 1;
    // The payload is sealed for the same id the mutation names, so a case with an odd id differs
    // from a valid push in that id alone.
    m["sealed"] = seal_item_payload(*b.engine, key, space, "NOTE", id, s.state);
    return m;
  }

  // The server is declared first because both computers are built from it; it is also destroyed
  // after them.
  NorvoServer server;
  Computer a{server};
  Computer b{server};
  std::string space, first, last, target;
};

TEST_F(HostilePushes, EachValueNoClientCanStoreIsRefusedAloneAndTheOwnerKeepsWorking) {
  const std::int64_t base = state_on(b, target).revision;
  struct Case {
    const char* what;
    const char* key;  // the member changed; none: `value` is the whole mutation
    json::Value value;
    const char* code;
  };
  // Both are parsed from text because they do not fit a signed 64-bit literal: the first is 2^63,
  // one past the signed maximum, and the second is 2^64 + 1, past the unsigned one too.
  const json::Value huge_max = json::parse("9223372036854775808");
  const json::Value past_uint = json::parse("18446744073709551617");
  std::string upper = target;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"the largest signed revision", "resultingRevision", 9223372036854775807LL, "INVALID_REVISION"},
      {"one past the safe integers", "resultingRevision", 9007199254740992LL, "INVALID_REVISION"},
      {"past the signed revisions", "resultingRevision", huge_max, "INVALID_REVISION"},
      {"past every integer", "resultingRevision", past_uint, "INVALID_REVISION"},
      {"no step above the base", "resultingRevision", base, "INVALID_REVISION"},
      {"a base below one", "baseRevision", -1, "INVALID_REVISION"},
      {"a base past the safe integers", "baseRevision", 9007199254740992LL, "INVALID_REVISION"},
      {"an empty id", "entityId", "", "INVALID_ENTITY_ID"},
      {"an id of 10,000 characters", "entityId", std::string(10'000, 'a'), "INVALID_ENTITY_ID"},
      {"an id in capitals", "entityId", upper, "INVALID_ENTITY_ID"},
      {"an id of another version", "entityId", new_uuid_v7().to_string(), "INVALID_ENTITY_ID"},
      {"an unknown kind", "entityType", "NOTA", "INVALID_MUTATION"},
      {"an unknown operation", "operation", "PATCH", "INVALID_MUTATION"},
      {"a sealed text past 8 MiB", "sealed", "AQAA" + std::string(8u * 1024 * 1024, 'A'), "ITEM_TOO_LARGE"},
  };
  // Valid changes open and close the push, so a refusal that stopped the batch or undid earlier
  // work would show in one of them.
  json::Value mutations = json::Value::array({retitled(first, "Primeira do Beto", first)});
  for (const auto& c : cases) {
    json::Value m = retitled(target, "Tomada", target);
    if (std::string(c.key) == "entityId") {
      // An id case is sealed again for its own id; the other cases overwrite one member of a
      // finished mutation.
      m = retitled(target, "Tomada", c.value.get<std::string>());
    } else {
      m[c.key] = c.value;
    }
    mutations.push_back(m);
  }
  mutations.push_back(retitled(last, "Última do Beto", last));

  json::Value body = json::Value::object();
  body["deviceId"] = "forjado";
  body["mutations"] = mutations;
  body["protocolVersion"] = "1.0";
  body["workspaceId"] = space;
  const json::Value reply = b.client->authorized_call("POST", "/sync/push", body);
  const json::Value& results = reply["results"];
  // The 14 cases and 2 valid changes must give 16 results, since the checks below index by
  // position: case i is result i + 1.
  ASSERT_EQ(results.size(), cases.size() + 2) << json::write(reply).substr(0, 2000);
  EXPECT_EQ(results[0]["status"], "ACKNOWLEDGED");
  EXPECT_EQ(results[cases.size() + 1]["status"], "ACKNOWLEDGED");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const json::Value& r = results[i + 1];
    EXPECT_EQ(r["mutationId"], mutations[i + 1]["mutationId"]);
    // The defaults turn a missing error or status into a failed comparison with the case named,
    // not an exception.
    const json::Value error = r.value("error", json::Value::object());
    EXPECT_EQ(r.value("status", "") + " " + error.value("code", ""), std::string("REJECTED ") + cases[i].code);
    EXPECT_TRUE(error.value("message", json::Value()).is_string());
  }

  // Ana's computer takes every change the server kept, and nothing fails.
  const auto link = a.conn([&](sqlite3* conn) { return load_sync_link(conn, space); });
  const ApplyReport report = pull_space(*a.engine, a.db(), *link);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(report.failed.empty()) << report.failed.front().kind << " " << report.failed.front().message;
  EXPECT_EQ(title_on(a, first), "Primeira do Beto");
  EXPECT_EQ(title_on(a, last), "Última do Beto");
  EXPECT_EQ(title_on(a, target), "Nota da Ana");

  // Her own later change of the note the refused values named goes
  // through, and reaches Beto.
  a.conn([&](sqlite3* conn) {
    // The save states the content revision it expects, so it is read just before, after the pull.
    db::SaveNotePayloadDto p;
    p.expected_content_revision = db::get_note_metadata(conn, space, target).content_revision;
    p.title = "Mudada pela Ana";
    db::save_note(conn, space, target, p);
  });
  pass(a);
  // No record may be left pending, retrying or dead, which shows the refused values did not block
  // the note's next revision.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'"), 0);
  // Beto pulls only after Ana's pass has pushed, or her title would not be on the server yet.
  pass(b);
  EXPECT_EQ(title_on(b, target), "Mudada pela Ana");

}

}  // namespace
}  // namespace norvo::sync::test
