// Deleting the account through the command against the real server, and
// what this computer keeps or erases afterwards.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "account/deletion.h"
#include "server_world.h"
#include "store/backup.h"
#include "sync/engine_state.h"

namespace norvo::account::test {
namespace {

namespace fs = std::filesystem;

// Starts each test signed in as "ana" on a computer filled with what a deletion may touch: keyring
// secrets, keys and a pending approval in memory, a space, an avatar setting and two backup files.
// A test can then tell what was erased from what was never there.
class AccountDeletion : public ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    sign_up("ana");
    keyring.write(std::string(kTarget) + "/chave", "chave-da-conta", scratch);
    sync::engine_state(*engine).account_key = "chave";
    sync::engine_state(*engine).space_keys["ws1"] = "k";
    sync::engine_state(*engine).pending_approval = "pedido";
    tdb.seed_space();
    tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('account.avatar', '{}', 'x')");
    // A folder among the backup files, so that the erasing test can show it stays when the files
    // go.
    fs::create_directories(tdb.backups_dir() / "guardados");
    std::ofstream(tdb.backups_dir() / "norvo-1.db") << "copia";
    std::ofstream(tdb.backups_dir() / "norvo-2.db") << "copia";
  }
  void TearDown() override {
    // The seam outlives a test, and some tests install lambdas that refer to their own locals.
    // Clearing it here covers a test that an ASSERT ends before its own reset.
    db::set_wipe_removal_seam({});
    ServerWorld::TearDown();
  }

  // Everything this computer holds of the account, as one text to compare.
  std::string local_state() {
    // Absent values are written as "-", and an empty keyring adds nothing before "key=". Space
    // keys and backup files are not part of this text, so tests check them separately.
    std::string s;
    for (const auto& [target, secret] : keyring.entries()) s += target + "=" + secret + ";";
    s += "key=" + sync::engine_state(*engine).account_key.value_or("-") + ";approval=" + sync::engine_state(*engine).pending_approval.value_or("-") + ";";
    s += "profile=" + setting("account.profile").value_or("-") + ";avatar=" + setting("account.avatar").value_or("-");
    s += ";spaces=" + std::to_string(tdb.count("SELECT COUNT(*) FROM workspaces"));
    return s;
  }
  // The password is inserted as raw JSON, so a caller brings its own quotes, while the user name
  // is quoted here. The defaults with wipe give
  // {"confirm":"ana","password":"segredo123","wipe":true}.
  std::string remove_args(bool wipe, const std::string& password = R"("segredo123")", const std::string& user = "ana") {
    return R"({"confirm":")" + user + R"(","password":)" + password + R"(,"wipe":)" + (wipe ? "true" : "false") + "}";
  }
  std::vector<fs::path> backup_files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tdb.backups_dir())) {
      // Subfolders are left out, so the set-up gives 2 here, not 3.
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  }
  std::string scratch;
};

// The first call uses the real server's answer, the cases a prepared one. The command rebuilds the
// reply rather than passing it through: keys come in a fixed order, a missing list becomes [] and
// the unknown "x" is dropped. A missing or non-boolean needsPassword, or a list entry that is not
// a string, is answered as a connection failure.
TEST_F(AccountDeletion, TheCheckAnswersBothKeysInOrder) {
  const Answer a = call("account_deletion_check");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"needsPassword":true,"blockedWorkspaces":[]})");
  struct Case {
    std::string reply;
    std::optional<std::string> answer;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"needsPassword":false})", R"({"needsPassword":false,"blockedWorkspaces":[]})"},
           {R"({"blockedWorkspaces":["w2"],"needsPassword":true,"x":1})", R"({"needsPassword":true,"blockedWorkspaces":["w2"]})"},
           {R"({"blockedWorkspaces":[]})", std::nullopt},
           {R"({"needsPassword":"sim"})", std::nullopt},
           {R"({"needsPassword":true,"blockedWorkspaces":[1]})", std::nullopt},
       }) {
    SCOPED_TRACE(c.reply);
    server.fault_status("/v1/me/deletion", 200, json::parse(c.reply));
    const Answer got = call("account_deletion_check");
    if (c.answer) {
      EXPECT_EQ(got.json, *c.answer);
    } else {
      EXPECT_EQ(json::parse(got.json)["message"], "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
    }
  }
}

