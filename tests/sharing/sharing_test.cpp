// Sharing a space between two accounts against the real norvo-server:
// inviting, accepting, the administrator's pass handing over the key,
// roles, removal under a new key, leaving, and the refusals on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../sync/sync_world.h"
#include "account/profile_cache.h"
#include "core/ids.h"
#include "notes/note_visibility.h"
#include "notes/notes.h"
#include "play/polls.h"
#include "sharing/invitations.h"
#include "sharing/members.h"
#include "store/rows.h"
#include "sync/spaces/joining.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/space_list.h"
#include "sync/spaces/sync_links.h"
#include "sync/sync_loop.h"

namespace norvo::sync::test {
namespace {

using norvo::test::NorvoServer;

// Plays two accounts, Ana on computer A and Beto on computer B, that share one space through a
// real server. Changes of membership and role are made on the server, and each computer takes them
// into its own database in a later list step or full pass. The order is therefore part of what is
// tested: A's pass must hand over the key before B can bring the space, and B notices a new role
// or a removal in its next step. The fixture links the space on A alone; B gets it by invitation.
// Tests mostly read local tables to see what each computer kept.
class SharedSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    a.sign_up("ana");
    b.sign_up("beto");
    turn_on_sync(a);
    turn_on_sync(b);
    space = a.new_space("Mesa de Quinta");
    // A note the members see: in the creator's notebook it starts private.
    note = a.new_note(space, "Mapa da masmorra");
    a.conn([&](sqlite3* c) { db::set_note_visibility(c, space, note, "EDITABLE"); });
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
  }

  std::string account_of(Computer& c) { return require_sync_session(*c.engine); }
  std::int64_t key_version(Computer& c) {
    return c.count("SELECT key_version FROM sync_links WHERE workspace_id = '" + space + "'");
  }
  // Takes the first member row of the space without naming a user, so it assumes the computer
  // keeps one such row per space. An empty string means there is none.
  std::string local_role(Computer& c) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT role FROM workspace_members WHERE workspace_id = ?1");
      st.bind(1, space);
      return st.step() ? st.text(0) : std::string();
    });
  }

  // B is invited, accepts, A's pass seals the key for B, B brings it.
  void b_joins() {
    sharing::send_space_invite(*a.client, space, " beto ", "EDITOR");
    const auto received = fetch_received_invites(*b.engine);
    ASSERT_EQ(received.size(), 1u);
    sharing::accept_invite(*b.engine, b.db(), received[0].invite_id);
    sync_space_list_step(*a.engine, a.db());
    // Comes after A's step, because until then no key sealed for B is on the server.
    sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  }

  // Declared first because both computers are built on it.
  NorvoServer server;
  Computer a{server};
  Computer b{server};
  std::string space, note;
};

TEST_F(SharedSpace, AnInvitedAccountJoinsIsDemotedAndRemovedUnderANewKey) {
  // The spaces around the name are deliberate: the open invitation is expected to show it trimmed.
  sharing::send_space_invite(*a.client, space, " beto ", "EDITOR");
  const auto open = list_space_invites(*a.engine, space);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].label, "beto");
  // Before the invitation is accepted, the administrator sees the typed name but no account behind
  // it.
  EXPECT_FALSE(open[0].account_id.has_value());

  const auto received = fetch_received_invites(*b.engine);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].workspace_id, space);
  EXPECT_EQ(received[0].inviter_name, "Ana");
  EXPECT_EQ(received[0].role, "EDITOR");

  // Lowered by hand so that the check after the accept proves that the accept raised it, and not
  // an earlier step.
  sync::engine_state(*b.engine).refresh_spaces = false;
  sharing::accept_invite(*b.engine, b.db(), received[0].invite_id);
  EXPECT_TRUE(sync::engine_state(*b.engine).refresh_spaces.load());
  EXPECT_TRUE(sync::engine_state(*b.engine).wake_now.load());
  const auto joining = read_joining_spaces(*b.engine, b.db());
  ASSERT_EQ(joining.size(), 1u);
  EXPECT_EQ(json::write(joining[0].to_json()),
            json::write(json::Ordered{{"workspaceId", space}, {"inviterName", "Ana"}, {"accountId", account_of(b)}}));
  // For the invited account the invitation is gone as soon as it is accepted; for the
  // administrator it closes when the key is handed over.
  EXPECT_TRUE(fetch_received_invites(*b.engine).empty());

  // The administrator's pass hands the key over: the invitation closes.
  sync_space_list_step(*a.engine, a.db());
  EXPECT_TRUE(list_space_invites(*a.engine, space).empty());
  sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND title = 'Mapa da masmorra'"), 1);
  EXPECT_EQ(local_role(b), "EDITOR");

  const auto members = fetch_space_members(*a.engine, space);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members[0].owner);
  EXPECT_EQ(members[1].username, "beto");
  EXPECT_TRUE(members[1].public_key.has_value());

  // The role changes on the server first; B's own row follows in its next list step.
  sharing::set_member_role_remote(*a.engine, space, account_of(b), "VIEWER");
  sync_space_list_step(*b.engine, b.db());
  EXPECT_EQ(local_role(b), "VIEWER");

  remove_member_with_rotation(*a.engine, a.db(), space, account_of(b));
  EXPECT_EQ(key_version(a), 2);
  // The rotation adds version 2 beside version 1 instead of replacing it. Both keys must still
  // load on A, as the check on load_space_keys below confirms.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_keys WHERE workspace_id = '" + space + "' AND key_version IN (1, 2)"), 2);
  const auto link = a.conn([&](sqlite3* c) { return load_sync_link(c, space); });
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(load_space_keys(*a.engine, a.db(), *link).size(), 2u);
  ASSERT_EQ(fetch_space_members(*a.engine, space).size(), 1u);

  // B is not told directly: the list step finds the space gone from the account, drops the link
  // and writes one notice.
  sync_space_list_step(*b.engine, b.db());
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'LEFT_SPACE' AND workspace_id = '" + space + "'"),
            1);
  // Once outside, B's copy is an ordinary local space, so B becomes its administrator and the
  // notes stay.
  EXPECT_EQ(local_role(b), "ADMIN");
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "'"), 1);
}

