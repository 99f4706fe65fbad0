// The agents' space tools that reach the server, against the real
// norvo-server: inviting into a space never synchronised (it starts
// syncing), the open invitations, members, roles, switches, removal and
// leaving.
#include <gtest/gtest.h>

#include "account/account_client.h"
#include "fakes/norvo_server.h"
#include "notes/notes.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "sync/keys/recovery.h"
#include "sync/spaces/space_list.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"
#include "tool_calls.h"

namespace norvo::test {
namespace {

using json::Value;

// Signs Ana's computer in to a real server, sets up its sync engine and hands that engine to the
// tools, with Beto as a second account. Beto has no client or engine here: the tests play his side
// with plain server calls carrying his access token.
class AgentToolSpacesOnServer : public AgentToolCalls {
 protected:
  // The order matters: the base fixture comes first, because the setup below uses its db and
  // states, and the engine is built on a client that must already be signed in.
  void SetUp() override {
    AgentToolCalls::SetUp();
    client = std::make_shared<account::AccountClient>(
        server.base(), "Norvo no teste", std::make_unique<account::HttpServerTransport>(server.transport()),
        platform::CredentialVault("Norvo/conta", keyring));
    // Registration goes out as a public post since no session exists yet; the reply is what gives
    // the client its session.
    client->accept_session_reply(client->post_public(
        "/auth/register", Value{{"username", "ana"}, {"email", "ana@example.com"}, {"phone", "(11) 98765-4321"},
                                {"password", "segredo123"}, {"displayName", "Ana"}, {"deviceName", "Norvo no A"}}));
    // The engine gets a vault under its own name, apart from the account client's, though both sit
    // on the same fake keyring.
    engine = std::make_shared<SyncEngine>(client,
                                          std::make_shared<platform::CredentialVault>("Norvo/conta/chave", keyring));
    const auto dto = sync::sync_begin_setup(*engine);
    std::vector<std::string> answers;
    // The setup asks for some groups of the recovery key by 1-based position. Groups are four
    // characters long and start five apart, so p = 3 reads four characters from offset 10.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync::sync_finish_setup(*engine, *db, answers);
    // The tools find the engine through the managed states; without this step they would refuse
    // with the "não está disponível" message.
    states->manage(engine);
    beto = server.sign_up("beto");
  }

  // Gives "none" when the space has no link row, so a test can tell "never linked" or "left" from
  // a stored state.
  std::string link_state() {
    return db->with_conn([&](sqlite3* c) {
      auto link = sync::load_sync_link(c, space());
      return link ? link->state : std::string("none");
    });
  }
  // Call it only while the space is linked: value() throws when there is no link.
  std::int64_t key_version() {
    return db->with_conn([&](sqlite3* c) { return sync::load_sync_link(c, space()).value().key_version; });
  }

  NorvoServer server;
  platform::FakeSecretStore keyring;
  std::shared_ptr<account::AccountClient> client;
  std::shared_ptr<SyncEngine> engine;
  NorvoServer::Session beto;
};

TEST_F(AgentToolSpacesOnServer, InvitingStartsSyncingAndThePeopleToolsReachTheServer) {
  // Entities the space already holds count towards the 450, so the loop starts from the current
  // total instead of zero.
  const std::size_t entities = db->with_conn([&](sqlite3* c) {
    std::size_t n = sync::list_space_entities(c, space()).size();
    for (; n < 450; ++n) {
      db::CreateNotePayloadDto p;
      p.title = "Nota " + std::to_string(n);
      db::create_note_in_default_notebook(c, space(), p);
    }
    return sync::list_space_entities(c, space()).size();
  });
  // The push count expected further down depends on this exact total, so the test stops here if a
  // note ever adds more or less than one entity.
  ASSERT_EQ(entities, 450u);

  // The name is trimmed but keeps its at sign in the answer, and the feminine "editora" comes back
  // as the label "Editor".
  EXPECT_EQ(ok("invite", Value{{"space", space()}, {"who", " @beto "}, {"role", "editora"}}),
            (Value{{"invited", "@beto"},
                   {"note", "Convite enviado. Ele aparece para a pessoa no Norvo."},
                   {"role", "Editor"},
                   {"startedSyncing", true}}));
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"WORKSPACE"});
  EXPECT_EQ(link_state(), "LINKED");
  // The 450 entities don't fit in one request: the first upload takes three.
  EXPECT_EQ(server.requests("/v1/sync/push"), 3);
  const Value received = server.call("GET", "/sync/invites", std::nullopt, beto.access_token).body["invites"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["workspaceId"], space());

  // An e-mail address works as well as a username. The space is already linked, so nothing new
  // starts syncing and the push count stays at three.
  EXPECT_EQ(ok("invite", Value{{"space", space()}, {"who", "caio@example.com"}, {"role", "viewer"}})["startedSyncing"],
            false);
  EXPECT_EQ(server.requests("/v1/sync/push"), 3);

