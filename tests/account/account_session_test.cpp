// The session against the real server: when tokens are renewed, what a
// refused renewal leaves behind, the resend after a 401, and the refusals
// that reach the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "account/account_client.h"
#include "account/sign_in.h"
#include "account_fixture.h"

namespace norvo::account::test {
namespace {

using std::chrono::seconds;

class AccountClientSession : public AccountWorld {
 protected:
  // Registers through account_register, so the client ends up holding an access token and the
  // keyring a refresh token. Tests that register more than once on one server give each account
  // its own name.
  AccountDto sign_up(const std::string& name = "ana.silva") {
    return account_register(*client, tdb.state(), RegisterInputDto::from_json(json::parse(register_body(name))), clock);
  }
  // Counted at the server, so renewals answered by a planted fault count as well. The count runs
  // on until the server restarts.
  std::int64_t renewals() const { return server.requests("/v1/auth/refresh"); }
};

// The token is kept for 840 seconds: at 839 it is still handed out without a request, and at 839 +
// 2 = 841 the next call renews it. Both sides of the limit are tried, so moving the margin by more
// than a second fails here.
TEST_F(AccountClientSession, TokenIsUsedUntilAMinuteBeforeItsEnd) {
  sign_up();
  const std::optional<std::string> first = stored_token();
  ASSERT_TRUE(first);
  const std::optional<std::string> token = client->valid_access_token();
  clock.advance(seconds(839));
  EXPECT_EQ(client->valid_access_token(), token);
  EXPECT_EQ(renewals(), 0);
  clock.advance(seconds(2));
  const std::optional<std::string> renewed = client->valid_access_token();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, token);
  EXPECT_EQ(renewals(), 1);
  // The server handed out a new refresh token: it replaced the old one.
  EXPECT_NE(stored_token(), first);
  EXPECT_TRUE(client->authorized_call("GET", "/me").is_object());
  // Neither the access token nor the refresh token may reach the log, whatever the renewal wrote
  // there.
  EXPECT_EQ(log_text().find(*renewed), std::string::npos);
  EXPECT_EQ(log_text().find(*first), std::string::npos);
}

// When expiresIn is missing, negative or not whole, the client falls back to a fixed 840 seconds
// instead of refusing the sign-in or treating the token as already due.
TEST_F(AccountClientSession, ALifetimeOfUnusableFormIsKeptFor840Seconds) {
  struct Case {
    const char* name;
    json::Value expires_in;  // null: left out
  };
  const Case cases[] = {{"absent", nullptr}, {"negative", -5}, {"fractional", 900.5}};
  for (const Case& c : cases) {
    // The first argument becomes the refresh token and the second the access token, so each case
    // can be told apart by its name, as in a-negative.
    json::Value reply = session_reply(std::string("r-") + c.name, std::string("a-") + c.name);
    if (!c.expires_in.is_null()) reply["expiresIn"] = c.expires_in;
    // The planted reply stands in for the server's own sign-in answer, so the server knows neither
    // token. That is why the renewal further down is refused.
    server.fault_status("/v1/auth/login", 200, reply);
    account_login(*client, tdb.state(), "ana", "segredo123", clock);
    clock.advance(seconds(839));
    EXPECT_EQ(client->valid_access_token(), std::string("a-") + c.name) << c.name;
    EXPECT_EQ(renewals(), 0) << c.name;
    clock.advance(seconds(2));
    // Renewing now: the made-up refresh token is refused, and that signs out.
    EXPECT_EQ(client->valid_access_token(), std::nullopt) << c.name;
    EXPECT_EQ(renewals(), 1) << c.name;
    EXPECT_EQ(stored_token(), std::nullopt) << c.name;
    // Restarting sets the request counts back to zero, which the next round's expectations of 0
    // and then 1 rely on. The client is made anew because it was built for the address of the
    // server before the restart.
    server.restart();
    client = new_client();
  }
}

class ShortTokens : public AccountWorld {
 protected:
  // Thirty seconds is shorter than the minute kept in reserve, so a token of this server is due
  // from the moment it arrives.
  ShortTokens() : AccountWorld({.data_dir = {}, .access_token_seconds = 30, .test_switches = true}) {}
};

TEST_F(ShortTokens, AccountClientRenewsATokenOfThirtySecondsOnTheNextRequest) {
  account_register(*client, tdb.state(), RegisterInputDto::from_json(json::parse(register_body("ana.silva"))), clock);
  EXPECT_TRUE(client->authorized_call("GET", "/me").is_object());
  // The renewed token also lives only thirty seconds and is due at once, yet the request goes out
  // with it. One renewal for one request shows that the client does not keep renewing in a loop.
  EXPECT_EQ(server.requests("/v1/auth/refresh"), 1);
}

// Another computer orders this one off the account, with or without wiping. The client learns of
// it only through its own refused request: the call gets a 401, the renewal that follows is
// refused, and that refusal carries the order.
TEST_F(AccountClientSession, ARenewalRefusedBecauseOfAnotherComputerLeavesItsOrderOnce) {
  struct Case {
    bool wipe;
    PendingDisconnect pending;
  };
  for (const Case c : {Case{true, PendingDisconnect::Wiped}, Case{false, PendingDisconnect::Disconnected}}) {
    const std::string name = c.wipe ? "ana.apaga" : "ana.sai";
    sign_up(name);
    // A second sign-in made directly at the server plays the other computer. It has its own bearer
    // token and leaves the client's session and keyring alone.
    const auto other = server.call("POST", "/auth/login",
                                   R"({"login":")" + name + R"(","password":"segredo123","deviceName":"Outro"})");
    ASSERT_EQ(other.status, 200);
    const std::string bearer = other.body["accessToken"].get<std::string>();
    const auto devices = server.call("GET", "/me/devices", std::nullopt, bearer);
    std::string here;
    for (const auto& d : devices.body["devices"]) {
      // The list is read with the other computer's token, so current marks that one. With two
      // devices on the account, the one not marked is the client under test.
      if (!d["current"].get<bool>()) here = d["deviceId"].get<std::string>();
    }
    ASSERT_FALSE(here.empty());
    ASSERT_EQ(server.call("POST", "/me/devices/" + here + "/disconnect",
                          std::string(R"({"wipe":)") + (c.wipe ? "true" : "false") + "}", bearer)
                  .status,
              200);

    // The access token stops at once; the renewal after the 401 is refused.
    const CommandError e = error_of([&] { client->authorized_call("GET", "/me"); });
    EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(client->valid_access_token(), std::nullopt);
    EXPECT_EQ(client->take_pending_disconnect(), c.pending);
    // Taking the order also clears it, so a caller acts on it once.
    EXPECT_EQ(client->take_pending_disconnect(), PendingDisconnect::None);
  }
}

TEST_F(AccountClientSession, AnyOtherRefusedRenewalSignsOutWithoutAnOrder) {
  // One refusal has a readable error and the other a body of plain null. Neither carries a
  // disconnect order, and both must still end the session.
  for (const char* body : {R"({"error":{"code":"INVALID_REFRESH_TOKEN","message":"Sessão encerrada."}})", "null"}) {
    // The length of the body serves only to give each round its own username: the body null has
    // four characters and makes ana4.
    sign_up(std::string("ana") + std::to_string(std::strlen(body)));
    server.fault_status("/v1/auth/refresh", 401, json::parse(body));
    EXPECT_EQ(client->force_token_refresh(), std::nullopt);
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(client->take_pending_disconnect(), PendingDisconnect::None);
    EXPECT_EQ(error_of([&] { client->authorized_call("GET", "/me"); }).message, "Entre na sua conta primeiro.");
  }
}

// The hook is how the rest of the program hears that the session is gone. It must run once for a
// refused renewal, for a disconnect order and for a sign-out, and not at all while the session
// still stands.
TEST_F(AccountClientSession, EveryRoadThatClearsTheSessionCallsTheHookOnceAndNoOtherDoes) {
  int cleared = 0;
  // The hook is set after the first sign-up and stays on the client for the later ones. Setting
  // cleared back to 0 after each further sign-up keeps the sign-up itself out of the count.
  const auto watch = [&] { client->set_session_cleared_hook([&] { ++cleared; }); };

  // A renewal that works, and one the server cannot answer: the session stays.
  sign_up("ana.fica");
  watch();
  clock.advance(seconds(841));
  EXPECT_TRUE(client->valid_access_token());
  // A 503 says nothing about whether the session is valid, so it is raised as an error and the
  // session kept. Only a refusal such as the 401 below turns into an empty answer and a sign-out.
  server.fault_status("/v1/auth/refresh", 503, nullptr);
  EXPECT_THROW(client->force_token_refresh(), CommandError);
  EXPECT_EQ(cleared, 0);

  // The session ended on the server: the next renewal is refused.
  server.fault_status("/v1/auth/refresh", 401, json::parse(R"({"error":{"code":"INVALID_REFRESH_TOKEN","message":"Sessão encerrada."}})"));
  EXPECT_EQ(client->force_token_refresh(), std::nullopt);
  EXPECT_EQ(cleared, 1);
  // Signed out already: nothing more to tell.
  EXPECT_EQ(client->valid_access_token(), std::nullopt);
  EXPECT_EQ(cleared, 1);

  // A disconnect order from another computer.
  sign_up("ana.desligada");
  cleared = 0;
  const auto other = server.call("POST", "/auth/login", R"({"login":"ana.desligada","password":"segredo123","deviceName":"Outro"})");
  ASSERT_EQ(other.status, 200);
  const std::string bearer = other.body["accessToken"].get<std::string>();
  std::string here;
  const auto listed = server.call("GET", "/me/devices", std::nullopt, bearer);
  for (const auto& d : listed.body["devices"]) {
    if (!d["current"].get<bool>()) here = d["deviceId"].get<std::string>();
  }
  ASSERT_FALSE(here.empty()) << listed.status << " " << listed.text;
  ASSERT_EQ(server.call("POST", "/me/devices/" + here + "/disconnect", R"({"wipe":false})", bearer).status, 200);
  // One call goes through a 401 and a refused renewal, two failures in all, but the session is
  // cleared once and the hook runs once.
  EXPECT_THROW(client->authorized_call("GET", "/me"), CommandError);
  EXPECT_EQ(cleared, 1);

  // Signing out.
  sign_up("ana.sai.daqui");
  cleared = 0;
  account_logout(*client, tdb.state());
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(AccountClientSession, A401AfterARenewalIsAnsweredAndTheSessionStays) {
  sign_up();
  // The count of 2 covers the first request and its resend. The order is request, 401, renewal,
  // resend, 401, and the second 401 goes to the caller instead of starting another renewal.
  server.fault_status("/v1/me", 401, json::parse(R"({"error":{"code":"UNAUTHORIZED","message":"Ainda não."}})"), 2);
  const CommandError e = error_of([&] { client->authorized_call("GET", "/me"); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  EXPECT_EQ(e.message, "Ainda não.");
  EXPECT_EQ(server.requests("/v1/me"), 2);
  EXPECT_EQ(server.requests("/v1/auth/refresh"), 1);
  // The renewal itself worked, so the session is good and a 401 from one route is not a reason to
  // sign out. With both faults used up, the next call goes through.
  EXPECT_TRUE(stored_token());
  EXPECT_TRUE(client->authorized_call("GET", "/me").is_object());
}

// The access token lives in the client's memory and the refresh token in the keyring. Here only
// the second is gone, so the request can still be sent but a 401 can no longer be cured by
// renewing.
TEST_F(AccountClientSession, A401WithNoRefreshTokenLeftIsTheAnswerWithoutAResend) {
  sign_up();
  ASSERT_TRUE(client->valid_access_token());
  std::string ignored;
  keyring.remove(kTarget, ignored);
  server.fault_status("/v1/me", 401, json::parse(R"({"error":{"code":"UNAUTHORIZED","message":"x"}})"));
  // authorized_request hands back the reply with its status, where authorized_call would raise the
  // 401 as an error.
  const ServerReply reply = client->authorized_request("GET", "/me");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(server.requests("/v1/me"), 1);
  EXPECT_EQ(server.requests("/v1/auth/refresh"), 0);
}

TEST_F(AccountClientSession, RefusalsReachTheCallerByStatus) {
  sign_up();
  struct Case {
    int status;
    const char* text;  // the raw reply text
    CommandErrorCode code;
    const char* message;
    const char* details;
  };
  // A 409 becomes a validation error and the 5xx replies become storage errors. The server's
  // message is passed on when the body has one; a blank or HTML body gives the general sentence
  // and an empty code. The status stays in the details each time.
  const Case cases[] = {
      {409, R"({"error":{"code":"CONFLITO","message":"Mudou no meio."}})", CommandErrorCode::ValidationError,
       "Mudou no meio.", R"({"code":"CONFLITO","status":409})"},
      {503, R"({"error":{"code":"FORA","message":"Em manutenção."}})", CommandErrorCode::StorageError,
       "Em manutenção.", R"({"code":"FORA","status":503})"},
      {500, " \n", CommandErrorCode::StorageError, "O servidor do Norvo recusou o pedido.", R"({"code":"","status":500})"},
      {502, "<html>erro</html>", CommandErrorCode::StorageError, "O servidor do Norvo recusou o pedido.",
       R"({"code":"","status":502})"},
  };
  for (const Case& c : cases) {
    // Sent as raw text because two of the bodies are not JSON and could not be planted as a JSON
    // value.
    server.fault_status_text("/v1/me", c.status, c.text);
    const CommandError e = error_of([&] { client->authorized_call("GET", "/me"); });
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
    // Missing details are written as null, so they show up as a plain mismatch instead of an error
    // from reading an empty optional.
    EXPECT_EQ(json::write(e.details.value_or(nullptr)), c.details) << c.status;
  }
  // A wrong password at sign-in is the server's own 401.
  const CommandError wrong = error_of([&] { account_login(*client, tdb.state(), "ana.silva", "errada", clock); });
  EXPECT_EQ(wrong.code, CommandErrorCode::NoActiveSession);
  EXPECT_FALSE(wrong.message.empty());
  // The failed sign-in came while a session was already there, and it must not cost the person
  // that session.
  EXPECT_TRUE(stored_token());
}

TEST_F(AccountClientSession, TwoThreadsFindingTheTokenDueRenewItOnce) {
  sign_up();
  // At 900 seconds the token is past its 840, so both threads find it due.
  clock.advance(seconds(900));
  // The renewal takes a while, so the second thread comes while it runs.
  server.fault_stall("/v1/auth/refresh", 1);
  std::optional<std::string> a, b;
  std::thread one([&] { a = client->valid_access_token(); });
  std::thread two([&] { b = client->valid_access_token(); });
  one.join();
  two.join();
  // Checked apart from the comparison below, because two empty answers would also be equal.
  EXPECT_TRUE(a);
  EXPECT_EQ(a, b);
  // The second thread must wait for the running renewal and use its result. A renewal replaces the
  // refresh token, so a second one started with the old token would be racing the first.
  EXPECT_EQ(server.requests("/v1/auth/refresh"), 1);
}

// Three failures in a row around one renewal: a reply whose account record is unusable, a keyring
// that refuses the write, and a keyring that refuses the read. The stored token must survive each
// of them.
TEST_F(AccountClientSession, AReplyThatCannotBeStoredKeepsThePreviousSession) {
  sign_up();
  const std::optional<std::string> before = stored_token();
  clock.advance(seconds(900));
  json::Value reply = session_reply("novo", "novo-acesso");
  // The tokens in the reply are fine, but the record lacks a required key. The reply is judged as
  // a whole before anything is stored, so the new refresh token is not kept either.
  reply["account"].erase("createdAt");
  server.fault_status("/v1/auth/refresh", 200, reply);
  CommandError e = error_of([&] { client->valid_access_token(); });
  // The person is told that the server could not be reached, while the log names the key that was
  // absent.
  EXPECT_EQ(e.message, "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
  EXPECT_NE(log_text().find("[AVISO] [Norvo Conta] Servidor de contas indisponível: campo `createdAt` ausente"),
            std::string::npos);
  EXPECT_EQ(stored_token(), before);

  // A keyring that refuses the new token: the old one stays, and so does
  // the old access token (already due, so the next call renews again).
  keyring.refuse_writes = "trancado";
  e = error_of([&] { client->valid_access_token(); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Não foi possível guardar a sessão no cofre de senhas do sistema.");
  EXPECT_NE(log_text().find("[ERRO] [Norvo Conta] Não foi possível guardar a sessão: trancado"), std::string::npos);
  EXPECT_EQ(stored_token(), before);
  keyring.refuse_writes.clear();
  // The replaced refresh token still works once more within a minute.
  EXPECT_TRUE(client->valid_access_token());
  keyring.refuse_reads = "bloqueado";
  // The renewal just made gave a fresh access token, which would be handed out without looking at
  // the keyring. Moving the clock past its 840 seconds forces a read.
  clock.advance(seconds(900));
  e = error_of([&] { client->valid_access_token(); });
  EXPECT_EQ(e.message, "Cofre de senhas do sistema: bloqueado");
}

TEST_F(AccountClientSession, BrokenRepliesLeaveSessionAndKeyringAsTheyWere) {
  sign_up();
  const std::optional<std::string> token = client->valid_access_token();
  const std::optional<std::string> stored = stored_token();
  // Four ways for a request to fail without saying anything about the session. The last body is
  // one byte over 32 MiB, since 32 x 1024 x 1024 is 33,554,432, and it must be refused in spite of
  // its status 200.
  const std::function<void()> faults[] = {
      [&] { server.fault_status_text("/v1/me", 500, R"({"error":{"code":"INTERNAL","message":"Falhou."}})"); },
      [&] { server.fault_cut("/v1/me"); },
      [&] { server.fault_close("/v1/me"); },
      [&] { server.fault_status_text("/v1/me", 200, std::string(33'554'433, ' ')); },
  };
  for (const auto& fault : faults) {
    fault();
    const CommandError e = error_of([&] { client->authorized_call("GET", "/me"); });
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    // The clock has not moved, so the same access token must come back: a broken reply is no
    // reason to drop it or renew it.
    EXPECT_EQ(client->valid_access_token(), token);
    EXPECT_EQ(stored_token(), stored);
  }
  // A server that stalls past the time limit (cut short here) is
  // unreachable too.
  http::TransportSettings impatient = server.transport();
  impatient.time_limit_cap = std::chrono::seconds(1);
  // A second client on the same keyring entry. It has no access token in memory yet, so its first
  // call has to renew and runs into the stall, which at 3 outlasts the limit of one second.
  AccountClient hurried(server.base(), "Norvo no teste", std::make_unique<HttpServerTransport>(impatient),
                        platform::CredentialVault(kTarget, keyring), clock);
  server.fault_stall("/v1/auth/refresh", 3);
  EXPECT_EQ(error_of([&] { hurried.valid_access_token(); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(stored_token(), stored);

  // An HTML page with a 200 is no account record.
  server.fault_status_text("/v1/me", 200, "<html></html>");
  // The transfer worked and the status is a success, so no error is raised. The unreadable body
  // comes through as null, and a caller that expects a record has to check for it.
  EXPECT_TRUE(client->authorized_call("GET", "/me").is_null());

  // A renewal cut mid-answer keeps the stored token.
  clock.advance(seconds(900));
  server.fault_cut("/v1/auth/refresh");
  EXPECT_EQ(error_of([&] { client->valid_access_token(); }).code, CommandErrorCode::StorageError);
  EXPECT_EQ(stored_token(), stored);
  // The cut was planted once, so this renewal reaches the server with the token that was kept.
  EXPECT_TRUE(client->valid_access_token());
}

// Renewals whose answers are lost, twice in a row, and a start long after:
// the token this computer still holds keeps it signed in.
TEST_F(AccountClientSession, RenewalsLostOnTheWayNeverSignOut) {
  sign_up();
  const std::optional<std::string> held = stored_token();
  ASSERT_TRUE(held);
  clock.advance(seconds(900));
  // Two cuts, one for each round of the loop below. The client cannot tell whether the server made
  // a new token, so it must go on holding the old one.
  server.fault_cut("/v1/auth/refresh", 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of([&] { client->valid_access_token(); }).code, CommandErrorCode::StorageError) << i;
    EXPECT_EQ(stored_token(), held) << i;
  }
  // Three hours, or 10,800 seconds, is far beyond the minute in which a replaced token is still
  // good for one more use, so the success below cannot rest on that minute.
  server.advance_clock(3 * 3600);
  // A new client starts with no access token, so it depends wholly on the token held in the
  // keyring.
  auto next_start = new_client();
  ASSERT_TRUE(next_start->valid_access_token());
  EXPECT_NE(stored_token(), held);
  EXPECT_TRUE(next_start->authorized_call("GET", "/me").is_object());
}

// An order that cannot be kept on disk leaves the session entry, so the
// next renewal hears the order again.
TEST_F(AccountClientSession, AnOrderThatCannotBeKeptLeavesTheSessionToHearItAgain) {
  // The folder sem-pasta is not created here, so writing the order file fails.
  client->set_disconnect_order_file(tdb.dir() / "sem-pasta" / "desconexao-pendente");
  sign_up("ana.sai");
  const auto other = server.call("POST", "/auth/login", R"({"login":"ana.sai","password":"segredo123","deviceName":"Outro"})");
  const std::string bearer = other.body["accessToken"].get<std::string>();
  std::string here;
  const auto devices = server.call("GET", "/me/devices", std::nullopt, bearer);
  for (const auto& d : devices.body["devices"]) {
    if (!d["current"].get<bool>()) here = d["deviceId"].get<std::string>();
  }
  ASSERT_EQ(server.call("POST", "/me/devices/" + here + "/disconnect", R"({"wipe":true})", bearer).status, 200);
  EXPECT_EQ(client->force_token_refresh(), std::nullopt);
  // The session entry is the only lasting trace of the order, so it may go only once the order is
  // on disk. Removing it first would lose the order if the program ended here.
  EXPECT_TRUE(stored_token());
  // The order is still known in memory, so this run can act on it although the file could not be
  // written.
  EXPECT_EQ(client->pending_disconnect(), PendingDisconnect::Wiped);
  EXPECT_NE(log_text().find("[ERRO] [Norvo Computadores] Não foi possível guardar a ordem de desconexão: "),
            std::string::npos);
}

// A refused renewal whose entry stays (the keyring would not let it go, or
// a disconnect order could not be kept): signed out all the same, and the
// server is not asked about it again in this run, nor is the page told
// again, however many calls follow. A new sign-in is a session again.
TEST_F(AccountClientSession, ARefusedEntryThatStaysIsAskedAboutOnce) {
  for (const bool order : {true, false}) {
    SCOPED_TRACE(order ? "an order that cannot be kept" : "a keyring that keeps the entry");
    const std::string name = order ? "ana.ordem" : "ana.presa";
    // A new client for each round, so neither the order file path, the hook nor the refused entry
    // of the round before is carried over.
    client = new_client();
    int cleared = 0;
    client->set_session_cleared_hook([&] { ++cleared; });
    sign_up(name);
    if (order) {
      client->set_disconnect_order_file(tdb.dir() / "sem-pasta" / "desconexao-pendente");
      const auto other = server.call("POST", "/auth/login", R"({"login":")" + name + R"(","password":"segredo123","deviceName":"Outro"})");
      const std::string bearer = other.body["accessToken"].get<std::string>();
      std::string here;
      const auto devices = server.call("GET", "/me/devices", std::nullopt, bearer);
      for (const auto& d : devices.body["devices"]) {
        if (!d["current"].get<bool>()) here = d["deviceId"].get<std::string>();
      }
      ASSERT_EQ(server.call("POST", "/me/devices/" + here + "/disconnect", R"({"wipe":false})", bearer).status, 200)
          << other.text << " " << devices.text;
    } else {
      keyring.refuse_removes = "o chaveiro recusou";
      // Ten refusals are planted although one is expected to be used. If the client asked again it
      // would be refused again, and the count below would show it.
      server.fault_status("/v1/auth/refresh", 401, json::parse(R"({"error":{"code":"INVALID_REFRESH_TOKEN","message":"Sessão encerrada."}})"), 10);
    }
    EXPECT_EQ(client->force_token_refresh(), std::nullopt);
    EXPECT_TRUE(stored_token());
    EXPECT_EQ(cleared, 1);
    // The server's count runs on across both rounds, so the test compares with this mark and not
    // with a fixed number.
    const std::int64_t asked = renewals();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(error_of([&] { client->authorized_call("GET", "/me"); }).message, "Entre na sua conta primeiro.");
      // The keyring still has the entry, as stored_token showed above, but the client remembers
      // that the server refused it and answers as signed out.
      EXPECT_FALSE(client->has_stored_session());
    }
    EXPECT_EQ(renewals(), asked);
    EXPECT_EQ(cleared, 1);

    // Lifted before signing in, so the keyring no longer refuses removals when the new session
    // takes the place of the old entry.
    keyring.refuse_removes.clear();
    sign_up(name + ".de.novo");
    EXPECT_TRUE(client->has_stored_session());
    // Refusals may still be planted on the renewal route. This call passes because the new access
    // token is not due and no renewal is needed.
    EXPECT_TRUE(client->authorized_call("GET", "/me").is_object());
  }
}

}  // namespace
}  // namespace norvo::account::test