TEST_F(SharedSpace, PassesOnEachComputerBringTheSpaceAndTakeItAwayAfterTheRemoval) {
  auto pass = [](Computer& c) {
    // New timers for every call, so no waiting time is carried over from an earlier pass.
    PassTimers timers;
    run_sync_pass(*c.engine, &c.db(), c.emit, timers);
  };
  sharing::send_space_invite(*a.client, space, " beto ", "EDITOR");
  sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
  ASSERT_EQ(read_joining_spaces(*b.engine, b.db()).size(), 1u);
  // A goes first: its pass hands over the key that B's pass needs to bring the space.
  pass(a);
  pass(b);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND title = 'Mapa da masmorra'"), 1);
  EXPECT_TRUE(read_joining_spaces(*b.engine, b.db()).empty());
  const auto joined = b.events_named("sync://joined");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0]["name"], "Mesa de Quinta");

  // The page reads the spaces again when a pass changed one: the rail's
  // titles follow the role. A pass that changed nothing stays quiet.
  auto space_reloads = [&] {
    int n = 0;
    for (const auto& e : b.events_named("sync://applied"))
      if (e["workspaceId"] == space && e["kinds"] == json::Value::array({"WORKSPACE"})) ++n;
    return n;
  };
  // Joining may already have sent such events, so the later checks compare with this number
  // instead of with zero.
  const int before = space_reloads();
  pass(b);
  EXPECT_EQ(space_reloads(), before);
  sharing::set_member_role_remote(*a.engine, space, account_of(b), "VIEWER");
  pass(b);
  EXPECT_EQ(local_role(b), "VIEWER");
  EXPECT_EQ(space_reloads(), before + 1);
  // The role is already VIEWER here, so a second pass must not announce it again.
  pass(b);
  EXPECT_EQ(space_reloads(), before + 1);
  remove_member_with_rotation(*a.engine, a.db(), space, account_of(b));
  EXPECT_EQ(key_version(a), 2);
  pass(b);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'LEFT_SPACE'"), 1);
}

TEST_F(SharedSpace, AMemberWhoLeavesKeepsTheCopyAndTheAdministratorsPassChangesTheKey) {
  b_joins();
  // Removes the link and the key together and leaves the notes; B's role turns to ADMIN because
  // the copy is now its own.
  sharing::leave_space_remote(*b.engine, b.db(), space);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_keys"), 0);
  EXPECT_EQ(local_role(b), "ADMIN");
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "'"), 1);
  // After the leave no switch set by the former administrator limits the copy: all three read as
  // on.
  EXPECT_EQ(json::write(sharing::space_permissions(b.db(), space).to_json()),
            R"({"editorsAddEvents":true,"editorsEvents":true,"editorsPolls":true})");

  // Nobody called for a rotation: A's step finds that a member left and moves the key from version
  // 1 to 2 by itself.
  sync_space_list_step(*a.engine, a.db());
  EXPECT_EQ(key_version(a), 2);
}

