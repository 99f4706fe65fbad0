// The account commands through the real dispatcher against the real
// server: sign-up and status, sign-in refusals, the offline status and
// sign-out, the e-mail and password codes, and the picture.
#include <gtest/gtest.h>

#include "account/profile_cache.h"
#include "account_fixture.h"
#include "core/pool.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"

namespace norvo::account::test {
namespace {

// Sends commands by name and JSON text. The work is handed to a pool of two threads, and the
// answers come back through a queue that the test's own thread runs.
class AccountCommands : public AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    start_dispatcher();
  }
  void TearDown() override {
    // The dispatcher goes before the world it works on: its commands use the database and the
    // client that the base class takes down.
    dispatcher.reset();
    AccountWorld::TearDown();
  }
  // The managed states keep the client that was current when they were filled. A test that puts
  // another object in client must call this again, or the commands go on using the old one.
  void start_dispatcher() {
    dispatcher.reset();
    states = std::make_shared<ManagedStates>();
    // The deleter does nothing because the database state belongs to tdb; the shared pointer only
    // lends it to the commands.
    states->manage(std::shared_ptr<db::DbState>(&tdb.state(), [](db::DbState*) {}));
    states->manage(client);
    CommandRegistry registry;
    register_all_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }

  Answer call(std::string_view name, std::string args = "{}") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); });
    // Each turn waits up to 10 ms for something to run, so 6000 turns give a command about a
    // minute before it counts as unanswered. The callback that fills got is run from this loop.
    for (int spins = 0; spins < 6000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  // A refused command fails the test and gives null. Some commands also answer null on success, so
  // the check on a.ok is what tells the two apart.
  json::Value ok(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json::Value();
  }
  // Gives the error as JSON, with the code, message and details that the page would receive.
  json::Value refused(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return json::parse(a.json);
  }
  // Gives the stored text as it is, so a test can compare it byte for byte with an answer; a key
  // without a row gives an empty optional.
  std::optional<std::string> cached(const char* key) {
    return tdb.text(std::string("SELECT value_json FROM app_settings WHERE key = '") + key + "'");
  }
  // A failed ASSERT leaves only this helper, and the test that called it runs on.
  void sign_up() { ASSERT_TRUE(call("account_register", R"({"input":)" + register_body("ana.silva") + "}").ok); }

  // The commands and the client read the same clock, so advancing it moves both.
  CommandEnv env{.clock = &clock};
  WorkerPool pool{2, "norvo-teste"};
  InterfaceQueue queue;
  std::shared_ptr<ManagedStates> states;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(AccountCommands, SignUpThenStatusAnswersTheRecordAndCachesIt) {
  const Answer registered = call("account_register", R"({"input":)" + register_body("ana.silva") + "}");
  ASSERT_TRUE(registered.ok) << registered.json;
  const json::Value account = json::parse(registered.json);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // answer begins with id.
  EXPECT_EQ(registered.json.rfind(R"({"id":")", 0), 0u);
  EXPECT_EQ(account.size(), 11u);
  EXPECT_EQ(account["username"], "ana.silva");
  // The cache holds the very text of the answer. The offline test builds on this when it puts the
  // cached text into the status it expects.
  EXPECT_EQ(cached(kProfileKey), registered.json);

  const Answer status = call("account_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.json, R"({"signedIn":true,"account":)" + registered.json + R"(,"offline":false})");
  EXPECT_EQ(log_text().find(*stored_token()), std::string::npos);
  EXPECT_EQ(log_text().find("segredo123"), std::string::npos);

  // displayName may be left out: the server gets the empty text.
  const Answer bare = call("account_register",
                           R"({"input":{"username":"bia","email":"bia@example.com","phone":"11987654321","password":"segredo123"}})");
  ASSERT_TRUE(bare.ok) << bare.json;
  // The server fills an empty display name with the username.
  EXPECT_EQ(json::parse(bare.json)["displayName"], "bia");
  // The password is absent, and unlike displayName it has no default.
  EXPECT_FALSE(call("account_register", R"({"input":{"username":"x","email":"x@example.com","phone":"1"}})").ok);
}

// The server creates the account before the client tries to store the session, so this failure
// comes too late to undo the sign-up. The error has to say so, or the person would register again
// with a name that is now taken.
TEST_F(AccountCommands, ASignUpWhoseSessionTheKeyringRefusesSaysTheAccountExists) {
  keyring.refuse_writes = "trancado";
  const json::Value e = refused("account_register", R"({"input":)" + register_body("ana.silva") + "}");
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"],
            "Sua conta foi criada. Não foi possível guardar a sessão no cofre de senhas do sistema. "
            "Entre com ela em \"Já possuo conta\".");
  // The details give the page what it needs to lead over to the sign-in form with the login filled
  // in.
  EXPECT_EQ(e["details"], json::parse(R"({"accountCreated":true,"login":"ana.silva"})"));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(cached(kProfileKey), std::nullopt);
  // The account is there: signing in with that login is the way on.
  keyring.refuse_writes.clear();
  EXPECT_TRUE(call("account_login", R"({"login":"ana.silva","password":"segredo123"})").ok);
}

TEST_F(AccountCommands, ARefusedSignInKeepsWhatWasThere) {
  sign_up();
  const std::optional<std::string> before = stored_token();
  const std::optional<std::string> profile = cached(kProfileKey);
  // A refused sign-in must not touch the session already there: neither the keyring entry nor the
  // cached record may change.
  const json::Value e = refused("account_login", R"({"login":"ana.silva","password":"errada"})");
  EXPECT_EQ(e["code"], "NO_ACTIVE_SESSION");
  EXPECT_TRUE(e["message"].is_string());
  EXPECT_EQ(e["details"]["status"], 401);
  EXPECT_EQ(stored_token(), before);
  EXPECT_EQ(cached(kProfileKey), profile);
  // The login is accepted in capitals, and a sign-in that works replaces the stored token.
  EXPECT_TRUE(call("account_login", R"({"login":"ANA.SILVA","password":"segredo123"})").ok);
  EXPECT_NE(stored_token(), before);
}

TEST_F(AccountCommands, WithTheServerDownStatusIsTheCachedRecordAndSignOutStillWorks) {
  sign_up();
  const std::optional<std::string> profile = cached(kProfileKey);
  server.kill_now();
  // The access token is now past its 840 seconds, so the status command fails already at the
  // renewal. That failure must count as offline, not as signed out.
  clock.advance(std::chrono::seconds(900));  // the next request renews first
  const Answer offline = call("account_status");
  ASSERT_TRUE(offline.ok) << offline.json;
  // The person stays signed in with the last known record, and only the offline flag tells the
  // page that it may be old.
  EXPECT_EQ(offline.json, R"({"signedIn":true,"account":)" + *profile + R"(,"offline":true})");

  // Without a cached record the failure itself is the answer.
  tdb.exec("DELETE FROM app_settings WHERE key = 'account.profile'");
  EXPECT_EQ(refused("account_status")["message"], "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
  // Puts the record deleted above back into the cache, so that the sign-out below has something to
  // clear.
  run_account_blocking(tdb.state(), AccountDto::from_json(json::parse(*profile)));

  const std::size_t lines_before = log_text().size();
  // Signing out works on this computer whether or not the server can be told.
  EXPECT_EQ(ok("account_logout"), nullptr);
  const std::string added = log_text().substr(lines_before);
  EXPECT_NE(added.find("[AVISO] [Norvo Conta] Servidor de contas indisponível: "), std::string::npos);
  // The first and the last match are the same place, so exactly one warning was added. The renewal
  // has already reported the server as unreachable, and the sign-out must not add a second line.
  EXPECT_EQ(added.find("[AVISO]"), added.rfind("[AVISO]")) << added;
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(cached(kProfileKey), std::nullopt);

  // Signed out and still offline: no request, signed out, caches cleared.
  tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.avatar', '{}', 'x')");
  EXPECT_EQ(ok("account_status"), json::parse(R"({"signedIn":false,"account":null,"offline":false})"));
  EXPECT_EQ(cached(kAvatarKey), std::nullopt);
}

TEST_F(AccountCommands, SignOutTellsTheServerAndSaysWhenTheKeyringKeptTheSession) {
  sign_up();
  const std::int64_t logouts = server.requests("/v1/auth/logout");
  EXPECT_EQ(ok("account_logout"), nullptr);
  // The count goes up by one for the real sign-out and stays there for the repeated one below,
  // which has no session to end.
  EXPECT_EQ(server.requests("/v1/auth/logout"), logouts + 1);
  // Already signed out: nothing is sent.
  EXPECT_EQ(ok("account_logout"), nullptr);
  EXPECT_EQ(server.requests("/v1/auth/logout"), logouts + 1);

  ASSERT_TRUE(call("account_login", R"({"login":"ana.silva","password":"segredo123"})").ok);
  // The keyring now refuses to let the entry go. The command must report this, because the session
  // would still be there at the next start, but the cached record is cleared all the same.
  keyring.refuse_removes = "somente leitura";
  const json::Value e = refused("account_logout");
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"], "Não foi possível tirar a sessão do cofre de senhas do sistema.");
  EXPECT_NE(log_text().find("[AVISO] [Norvo Conta] Sessão não saiu do cofre: somente leitura"), std::string::npos);
  EXPECT_EQ(cached(kProfileKey), std::nullopt);
  keyring.refuse_removes.clear();

  // The server gone while the token is still good: one line says so.
  ASSERT_TRUE(call("account_login", R"({"login":"ana.silva","password":"segredo123"})").ok);
  // Unlike in the offline test, the access token is not due here. No renewal comes first, the
  // sign-out request itself fails, and the log line is therefore a different one.
  server.kill_now();
  const std::size_t before = log_text().size();
  EXPECT_EQ(ok("account_logout"), nullptr);
  const std::string added = log_text().substr(before);
  EXPECT_NE(added.find("[AVISO] [Norvo Conta] Saída no servidor falhou: Sem conexão com o servidor do Norvo."),
            std::string::npos);
  EXPECT_EQ(added.find("[AVISO]"), added.rfind("[AVISO]")) << added;
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(AccountCommands, TheMailedCodesConfirmTheAddressAndSetANewPassword) {
  // With no session these commands are refused on this computer, and the count of zero below shows
  // that nothing was sent to verify the address.
  EXPECT_EQ(refused("account_verify_email", R"({"code":"123456"})")["message"], "Entre na sua conta primeiro.");
  EXPECT_EQ(refused("account_resend_verification")["message"], "Entre na sua conta primeiro.");
  EXPECT_EQ(server.requests("/v1/me/email/verify"), 0);

  sign_up();
  const json::Value wrong = refused("account_verify_email", R"({"code":" 000000 "})");
  EXPECT_EQ(wrong["code"], "VALIDATION_ERROR");
  // A wrong code leaves the cached record unconfirmed; only the answer to the right code replaces
  // it.
  EXPECT_FALSE(json::parse(*cached(kProfileKey))["emailVerified"].get<bool>());
  EXPECT_EQ(ok("account_resend_verification"), nullptr);
  // Reads from the test server the last code made for this address, in place of opening a mailbox.
  const std::optional<std::string> code = server.last_code("ana.silva@example.com");
  ASSERT_TRUE(code);
  const json::Value verified = ok("account_verify_email", R"({"code":")" + *code + R"("})");
  EXPECT_TRUE(verified["emailVerified"].get<bool>());
  EXPECT_EQ(json::parse(*cached(kProfileKey)), verified);

  // Forgot and reset on a fresh computer: no session needed, and the reset
  // signs it in.
  testing::TempDb fresh;
  platform::FakeSecretStore other_keyring;
  client = std::make_shared<AccountClient>(server.base(), "Norvo no outro",
                                           std::make_unique<HttpServerTransport>(server.transport()),
                                           platform::CredentialVault(kTarget, other_keyring), clock);
  // Wired by hand because start_dispatcher would hand the commands the first computer's database.
  states = std::make_shared<ManagedStates>();
  states->manage(std::shared_ptr<db::DbState>(&fresh.state(), [](db::DbState*) {}));
  states->manage(client);
  CommandRegistry registry;
  register_all_commands(registry, env);
  dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());

  // No account in this test has this address, yet the answer is the same null as for the known
  // one, so the caller cannot learn from it who has an account.
  EXPECT_EQ(ok("account_forgot_password", R"({"email":"ninguem@example.com"})"), nullptr);
  EXPECT_EQ(ok("account_forgot_password", R"({"email":"ana.silva@example.com"})"), nullptr);
  const std::optional<std::string> reset = server.last_code("ana.silva@example.com");
  ASSERT_TRUE(reset);
  EXPECT_FALSE(call("account_reset_password", R"({"input":{"email":"ana.silva@example.com","code":"1"}})").ok);
  const json::Value account =
      ok("account_reset_password", R"({"input":["ana.silva@example.com",")" + *reset + R"(","outrasenha1"]})");
  EXPECT_EQ(account["username"], "ana.silva");
  EXPECT_TRUE(other_keyring.read(kTarget).secret);
  EXPECT_EQ(json::parse(*fresh.text("SELECT value_json FROM app_settings WHERE key = 'account.profile'")), account);
  EXPECT_TRUE(ok("account_status")["signedIn"].get<bool>());
  // fresh and other_keyring end with this function, before TearDown runs, so the dispatcher that
  // works on them has to go first.
  dispatcher.reset();
}


TEST_F(AccountCommands, ASessionStoredWithoutItsRecordIsMadeWholeByTheNextStatus) {
  // As a program ended between the keyring and the cache would leave it.
  const auto reply = server.call("POST", "/auth/register",
                                 R"({"username":"ana.silva","email":"ana@example.com","phone":"11987654321",)"
                                 R"("password":"segredo123","displayName":"Ana","deviceName":"Norvo no teste"})");
  ASSERT_EQ(reply.status, 200);
  // Called directly, this stores the tokens but not the profile, which the check below confirms.
  // Writing the record to the cache is the work of the account commands.
  client->accept_session_reply(reply.body);
  ASSERT_EQ(cached(kProfileKey), std::nullopt);
  client = new_client();  // the next start: only the keyring entry is left
  start_dispatcher();
  // With the server down and no record cached there is nothing to show, so the status is an error
  // and not an offline answer.
  server.kill_now();
  EXPECT_EQ(refused("account_status")["code"], "STORAGE_ERROR");
  server.restart();
  client = new_client("Norvo no teste");
  // The restarted server has a new address; the client follows it.
  start_dispatcher();
  // The new client has only the keyring entry. It renews with that, asks for the account and
  // writes the record that was missing from the cache.
  const json::Value status = ok("account_status");
  EXPECT_TRUE(status["signedIn"].get<bool>());
  EXPECT_EQ(json::parse(*cached(kProfileKey)), status["account"]);
}

class AvatarCommands : public AccountCommands {
 protected:
  // Counts by path, so tests compare with a number taken just before the fetches they care about.
  std::int64_t picture_requests() const { return server.requests("/v1/me/avatar"); }
};

TEST_F(AvatarCommands, PictureIsFetchedOnceForEachStampAndKeptForOffline) {
  // Nothing cached, no session: no request at all.
  EXPECT_EQ(ok("account_avatar"), nullptr);
  sign_up();
  EXPECT_EQ(ok("account_avatar"), nullptr);  // the record has no stamp
  EXPECT_EQ(picture_requests(), 0);

  // A refused picture is a validation error, and the profile read just below serves as the state
  // before the upload that works.
  const json::Value bad = refused("account_set_avatar", R"({"image":"bm8gaW1hZ2U="})");
  EXPECT_EQ(bad["code"], "VALIDATION_ERROR");
  const std::optional<std::string> before = cached(kProfileKey);
  const json::Value account = ok("account_set_avatar", R"({"image":"/9j/4AAQ"})");
  ASSERT_TRUE(account["avatarUpdatedAt"].is_string());
  // The upload answers the whole record with its new stamp, and that record replaces the cached
  // one. The next picture command compares against this stamp.
  EXPECT_EQ(json::parse(*cached(kProfileKey)), account);
  EXPECT_NE(cached(kProfileKey), before);

  // Taken after the upload, so only the two picture commands below are measured. The first fetches
  // and the second finds the same stamp in the cache, which makes one request.
  const std::int64_t sent = picture_requests();
  EXPECT_EQ(ok("account_avatar"), "data:image/jpeg;base64,/9j/4AAQ");
  EXPECT_EQ(ok("account_avatar"), "data:image/jpeg;base64,/9j/4AAQ");
  EXPECT_EQ(picture_requests(), sent + 1);
  EXPECT_EQ(json::parse(*cached(kAvatarKey)),
            json::parse(R"({"updatedAt":)" + json::write(account["avatarUpdatedAt"]) +
                        R"(,"dataUrl":"data:image/jpeg;base64,/9j/4AAQ"})"));

  // The record now names another picture: a failed or empty fetch keeps
  // the older one.
  json::Value changed = account;
  // The stamp in the cached record no longer equals the one kept with the picture, so the command
  // has to fetch.
  changed["avatarUpdatedAt"] = "outro";
  run_account_blocking(tdb.state(), AccountDto::from_json(changed));
  const std::optional<std::string> kept = cached(kAvatarKey);
  server.fault_status("/v1/me/avatar", 500, json::parse(R"({"error":{"code":"INTERNAL","message":"x"}})"));
  // A server error falls back on the older picture, since an outdated one is better than none.
  EXPECT_EQ(ok("account_avatar"), "data:image/jpeg;base64,/9j/4AAQ");
  server.fault_status("/v1/me/avatar", 404, json::parse(R"({"error":{"code":"NOT_FOUND","message":"x"}})"));
  // A 404 is a real answer, so the command gives null. The cache is still left alone, and the next
  // call asks again.
  EXPECT_EQ(ok("account_avatar"), nullptr);
  EXPECT_EQ(cached(kAvatarKey), kept);
  // The fetched picture is stamped with the cached record's stamp.
  EXPECT_EQ(ok("account_avatar"), "data:image/jpeg;base64,/9j/4AAQ");
  // The new stamp is outro, which only the local record holds, so it was not taken from the
  // server. Stamped this way, the picture matches the record and the next call is answered from
  // the cache.
  EXPECT_EQ(json::parse(*cached(kAvatarKey))["updatedAt"], "outro");

  // Without a picture kept, an unreachable server is the answer.
  tdb.exec("DELETE FROM app_settings WHERE key = 'account.avatar'");
  // With the kept picture deleted there is nothing to fall back on, so the failure to connect
  // reaches the caller.
  server.kill_now();
  EXPECT_EQ(refused("account_avatar")["message"], "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
}

TEST_F(AvatarCommands, RemovingThePictureForgetsTheKeptOne) {
  sign_up();
  ASSERT_TRUE(call("account_set_avatar", R"({"image":"iVBORw0KGgoAAAAA"})").ok);
  EXPECT_EQ(ok("account_avatar"), "data:image/png;base64,iVBORw0KGgoAAAAA");
  // Removing the picture changes both caches: the kept picture goes, and the record without a
  // stamp is written. The command that follows then has nothing to fetch.
  const json::Value account = ok("account_delete_avatar");
  EXPECT_TRUE(account["avatarUpdatedAt"].is_null());
  EXPECT_EQ(cached(kAvatarKey), std::nullopt);
  EXPECT_EQ(json::parse(*cached(kProfileKey)), account);
  EXPECT_EQ(ok("account_avatar"), nullptr);

  // A picture kept for a record that has no stamp any more goes too.
  tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES "
           "('account.avatar', '{\"updatedAt\":\"t\",\"dataUrl\":\"data:image/png;base64,AA\"}', 'x')");
  // The record has no stamp while a picture is still kept, which is the case that removes the
  // picture and then answers null.
  EXPECT_EQ(ok("account_avatar"), nullptr);
  EXPECT_EQ(cached(kAvatarKey), std::nullopt);
}

}  // namespace
}  // namespace norvo::account::test