TEST_F(AccountDeletion, ARefusedOrLostDeletionChangesNothingHere) {
  const std::string before = local_state();
  const std::int64_t users = tdb.count("SELECT COUNT(*) FROM users");
  // The server's refusals, a failure, a dropped connection and a cut reply.
  EXPECT_EQ(refused("sync_delete_account", remove_args(false, R"("errada")"))["details"]["status"], 403);
  // The name does not match the signed-in "ana", so the server answers 400. The request for a wipe
  // has no effect, because the local steps wait for the server's yes.
  EXPECT_EQ(refused("sync_delete_account", R"({"confirm":"bia","password":"segredo123","wipe":true})")["details"]["status"], 400);
  EXPECT_EQ(refused("sync_delete_account", R"({"confirm":"ana","wipe":true})")["details"]["status"], 403);
  server.fault_status("/v1/me/delete", 500, json::parse(R"({"error":{"code":"INTERNAL","message":"Caiu."}})"));
  EXPECT_EQ(refused("sync_delete_account", remove_args(true))["message"], "Caiu.");
  server.fault_close("/v1/me/delete");
  EXPECT_EQ(refused("sync_delete_account", remove_args(true))["code"], "STORAGE_ERROR");
  // This has to be asked before the cut reply below, after which the account no longer exists on
  // the server.
  EXPECT_TRUE(fetch_me(*client).signed_in);
  // The server deletes the account but its answer is lost on the way.
  server.fault_cut("/v1/me/delete");
  EXPECT_EQ(refused("sync_delete_account", remove_args(true))["code"], "STORAGE_ERROR");
  // Even after the lost answer the computer keeps its data: without a confirmed yes it cannot tell
  // that the deletion went through.
  EXPECT_EQ(local_state(), before);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM users"), users);
  EXPECT_EQ(backup_files().size(), 2u);
  // Absent and null passwords go as null; confirm goes as typed.
  const auto sent = transport->sent();
  std::vector<json::Value> bodies;
  for (const auto& r : sent) {
    // Collected in the order sent, so the first three are the wrong password, the wrong name and
    // the missing password. None of them carries wipe, which concerns this computer alone.
    if (r.address.ends_with("/me/delete")) bodies.push_back(*r.body);
  }
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_EQ(json::write(bodies[0]), R"({"confirm":"ana","password":"errada"})");
  EXPECT_EQ(json::write(bodies[1]), R"({"confirm":"bia","password":"segredo123"})");
  EXPECT_EQ(json::write(bodies[2]), R"({"confirm":"ana","password":null})");
}

TEST_F(AccountDeletion, KeepingTheDataForgetsTheAccountAndKeepsTheSpaces) {
  // Taken before the deletion, since the client forgets its session; the old token is needed below
  // to see that the server itself refuses it.
  const std::string token = access_token();
  EXPECT_EQ(ok("sync_delete_account", remove_args(false)), nullptr);
  EXPECT_NE(log_text().find("[INFO] [Norvo Conta] Conta apagada; os dados deste computador ficaram."), std::string::npos);
  // The text begins at "key=", so the keyring holds no entry any more, while spaces=1 shows that
  // the user's own data stayed.
  EXPECT_EQ(local_state(), "key=-;approval=-;profile=-;avatar=-;spaces=1");
  EXPECT_TRUE(sync::engine_state(*engine).space_keys.empty());
  EXPECT_EQ(backup_files().size(), 2u);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, token).status, 401);
  EXPECT_EQ(server.mails().back()["assunto"], "A sua conta do Norvo foi apagada");
  EXPECT_EQ(refused("account_devices")["message"], "Entre na sua conta primeiro.");
}

TEST_F(AccountDeletion, ErasingTheDataLeavesAFreshDatabaseAndNoBackups) {
  EXPECT_EQ(ok("sync_delete_account", remove_args(true)), nullptr);
  EXPECT_NE(log_text().find("[INFO] [Norvo Conta] Conta apagada; tudo deste computador também."), std::string::npos);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'account.%'"), 0);
  // The table must exist, so the zero counts above come from a database that was built again and
  // is empty.
  EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'app_settings'"), 1);
  EXPECT_TRUE(backup_files().empty());
  EXPECT_TRUE(fs::is_directory(tdb.backups_dir() / "guardados"));
  EXPECT_TRUE(keyring.entries().empty());
}