TEST_F(SharedSpace, AListReadThatStartedBeforeTheLeaveWritesNoSecondNotice) {
  b_joins();
  const std::string path = "/v1/sync/workspaces";
  // Taken before the stall is set: the wait below ends when this count moves, which shows that the
  // list request has reached the server before the leave begins.
  const auto before = server.requests(path);
  server.fault_stall(path, 2);
  // Runs on its own thread because the stalled answer blocks it while the leave goes on here.
  std::thread step([&] { sync_space_list_step(*b.engine, b.db()); });
  while (server.requests(path) == before) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The read holds the link it loaded; the server answers it after the leave.
  sharing::leave_space_remote(*b.engine, b.db(), space);
  // The step must have finished before the tables are read, otherwise a late second notice would
  // be missed.
  step.join();
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'LEFT_SPACE' AND workspace_id = '" + space + "'"), 1);
  // The one notice comes from the leave and is already marked as seen, since the person asked for
  // it. A notice from the late list step would show up as unseen.
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE seen_at IS NULL"), 0);
  EXPECT_EQ(local_role(b), "ADMIN");
}

TEST_F(SharedSpace, ALeaveWhoseLocalStepFailsKeepsTheLinkForThePassToUndo) {
  b_joins();
  // The trigger makes SQLite refuse any change of role, so the leave fails in its local part while
  // the server has already taken it.
  b.conn([](sqlite3* c) {
    db::exec(c,
             "CREATE TRIGGER no_role BEFORE UPDATE OF role ON workspace_members BEGIN SELECT RAISE(ABORT, 'recusado'); "
             "END");
  });
  EXPECT_EQ(error_of([&] { sharing::leave_space_remote(*b.engine, b.db(), space); }).code,
            CommandErrorCode::StorageError);
  // The local part is undone as a whole: link, key and role are as before, which leaves the next
  // pass something to act on.
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links WHERE workspace_id = '" + space + "'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_keys WHERE workspace_id = '" + space + "'"), 1);
  EXPECT_EQ(local_role(b), "EDITOR");

  // The list step changes the role too, so with the trigger in place it would be refused the same
  // way.
  b.conn([](sqlite3* c) { db::exec(c, "DROP TRIGGER no_role"); });
  // The server no longer lists the space for B, so the step carries out what the failed leave
  // could not: the link goes and B becomes administrator of the copy.
  sync_space_list_step(*b.engine, b.db());
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
  EXPECT_EQ(local_role(b), "ADMIN");
}

TEST_F(SharedSpace, RotationRefusalsComeInOrderAndChangeNothing) {
  b_joins();
  // Used at the end as a member id: it has the form of an id but belongs to a space, so it matches
  // no member.
  const std::string other = b.new_space("Só do Beto");
  // Requests to this path are counted to show that the refusals in the table are decided before
  // the server is asked to rotate.
  const std::string path = "/v1/sync/workspaces/" + space + "/rotate";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string workspace;
    std::optional<std::string> remove;
    std::string message;
  };
  const std::string a_id = account_of(a);
  // An empty message means that the text is not checked, and an empty workspace stands for a new
  // space that was never linked. The last case adds a member to the server's data and must stay
  // last, because that member would stand in the way of any later rotation.
  const std::vector<Case> cases = {
      {"space id", [] {}, "nao-e-id", std::nullopt, ""},
      {"member id", [] {}, space, std::string("nao-e-id"), ""},
      {"unlinked", [] {}, "", std::nullopt, "Este espaço não está sincronizado neste computador."},
      {"own removal", [] {}, space, a_id, "Você não participa deste espaço."},
      {"member without key",
       [&] {
         const auto caio = server.sign_up("caio");
         // Written straight into the server's database, since the case needs a member who has
         // signed up but never turned on sync and so has no public key to seal for.
         auto conn = db::open_database(server.data_dir() / "servidor.db");
         db::Statement(conn.get(),
                       "INSERT INTO sync_members (space_id, account_id, role, joined_ms) VALUES (?1, ?2, 'VIEWER', 9e15)")
             .bind(1, space)
             .bind(2, caio.account["id"].get<std::string>())
             .run();
       },
       space, std::nullopt, "caio ainda não ligou a sincronização da conta; a chave não pode ser trocada agora."},
  };
  for (const auto& c : cases) {
    c.prepare();
    const std::string target = c.workspace.empty() ? a.new_space("Solta") : c.workspace;
    const auto e = error_of([&] { rotate_space_key(*a.engine, a.db(), target, c.remove); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << c.what;
    if (!c.message.empty()) { EXPECT_EQ(e.message, c.message) << c.what; }
    EXPECT_EQ(key_version(a), 1) << c.what;
    EXPECT_EQ(server.requests(path), 0) << c.what;
  }
  // The server's refusal: nothing stored, the old key still seals.
  {
    auto conn = db::open_database(server.data_dir() / "servidor.db");
    // Takes out the member added by the last case. Beto joined as EDITOR, so this does not touch
    // him.
    db::exec(conn.get(), "DELETE FROM sync_members WHERE role = 'VIEWER'");
  }
  server.fault_status(path, 500, json::Value{{"error", {{"code", "INTERNAL"}, {"message", "Falhou."}}}});
  EXPECT_EQ(error_of([&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); }).message, "Falhou.");
  EXPECT_EQ(key_version(a), 1);
  // One key row shows that the new key is not stored when the server refuses it.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_keys WHERE workspace_id = '" + space + "'"), 1);
  // A member that is not in the list is still sent as removed.
  EXPECT_EQ(rotate_space_key(*a.engine, a.db(), space, std::string(other)), 2);
  EXPECT_EQ(key_version(a), 2);
  // The unknown id removed nobody: Ana and Beto are both still members under the new key.
  EXPECT_EQ(fetch_space_members(*a.engine, space).size(), 2u);
}