  // Beto accepts; this computer's pass hands the key over.
  ASSERT_EQ(server
                .call("PUT", "/sync/keys",
                      json::write(Value{{"publicKey", "ERERERERERERERERERERERERERERERERERERERERERE="},
                                        {"recoveryBlob", "AQcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc="}}),
                      beto.access_token)
                .status,
            200);
  ASSERT_EQ(server.call("POST", "/sync/invites/" + received[0]["inviteId"].get<std::string>() + "/accept",
                        std::nullopt, beto.access_token)
                .status,
            200);
  // Read before the sync pass, while Beto's accepted invitation still waits for the key. The copy
  // is kept because the cancel step needs the second invitation's id.
  const Value invites = ok("list_invites", Value{{"space", space()}})["invites"];
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0]["status"], "aceito, esperando a chave do espaço");
  // The date and id are generated at run time, so they are compared with themselves; the other
  // fields and the absence of extra ones are what this checks.
  EXPECT_EQ(invites[1], (Value{{"createdAt", invites[1]["createdAt"]},
                               {"inviteId", invites[1]["inviteId"]},
                               {"role", "Leitor"},
                               {"status", "esperando a pessoa"},
                               {"who", "caio@example.com"}}));
  sync::sync_space_list_step(*engine, *db);

  const Value members = ok("list_members", Value{{"space", space()}});
  EXPECT_EQ(members["shared"], true);
  ASSERT_EQ(members["members"].size(), 2u);
  EXPECT_EQ(members["members"][0]["role"], "Administrador");
  EXPECT_EQ(members["members"][0]["owner"], true);
  EXPECT_EQ(members["members"][1]["username"], "beto");

  // The person is matched without regard to the at sign or to case, and the answer carries the
  // stored username.
  EXPECT_EQ(ok("set_role", Value{{"space", space()}, {"person", "@BETO"}, {"role", "Leitora"}}),
            (Value{{"person", "beto"}, {"role", "Leitor"}}));
  EXPECT_EQ(ok("list_members", Value{{"space", space()}})["members"][1]["role"], "Leitor");
  EXPECT_EQ(fails("set_role", Value{{"space", space()}, {"person", "zé"}, {"role", "editor"}}),
            "\"zé\" não está no espaço (ou o nome é de mais de uma pessoa). Use list_members e mande o nome de "
            "usuário.");

  // Only a real boolean moves a switch: the text "false" leaves editorsAddEvents true, just as the
  // omitted editorsEditEvents stays true.
  EXPECT_EQ(ok("set_space_permissions",
               Value{{"space", space()}, {"editors_create_polls", false}, {"editors_add_events", "false"}}),
            (Value{{"editorsAddEvents", true}, {"editorsCreatePolls", false}, {"editorsEditEvents", true}}));
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"WORKSPACE", "CALENDAR"}));

  EXPECT_EQ(ok("remove_member", Value{{"space", space()}, {"person", "beto"}}), (Value{{"removed", "beto"}}));
  // Removal has to touch the key as well as the member list; a version other than 2 here means
  // that link between them broke.
  EXPECT_EQ(key_version(), 2);
  EXPECT_EQ(ok("list_members", Value{{"space", space()}})["members"].size(), 1u);

  const std::string open = invites[1]["inviteId"];
  EXPECT_EQ(ok("cancel_invite", Value{{"space", space()}, {"invite_id", open}}), (Value{{"cancelled", open}}));
  // Beto's invitation is finished and the other is now cancelled, so the list is empty.
  EXPECT_EQ(ok("list_invites", Value{{"space", space()}})["invites"], Value::array());
  // The wording for a malformed id is left open; only a refusal with some text is required.
  EXPECT_EQ(fails("cancel_invite", Value{{"space", space()}, {"invite_id", "nao-e-id"}}).empty(), false);

  EXPECT_EQ(ok("leave_space", Value{{"space", space()}}),
            (Value{{"left", "Meu Espaço"}, {"note", "A cópia ficou neste computador, só para você."}}));
  // Leaving drops the link but keeps the content: all 450 entities are still in the local
  // database.
  EXPECT_EQ(link_state(), "none");
  EXPECT_EQ(db->with_conn([&](sqlite3* c) { return sync::list_space_entities(c, space()).size(); }), 450u);
}

// Covers the order inside invite: the upload comes first and the invitation is sent only if it
// succeeds.
TEST_F(AgentToolSpacesOnServer, AnInviteWhoseUploadIsRefusedInvitesNobodyAndTheNextOneOnlyInvites) {
  db->with_conn([&](sqlite3* c) {
    for (std::size_t n = sync::list_space_entities(c, space()).size(); n < 250; ++n) {
      db::CreateNotePayloadDto p;
      p.title = "Nota " + std::to_string(n);
      db::create_note_in_default_notebook(c, space(), p);
    }
  });
  // Makes the server answer the upload with a 500, so the first invite fails after linking has
  // begun.
  server.fault_status("/v1/sync/push", 500, Value{{"error", {{"code", "INTERNAL"}, {"message", "Falhou."}}}});
  EXPECT_FALSE(fails("invite", Value{{"space", space()}, {"who", "beto"}, {"role", "editor"}}).empty());
  // The failed attempt isn't rolled back: the link stays in LINKING, which is why the second
  // invite reports startedSyncing as false.
  EXPECT_EQ(link_state(), "LINKING");
  EXPECT_TRUE(server.call("GET", "/sync/invites", std::nullopt, beto.access_token).body["invites"].empty());

  EXPECT_EQ(ok("invite", Value{{"space", space()}, {"who", "beto"}, {"role", "editor"}})["startedSyncing"], false);
  EXPECT_EQ(server.call("GET", "/sync/invites", std::nullopt, beto.access_token).body["invites"].size(), 1u);
}

}  // namespace
}  // namespace norvo::test