// Each step after the server's yes runs whatever the one before it did.
TEST_F(AccountDeletion, LaterStepsGoOnAfterAnEarlierOneFails) {
  // One case refuses the keyring removal, the other the removal of a backup file. A stuck key is
  // logged and the command still succeeds; a stuck file makes it answer an error naming the path,
  // although the account is gone.
  struct Case {
    const char* name;
    bool key_refused;
    bool backup_refused;
    std::string answer;  // empty: null
    const char* logged;
  };
  const std::string held = (tdb.backups_dir() / "norvo-1.db").string();
  std::string user = "ana";
  for (const Case& c : std::vector<Case>{
           {"key", true, false, "", "[AVISO] [Norvo Conta] Chave da conta não saiu do cofre: cofre travado"},
           {"backup", false, true, "A conta foi apagada, mas nem tudo deste computador saiu: " + held + ": Permission denied", nullptr},
       }) {
    SCOPED_TRACE(c.name);
    keyring.refuse_removes = c.key_refused ? "cofre travado" : "";
    if (c.backup_refused) {
      // An error returned for a path stands for a failed removal of that file; the empty error
      // code lets the others go ahead.
      db::set_wipe_removal_seam([held](const fs::path& p) {
        return p.string() == held ? std::make_error_code(std::errc::permission_denied) : std::error_code();
      });
    }
    const Answer a = call("sync_delete_account", remove_args(true, R"("segredo123")", user));
    // Both refusals are lifted before the checks and before the next account is signed up, so they
    // affect nothing but the command under test.
    keyring.refuse_removes.clear();
    db::set_wipe_removal_seam({});
    if (c.answer.empty()) {
      EXPECT_TRUE(a.ok) << a.json;
    } else {
      EXPECT_EQ(json::parse(a.json)["code"], "STORAGE_ERROR");
      EXPECT_EQ(json::parse(a.json)["message"], c.answer);
    }
    if (c.logged) { EXPECT_NE(log_text().find(c.logged), std::string::npos); }
    // From here the checks are the same for both cases: whichever step failed, the memory, the
    // database and the session must have been cleared.
    EXPECT_EQ(sync::engine_state(*engine).account_key, std::nullopt);
    EXPECT_EQ(sync::engine_state(*engine).pending_approval, std::nullopt);
    EXPECT_EQ(tdb.count("SELECT COUNT(*) FROM workspaces"), 0);
    EXPECT_FALSE(client->valid_access_token());
    if (c.backup_refused) {
      ASSERT_EQ(backup_files().size(), 1u);
      EXPECT_EQ(backup_files()[0].string(), held);
    }
    // The next case on a new account and a filled computer.
    user = std::string("ana") + c.name;
    sign_up(user);
    tdb.seed_space();
    sync::engine_state(*engine).account_key = "chave";
    sync::engine_state(*engine).pending_approval = "pedido";
    std::ofstream(tdb.backups_dir() / "norvo-1.db") << "copia";
  }
}

// The seam is called during the wipe, which makes it the place to start a competing job at a known
// moment. Counting 0 spaces, not the seeded one, shows that the job ran after the replacement and
// on the new database.
TEST_F(AccountDeletion, AJobWaitingForTheDatabaseRunsOnTheFreshOne) {
  std::optional<std::int64_t> seen;
  std::thread waiting;
  db::set_wipe_removal_seam([&](const fs::path&) {
    // The wipe holds the lock now: this job waits for it.
    if (!waiting.joinable()) waiting = std::thread([&] { seen = tdb.count("SELECT COUNT(*) FROM workspaces"); });
    return std::error_code();
  });
  EXPECT_TRUE(call("sync_delete_account", remove_args(true)).ok);
  // The join makes the result safe to read and must come before the thread object is destroyed.
  // The check above is an EXPECT, so a failure there still reaches it.
  waiting.join();
  EXPECT_EQ(seen, 0);
}

TEST_F(AccountDeletion, AWipeStoppedAtAnyFileLeavesAWholeDatabase) {
  // What is on disk just before each removal is what a killed wipe leaves.
  tdb.exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('marca', '1', 'x')");
  std::vector<fs::path> snapshots;
  // Each call copies the database with its -wal and -shm companions, as SQLite may need them to
  // recover recent writes. Folders are numbered by the snapshots taken so far, so parada-0 shows
  // the disk before the first removal.
  db::set_wipe_removal_seam([&](const fs::path&) {
    const fs::path dir = tdb.dir() / ("parada-" + std::to_string(snapshots.size()));
    fs::create_directories(dir);
    for (const char* name : {"norvo.db", "norvo.db-wal", "norvo.db-shm"}) {
      if (fs::exists(tdb.dir() / name)) fs::copy_file(tdb.dir() / name, dir / name);
    }
    snapshots.push_back(dir);
    return std::error_code();
  });
  ASSERT_TRUE(call("sync_delete_account", remove_args(true)).ok);
  // Cleared before the snapshots are opened, so that nothing adds to the list while the loop below
  // walks it.
  db::set_wipe_removal_seam({});
  ASSERT_GE(snapshots.size(), 3u);
  for (const auto& dir : snapshots) {
    SCOPED_TRACE(dir.filename().string());
    db::Connection conn = db::open_database(dir / "norvo.db");
    // The migrations bring a snapshot without its main file to a full schema, as the next start
    // would, so the query for the mark finds its table.
    db::run_migrations(conn.get(), dir / "backups");
    db::Statement check(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.optional_text(0), "ok");
    db::Statement marks(conn.get(), "SELECT COUNT(*) FROM app_settings WHERE key = 'marca'");
    ASSERT_TRUE(marks.step());
    // Old or new, never half: the old one while its file was there.
    EXPECT_EQ(marks.int64(0), dir.filename() == "parada-0" ? 1 : 0);
  }
}

}  // namespace
}  // namespace norvo::account::test