TEST_F(SharedSpace, AcceptingNeedsTheInvitationAndTheAccountKey) {
  sharing::send_space_invite(*a.client, space, "beto", "VIEWER");
  // at() throws on an empty list, so a missing invitation stops the test here.
  const std::string id = fetch_received_invites(*b.engine).at(0).invite_id;
  EXPECT_EQ(error_of([&] { sharing::accept_invite(*b.engine, b.db(), "6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"); }).message,
            "Este convite não existe mais.");
  // The key is held in memory and in the keyring. Both have to go, or the accept could still find
  // it.
  b.engine->forget_account_key();
  std::string ignored;
  b.keyring.remove(kKeyTarget, ignored);
  EXPECT_EQ(error_of([&] { sharing::accept_invite(*b.engine, b.db(), id); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  // No request means that the key is checked before the server is asked, so the invitation is
  // still open for the decline below.
  EXPECT_EQ(server.requests("/v1/sync/invites/" + id + "/accept"), 0);
  EXPECT_TRUE(b.conn([](sqlite3* c) { return load_joining_spaces(c); }).empty());

  // Declining works without the account key, which is still missing at this point.
  sharing::decline_invite(*b.engine, id);
  EXPECT_TRUE(fetch_received_invites(*b.engine).empty());
}

TEST_F(SharedSpace, AcceptingReplacesAnEarlierRecordOfTheSameSpaceAtTheEnd) {
  const std::string other = "6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  b.conn([&](sqlite3* c) {
    // Two records kept for another account: one for the space about to be accepted and one for a
    // different space. The first must be replaced and the second left alone.
    store_joining_spaces(c, {{space, "Velho convite", "outra-conta"}, {other, "Caio", "outra-conta"}});
  });
  sharing::send_space_invite(*a.client, space, "beto", "EDITOR");
  sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
  // Reads the stored list without the filter by account, so the records of the other account can
  // be seen as well.
  const auto list = b.conn([](sqlite3* c) { return load_joining_spaces(c); });
  ASSERT_EQ(list.size(), 2u);
  // The old record was first and its replacement is last, so the untouched one moves up from index
  // 1 to 0.
  EXPECT_EQ(list[0].workspace_id, other);
  EXPECT_EQ(json::write(list[1].to_json()),
            json::write(json::Ordered{{"workspaceId", space}, {"inviterName", "Ana"}, {"accountId", account_of(b)}}));
  // Only the signed-in account's records are shown.
  ASSERT_EQ(read_joining_spaces(*b.engine, b.db()).size(), 1u);
}

TEST_F(SharedSpace, TheEditorSwitchesAreTheServerReplysOrTheOnesStoredBefore) {
  const std::string path = "/v1/sync/workspaces/" + space + "/permissions";
  db::EditorPermissions off;
  off.editors_add_events = off.editors_events = off.editors_polls = false;
  // Sets the stored values that the shortened replies below fall back on.
  EXPECT_EQ(json::write(put_space_permissions(*a.engine, a.db(), space, off).to_json()),
            R"({"editorsAddEvents":false,"editorsEvents":false,"editorsPolls":false})");
  // The reply leaves out editorsAddEvents. That switch keeps its stored false, while editorsPolls
  // turns true because the reply says so.
  server.fault_status(path, 200, json::Value{{"editorsEvents", false}, {"editorsPolls", true}});
  EXPECT_EQ(json::write(put_space_permissions(*a.engine, a.db(), space, db::EditorPermissions{}).to_json()),
            R"({"editorsAddEvents":false,"editorsEvents":false,"editorsPolls":true})");
  // With an empty reply all three values come from storage. The true for editorsPolls shows that
  // the previous merged answer was stored and not just returned.
  server.fault_status(path, 200, json::Value::object());
  EXPECT_EQ(json::write(put_space_permissions(*a.engine, a.db(), space, db::EditorPermissions{}).to_json()),
            R"({"editorsAddEvents":false,"editorsEvents":false,"editorsPolls":true})");
}

TEST_F(SharedSpace, ServerRepliesThatDoNotReadOrDoNotComeChangeNothing) {
  b_joins();
  const std::string base = "/v1/sync/workspaces/" + space;
  const std::string unexpected = "Resposta do servidor em formato inesperado.";
  // A complete, valid member entry; the cases spoil one field of it at a time.
  const json::Value ana = json::parse(R"({"accountId":")" + account_of(a) +
                                      R"(","displayName":"Ana","username":"ana","role":"ADMIN","owner":true,"joinedAt":"t"})");
  // Builds a member list with Ana as its sole entry: a null value removes the key and any other
  // value replaces it. This is why the refusals about a missing key name her.
  auto member_with = [&](const char* key, const json::Value& value) {
    json::Value m = ana;
    if (value.is_null()) {
      m.erase(key);
    } else {
      m[key] = value;
    }
    return json::Value{{"members", json::Value::array({m})}};
  };
  struct Case {
    const char* what;
    std::string path;
    json::Value reply;  // null: the connection closes
    std::function<void()> call;
    std::string message;
  };
  // An unreadable reply and an unusable public key end differently: the first is reported as an
  // unexpected format, the second is treated like a member who has no key yet. The cut rotation
  // has no expected text, since the test requires just that it fails.
  const std::vector<Case> cases = {
      {"invites not an array", "/v1/sync/invites", json::Value{{"invites", json::Value::object()}},
       [&] { fetch_received_invites(*b.engine); }, unexpected},
      {"an open invite without label", base + "/invites",
       json::parse(R"({"invites":[{"inviteId":"i","role":"EDITOR","status":"PENDING","createdAt":"t"}]})"),
       [&] { list_space_invites(*a.engine, space); }, unexpected},
      {"a member without role", base + "/members", member_with("role", nullptr),
       [&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); }, unexpected},
      {"a key that is not base64", base + "/members", member_with("publicKey", "não é base64"),
       [&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); },
       "Ana ainda não ligou a sincronização da conta; a chave não pode ser trocada agora."},
      {"a key of 31 bytes", base + "/members",
       member_with("publicKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="),
       [&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); },
       "Ana ainda não ligou a sincronização da conta; a chave não pode ser trocada agora."},
      {"the rotation cut off", base + "/rotate", json::Value(),
       [&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); }, ""},
      {"the leave refused", base + "/members/me",
       json::Value{{"error", {{"code", "INTERNAL"}, {"message", "Falhou."}}}},
       [&] { sharing::leave_space_remote(*b.engine, b.db(), space); }, "Falhou."},
  };
  // The reply picks the fault: null closes the connection, a body with "error" is sent with status
  // 500, and anything else goes out with 200, so that a successful status carries the malformed
  // data.
  for (const auto& c : cases) {
    if (c.reply.is_null()) {
      server.fault_close(c.path);
    } else if (c.reply.contains("error")) {
      server.fault_status(c.path, 500, c.reply);
    } else {
      server.fault_status(c.path, 200, c.reply);
    }
    const auto e = error_of(c.call);
    if (!c.message.empty()) { EXPECT_EQ(e.message, c.message) << c.what; }
    // Checked after every case, so a change left behind by one of them is reported under its own
    // name.
    EXPECT_EQ(key_version(a), 1) << c.what;
    EXPECT_EQ(key_version(b), 1) << c.what;
    EXPECT_EQ(a.count("SELECT count(*) FROM sync_keys"), 1) << c.what;
  }
  // The refused leave must not have touched B's membership.
  EXPECT_EQ(local_role(b), "EDITOR");
}

TEST_F(SharedSpace, ARotationTheServerTookButThisComputerDidNotStoreArrivesWithTheNextPass) {
  a.conn([](sqlite3* c) {
    // Makes the store step fail on this computer after the server has accepted the new key, by
    // refusing the update of the link's version.
    db::exec(c, "CREATE TRIGGER no_key BEFORE UPDATE OF key_version ON sync_links BEGIN SELECT RAISE(ABORT, 'x'); END");
  });
  EXPECT_EQ(error_of([&] { rotate_space_key(*a.engine, a.db(), space, std::nullopt); }).code,
            CommandErrorCode::StorageError);
  EXPECT_EQ(key_version(a), 1);
  // The new key is not kept without its link update: the two are written together or not at all.
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_keys"), 1);
  a.conn([](sqlite3* c) { db::exec(c, "DROP TRIGGER no_key"); });
  // The server is already at version 2, so the step brings the missing key from there and moves
  // the link up.
  sync_space_list_step(*a.engine, a.db());
  EXPECT_EQ(key_version(a), 2);
  const auto link = a.conn([&](sqlite3* c) { return load_sync_link(c, space); });
  // Version 2 came by way of the server and must open just as well as version 1, which was here
  // all along.
  EXPECT_EQ(load_space_keys(*a.engine, a.db(), *link).size(), 2u);
}

// Runs one complete pass on a computer for the tests below. The timers are new in each call, so no
// pass is held back by what an earlier one recorded.
void pass(Computer& c) {
  PassTimers timers;
  run_sync_pass(*c.engine, &c.db(), c.emit, timers);
}

TEST_F(SharedSpace, AnAcceptWhoseAnswerIsLostIsFinishedByThePassesAndARefusalLeavesNoRecord) {
  const std::string other = "6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  // An older record for the same space under another account. It shows whether a refused accept
  // puts the list back, since an accept replaces the record of its space.
  b.conn([&](sqlite3* c) { store_joining_spaces(c, {{space, "Velho convite", "outra-conta"}}); });
  sharing::send_space_invite(*a.client, space, "beto", "EDITOR");
  const std::string id = fetch_received_invites(*b.engine).at(0).invite_id;
  const std::string path = "/v1/sync/invites/" + id + "/accept";

  // A refusal the server answers: nothing accepted, the list as it was.
  server.fault_status(path, 409, json::Value{{"error", {{"code", "NO_KEYS"}, {"message", "Recusado agora."}}}});
  // The record is written before the answer is known, so a refusal has to restore the old one;
  // finding "outra-conta" below proves that it does.
  EXPECT_EQ(error_of([&] { sharing::accept_invite(*b.engine, b.db(), id); }).message, "Recusado agora.");
  auto stored = b.conn([](sqlite3* c) { return load_joining_spaces(c); });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].account_id, "outra-conta");

  // The server accepts, the answer is lost: the record is already there.
  server.fault_cut(path);
  // Unlike a refusal, a lost answer does not say whether the server accepted. The call fails, but
  // the record stays so that the passes can finish the join.
  EXPECT_EQ(error_of([&] { sharing::accept_invite(*b.engine, b.db(), id); }).code, CommandErrorCode::StorageError);
  ASSERT_EQ(read_joining_spaces(*b.engine, b.db()).size(), 1u);
  // Trying again is refused because the first accept did reach the server. That refusal must not
  // wipe the record either, as the passes below depend on it.
  EXPECT_EQ(error_of([&] { sharing::accept_invite(*b.engine, b.db(), id); }).message, "Este convite não existe mais.");
  // A's pass hands over the key; B's pass then brings the space and clears the record.
  pass(a);
  pass(b);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links WHERE workspace_id = '" + space + "'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "'"), 1);
  EXPECT_TRUE(read_joining_spaces(*b.engine, b.db()).empty());
  EXPECT_EQ(b.events_named("sync://joined").size(), 1u);
  (void)other;
}

TEST_F(SharedSpace, AMemberRemovedAndInvitedAgainTakesTheServersStateOverTheKeptCopy) {
  b_joins();
  remove_member_with_rotation(*a.engine, a.db(), space, account_of(b));
  // B has to notice the removal first: the edits below are meant for a copy that is no longer
  // linked.
  sync_space_list_step(*b.engine, b.db());
  ASSERT_EQ(b.count("SELECT count(*) FROM sync_links"), 0);
  // While out, Beto's copy changes: the shared note, and one of its own.
  b.conn([&](sqlite3* c) {
    // Written directly to the table while no link exists, so the note keeps its id but differs
    // from the server's text.
    db::exec(c, "UPDATE notes SET title = 'Mudado fora' WHERE id = '" + note + "'");
    db::CreateNotePayloadDto p;
    p.title = "Anotação de fora";
    db::create_note(c, space, p);
  });
  // Meanwhile Ana writes on.
  const std::string later = a.new_note(space, "Depois da saída");
  a.conn([&](sqlite3* c) { db::set_note_visibility(c, space, later, "EDITABLE"); });
  // Sends Ana's new note to the server before Beto is invited again, so that it is part of the
  // state he receives.
  pass(a);

  sharing::send_space_invite(*a.client, space, "beto", "VIEWER");
  sharing::accept_invite(*b.engine, b.db(), fetch_received_invites(*b.engine).at(0).invite_id);
  pass(a);
  pass(b);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_links WHERE workspace_id = '" + space + "'"), 1);
  // The role comes from the new invitation; the EDITOR of the first membership and the ADMIN held
  // while outside are both gone.
  EXPECT_EQ(local_role(b), "VIEWER");
  EXPECT_TRUE(read_joining_spaces(*b.engine, b.db()).empty());
  EXPECT_EQ(b.events_named("sync://joined").size(), 1u);
  // The shared id carries the server's title again; Beto's edit survives only under a new note.
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND title = 'Mapa da masmorra'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE id = '" + later + "'"), 1);
  // What differed stays here as copies, each with its notice.
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE title = 'Mudado fora (cópia que ficou neste computador)'"), 1);
  EXPECT_EQ(b.count("SELECT count(*) FROM notes WHERE title = 'Anotação de fora (cópia que ficou neste computador)'"),
            1);
  // One notice for the edited shared note and one for the note written while outside, 2 in all.
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_notices WHERE kind = 'FORKED' AND workspace_id = '" + space + "'"), 2);
  // The copies stay on this computer only: nothing of theirs waits to go.
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_outbox WHERE status != 'ACKNOWLEDGED'"), 0);
  // The kept copy's own changes never reached the server.
  pass(a);
  // A has just run a pass, so anything B had sent would be here by now.
  EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE title IN ('Mudado fora', 'Anotação de fora')"), 0);
  // Looks for the suffix alone, so a copy that travelled under any title would be found.
  EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE title LIKE '%(cópia que ficou neste computador)'"), 0);
  EXPECT_EQ(a.count("SELECT count(*) FROM notes WHERE id = '" + note + "' AND title = 'Mapa da masmorra'"), 1);
}

TEST(LinkedUser, TakesTheAccountsNameAndFollowsIt) {
  NorvoServer server;
  Computer c{server};
  c.sign_up("carla");
  turn_on_sync(c);
  auto name = [&] {
    return c.conn([](sqlite3* conn) {
      db::Statement st(conn, "SELECT display_name FROM users WHERE id = (SELECT user_id FROM active_session)");
      return st.step() ? st.text(0) : std::string();
    });
  };
  // Makes sure the local name differs at the start; otherwise the check after linking would pass
  // with no change at all.
  ASSERT_NE(name(), "Ana");
  // Stores the account as the server describes it, so that linking finds the name on this
  // computer.
  account::run_account_blocking(c.db(), account::fetch_me(*c.client).account);
  const std::string space = c.new_space("Mesa da Carla");
  sync_link_workspace(*c.engine, c.db(), space, c.emit);
  // Linking the space is what gives the local user the account's name.
  EXPECT_EQ(name(), "Ana");
  {
    auto conn = db::open_database(server.data_dir() / "servidor.db");
    db::exec(conn.get(), "UPDATE accounts SET display_name = 'Ana Carla'");
  }
  // The space is linked by now, so storing the changed account is enough for the local name to
  // follow; no second link is made.
  account::run_account_blocking(c.db(), account::fetch_me(*c.client).account);
  EXPECT_EQ(name(), "Ana Carla");
}

TEST(LinkedUser, VotesAndPollsMadeBeforeTheLinkAreTheAccounts) {
  NorvoServer server;
  Computer c{server};
  c.sign_up("carla");
  turn_on_sync(c);
  const std::string space = c.new_space("Mesa da Carla");
  // The poll and its first vote are made before the link, when they can belong only to the local
  // user.
  const auto poll = c.conn([&](sqlite3* conn) {
    play::PollInputDto in = play::PollInputDto::from_json(
        json::parse(R"({"title":"Pizza ou sushi?","kind":"TEXT","deadlineDate":"2027-01-10","options":[{"id":"a","label":"Pizza"},{"id":"b","label":"Sushi"}]})"));
    const auto p = play::create_poll(conn, space, in);
    play::vote_poll(conn, space, p.id, {"a"});
    return p;
  });
  sync_link_workspace(*c.engine, c.db(), space, c.emit);
  const std::string account = require_sync_session(*c.engine);
  // The same person votes again after the link. Had the first vote stayed under the local user,
  // this would add a second row instead of replacing it.
  c.conn([&](sqlite3* conn) { play::vote_poll(conn, space, poll.id, {"b"}); });
  EXPECT_EQ(c.count("SELECT count(*) FROM poll_votes WHERE poll_id = '" + poll.id + "'"), 1);
  // The row's id is derived from the poll and the account, so the vote must have been moved to
  // that id as well as to the new voter. It holds "b" alone: the second vote replaces the first.
  EXPECT_EQ(c.count("SELECT count(*) FROM poll_votes WHERE id = '" + poll_vote_id(poll.id, account) +
                    "' AND voter_id = '" + account + "' AND option_ids = '[\"b\"]'"),
            1);
  // The poll made before the link changes its creator to the account too.
  EXPECT_EQ(c.count("SELECT count(*) FROM polls WHERE creator_id = '" + account + "'"), 1);
  // The vote the server holds is the one every computer derives.
  pass(c);
  // Nothing may be left waiting: the pass has to get everything queued by the link and the vote
  // acknowledged.
  EXPECT_EQ(c.count("SELECT count(*) FROM sync_outbox WHERE status NOT IN ('ACKNOWLEDGED')"), 0);
}

// Covers how the three reply records are read. An object is matched by key and may carry unknown
// keys or leave out optional ones. An array is matched by position, so an optional value still
// needs its null.
TEST(SharingRecords, RepliesReadAsObjectsOrArraysAndAnythingElseIsRefused) {
  struct Case {
    const char* json;
    bool reads;
  } invites[] = {
      {R"({"inviteId":"i","role":"EDITOR","status":"PENDING","label":"beto","createdAt":"t"})", true},
      {R"({"inviteId":"i","role":"EDITOR","status":"PENDING","label":"beto","accountId":null,"publicKey":null,"createdAt":"t","extra":1})", true},
      {R"(["i","EDITOR","PENDING","beto",null,null,"t"])", true},
      {R"(["i","EDITOR","PENDING","beto","a","k","t"])", true},
      {R"(["i","EDITOR","PENDING","beto",null,"t"])", false},
      {R"({"inviteId":"i","role":"EDITOR","status":"PENDING","createdAt":"t"})", false},
      {R"({"inviteId":"i","role":"EDITOR","status":"PENDING","label":"beto","accountId":7,"createdAt":"t"})", false},
      {R"("i")", false},
  };
  // The array with six items is refused because an open invitation has seven positions: with one
  // null missing, "t" would land in the place of the public key. The number 7 as accountId shows
  // that an optional field may be null or absent, but not of another type.
  for (const auto& c : invites) EXPECT_EQ(OpenInviteDto::read(json::parse(c.json)).has_value(), c.reads) << c.json;
  // When written, empty optional fields appear as null instead of being dropped, and the keys keep
  // a fixed order.
  const auto both_null = OpenInviteDto::read(json::parse(R"(["i","EDITOR","PENDING","beto",null,null,"t"])"));
  EXPECT_EQ(json::write(both_null->to_json()),
            R"({"inviteId":"i","role":"EDITOR","status":"PENDING","label":"beto","accountId":null,"publicKey":null,"createdAt":"t"})");

  // The keys of an object may come in any order, as the second entry shows in reverse. The
  // inviter's name is required, so a null there is refused just like the array that stops before
  // the date.
  Case received[] = {
      {R"(["i","w","VIEWER","Ana","t"])", true},
      {R"({"createdAt":"t","inviterName":"Ana","role":"VIEWER","workspaceId":"w","inviteId":"i"})", true},
      {R"(["i","w","VIEWER","Ana"])", false},
      {R"({"inviteId":"i","workspaceId":"w","role":"VIEWER","inviterName":null,"createdAt":"t"})", false},
  };
  for (const auto& c : received) EXPECT_EQ(ReceivedInviteDto::read(json::parse(c.json)).has_value(), c.reads) << c.json;

  // The public key may be missing from an object, which is the case of a member who has not turned
  // on sync. The role is required, and the owner flag must be a boolean: the string "sim" is not
  // converted.
  Case members[] = {
      {R"(["a","Ana","ana","ADMIN",true,"t",null])", true},
      {R"({"accountId":"a","displayName":"Ana","username":"ana","role":"ADMIN","owner":false,"joinedAt":"t"})", true},
      {R"({"accountId":"a","displayName":"Ana","username":"ana","owner":false,"joinedAt":"t"})", false},
      {R"(["a","Ana","ana","ADMIN","sim","t",null])", false},
  };
  for (const auto& c : members) EXPECT_EQ(MemberDto::read(json::parse(c.json)).has_value(), c.reads) << c.json;
}

}  // namespace
}  // namespace norvo::sync::test
