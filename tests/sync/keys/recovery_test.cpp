// Turning sync on with a recovery key, restoring it on a second computer of
// the account, and the account key's state, against the real norvo-server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sync/keys/account_keys.h"
#include "sync/keys/recovery.h"
#include "sync/sync_world.h"

namespace norvo::sync::test {
namespace {

// Answers the save dialog from a queue and keeps what it was asked.
struct ScriptedDialogs final : platform::FileDialogs {
  // Used up from the front, one for each save_file call. Queue an answer before every call that
  // reaches the dialog: front() on an empty vector is undefined.
  std::vector<std::optional<platform::ChosenLocation>> answers;
  std::vector<platform::SaveFileRequest> asked;
  std::optional<platform::ChosenLocation> save_file(const platform::SaveFileRequest& r) override {
    asked.push_back(r);
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // Opening a file and choosing a folder behave as if the user had dismissed the dialog.
  std::optional<platform::ChosenLocation> open_file(const platform::OpenFileRequest&) override { return {}; }
  std::optional<platform::ChosenLocation> choose_folder(const platform::FolderRequest&) override { return {}; }
};

// Steps over four characters and a dash at a time. A key of 44 characters gives nine groups,
// starting at 0, 5 and so on up to 40; the last one is the check code.
std::vector<std::string> groups_of(const std::string& key) {
  std::vector<std::string> g;
  for (std::size_t i = 0; i < key.size(); i += 5) g.push_back(key.substr(i, 4));
  return g;
}

// The positions asked for count from 1 and the vector from 0, so asking for 1 and 9 gives g[0] and
// g[8]. The order of the two is kept, because swapped groups are refused.
std::vector<std::string> answers_for(const RecoverySetupDto& dto) {
  const auto g = groups_of(dto.recovery_key);
  return {g[dto.ask[0] - 1], g[dto.ask[1] - 1]};
}

TEST(RecoveryKeyText, FormPositionsAndTyping) {
  RecoveryBytes bytes{};
  // Steps of 13 give 1, 14, 27 and so on, so a byte dropped or moved by the formatting would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::string key = format_recovery_key(bytes);
  // Nine groups of four characters and the eight dashes between them make 44. The dashes stand at
  // 4, 9 and so on up to 39, and the check code fills the last four places.
  ASSERT_EQ(key.size(), 44u);
  for (std::size_t i = 4; i < 44; i += 5) EXPECT_EQ(key[i], '-');
  EXPECT_EQ(key.substr(40), recovery_check_code(bytes));

  // Every pair of random bytes gives two different groups, ascending.
  for (int e = 0; e < 256; e += 7)
    for (int f = 0; f < 256; f += 5) {
      // The strides of 7 and 5 take 37 values of one byte and 52 of the other, 1924 pairs in all.
      const auto p = choose_positions(static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(f));
      EXPECT_LT(p[0], p[1]);
      EXPECT_GE(p[0], 1);
      EXPECT_LE(p[1], 9);
    }
  // Bytes that point at the same group: 8 and 8 are equal, and 3 and 12 leave the same remainder
  // by nine. The expected pair is that group and the next one, so 8 gives the ninth and wraps
  // round to the first, while 3 gives the fourth and the fifth.
  EXPECT_EQ(choose_positions(8, 8), (std::array<int, 2>{1, 9}));
  EXPECT_EQ(choose_positions(3, 12), (std::array<int, 2>{4, 5}));

  std::string plain;
  for (char c : key)
    if (c != '-') plain += c;
  std::string lower = plain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string letters = key;  // 0 typed as o, 1 typed as l or I
  for (char& c : letters) c = c == '0' ? 'o' : c == '1' ? 'l' : c;
  // Every spelling has to give back the very same bytes. The last one has white space before,
  // after and at index 20, where the fifth group begins.
  for (const std::string& typed : {key, plain, lower, letters, "  " + key.substr(0, 20) + " \t" + key.substr(20) + "\n"}) {
    EXPECT_EQ(parse_recovery_key(typed), bytes) << typed;
  }
  std::string changed = key;
  // Another valid letter in the same place, so the form stays right and only the check code can
  // tell.
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  // One letter changed, one character short, one too many, a U, which Crockford's alphabet leaves
  // out, and a letter outside ASCII that takes two bytes in UTF-8. All get the same message.
  for (const std::string& typed : {changed, key.substr(0, 43), key + "A", "U" + key.substr(1), key.substr(0, 43) + "é"}) {
    EXPECT_EQ(error_of([&] { parse_recovery_key(typed); }).message,
              "Confira a chave de recuperação: parece haver um erro de digitação.")
        << typed;
  }
}

TEST(RecoveryFile, BytesOfTheFile) {
  const std::string key = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD";
  // The lines end in CR LF and the text starts without a byte order mark. Letters outside ASCII
  // are written as UTF-8 escapes, so the expected bytes do not depend on the encoding of the
  // source. A hex escape swallows any hex digit after it, so split the literal if one has to
  // follow.
  EXPECT_EQ(recovery_file_text(key),
            "Norvo \xE2\x80\x94 chave de recupera\xC3\xA7\xC3\xA3o\r\n\r\n" + key +
                "\r\n\r\nGuarde este arquivo em lugar seguro (pendrive, cofre de senhas, impresso).\r\n"
                "Sem esta chave, se voc\xC3\xAA perder todos os seus computadores, ningu\xC3\xA9m \xE2\x80\x94 nem a "
                "Quorvelden \xE2\x80\x94 consegue recuperar suas notas.\r\n");
}

class RecoveryWorld : public ::testing::Test {
 protected:
  // Has to stay above the two computers: members are built in the order declared and destroyed in
  // reverse, so the server is there before them and outlives them.
  norvo::test::NorvoServer server;
  Computer a{server};
  Computer b{server};
};

TEST_F(RecoveryWorld, SetUpOnOneComputerAndRestoreOnAnother) {
  // The states met on the way: signed out, then missing while the account has no key anywhere,
  // then ready. The second computer starts at needs recovery, because the server already holds a
  // key that it lacks.
  EXPECT_EQ(account_key_state(*a.engine), "SIGNED_OUT");
  a.sign_up("ana");
  EXPECT_EQ(account_key_state(*a.engine), "MISSING");
  const RecoverySetupDto dto = sync_begin_setup(*a.engine);

  // Typed back wrong, or one group only: the same setup can still finish.
  const auto answers = answers_for(dto);
  // Counted before the wrong answers and compared after them, which shows that the groups are
  // checked on this computer.
  const auto keys_requests = server.requests("/v1/sync/keys");
  // One group only, three groups, the right two swapped, and a space inside a group. White space
  // is forgiven around a group, as the loose answers below show, but not within it.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{answers[0]}, {answers[0], answers[1], answers[1]}, {answers[1], answers[0]},
        {answers[0], answers[1].substr(0, 2) + " " + answers[1].substr(2)}}) {
    // If the two groups happen to be equal, the swapped pair is the right answer. It would finish
    // the setup and spoil the rest of the test, so it is skipped.
    if (wrong.size() == 2 && wrong[0] == wrong[1]) continue;
    EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), wrong); }).message,
              "Os grupos digitados não conferem com a chave. Confira na cópia que você guardou.");
  }
  EXPECT_EQ(server.requests("/v1/sync/keys"), keys_requests);  // nothing was sent

  std::vector<std::string> loose = answers;
  // The answers get the same tolerance as a whole key: small letters, o for 0, l for 1 and white
  // space at either end.
  for (auto& g : loose) {
    for (char& c : g) c = c == '0' ? 'o' : c == '1' ? 'l' : static_cast<char>(std::tolower(c));
    g = "  " + g + "\t";
  }
  sync_finish_setup(*a.engine, a.db(), loose);
  EXPECT_EQ(account_key_state(*a.engine), "READY");
  ASSERT_TRUE(a.keyring.read(kKeyTarget).secret);
  EXPECT_EQ(a.count("SELECT count(*) FROM app_settings WHERE key = 'sync.recovery_checked_at'"), 1);
  // Finishing drops the pending key, so there is nothing left to save. The null dialogs will do
  // because the refusal has to come before any dialog is shown.
  EXPECT_EQ(error_of([&] { sync_save_recovery_file(*a.engine, nullptr, "main"); }).message,
            "A chave de recuperação não está mais na tela.");

  b.sign_in("ana");
  EXPECT_EQ(account_key_state(*b.engine), "NEEDS_RECOVERY");
  EXPECT_EQ(error_of([&] { sync_begin_setup(*b.engine); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  std::string typed;
  for (char c : dto.recovery_key)
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  sync_restore_with_recovery(*b.engine, b.db(), typed);
  EXPECT_EQ(account_key_state(*b.engine), "READY");
  // Both keyrings end up with the same account key; the recovery key is only the way to reach it.
  EXPECT_EQ(b.keyring.read(kKeyTarget).secret, a.keyring.read(kKeyTarget).secret);
}

TEST_F(RecoveryWorld, WrongKeysLeaveTheSecondComputerAsItWas) {
  a.sign_up("ana");
  const RecoverySetupDto mine = sync_begin_setup(*a.engine);
  sync_finish_setup(*a.engine, a.db(), answers_for(mine));

  Computer other(server);
  other.sign_up("bia");
  const RecoverySetupDto theirs = sync_begin_setup(*other.engine);
  sync_finish_setup(*other.engine, other.db(), answers_for(theirs));

  b.sign_in("ana");
  std::string mistyped = mine.recovery_key;
  // Index 4 is a dash, so index 5 is the first character of the second group.
  mistyped[5] = mistyped[5] == 'Z' ? 'Y' : 'Z';
  EXPECT_EQ(error_of([&] { sync_restore_with_recovery(*b.engine, b.db(), mistyped); }).message,
            "Confira a chave de recuperação: parece haver um erro de digitação.");
  // The key of another account passes the check code, so this refusal has to come from a later
  // step than the one above.
  EXPECT_EQ(error_of([&] { sync_restore_with_recovery(*b.engine, b.db(), theirs.recovery_key); }).message,
            "Esta chave de recuperação não é a desta conta.");
  // A refused key leaves no trace: nothing in the keyring, no date of a check, and the computer
  // still asks for recovery.
  EXPECT_FALSE(b.keyring.read(kKeyTarget).secret);
  EXPECT_EQ(b.count("SELECT count(*) FROM app_settings WHERE key = 'sync.recovery_checked_at'"), 0);
  EXPECT_EQ(error_of([&] { sync_begin_setup(*b.engine); }).message,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");

  // An account that never set sync up.
  Computer fresh(server);
  fresh.sign_up("caio");
  EXPECT_EQ(error_of([&] { sync_restore_with_recovery(*fresh.engine, fresh.db(), mine.recovery_key); }).message,
            "Ligue a sincronização da conta antes (chave de recuperação).");
}

TEST_F(RecoveryWorld, ServerFaultsKeepThePendingSetup) {
  a.sign_up("ana");
  const RecoverySetupDto dto = sync_begin_setup(*a.engine);
  // The message in the server's error body reaches the user as it is. A fault set here strikes one
  // request, so later calls get through again.
  server.fault_status("/v1/sync/keys", 500, json::parse(R"({"error":{"code":"INTERNAL","message":"Falhou."}})"));
  EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), answers_for(dto)); }).message, "Falhou.");
  EXPECT_EQ(account_key_state(*a.engine), "MISSING");
  // The answer is lost on the way: the server may hold the key already.
  server.fault_cut("/v1/sync/keys");
  // The setup stays pending after this failure too, so the same answers can be tried once more.
  EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), answers_for(dto)); }).code,
            CommandErrorCode::StorageError);
  EXPECT_FALSE(a.keyring.read(kKeyTarget).secret);

  // The keyring refuses after the server took the key: a retry sends the
  // same key with a new blob of the same recovery key.
  a.keyring.refuse_writes = "cofre trancado";
  EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), answers_for(dto)); }).message,
            "Cofre de senhas do sistema: cofre trancado");
  a.keyring.refuse_writes.clear();
  // The fourth try with the same answers, after a server error, a lost reply and a locked keyring.
  // It works only because none of the three threw the pending setup away.
  sync_finish_setup(*a.engine, a.db(), answers_for(dto));
  EXPECT_EQ(account_key_state(*a.engine), "READY");

  b.sign_in("ana");
  // A body with no error message in it, so the general text is expected in place of the server's
  // own.
  server.fault_status("/v1/sync/keys", 500, json::Value::object());
  EXPECT_EQ(error_of([&] { sync_restore_with_recovery(*b.engine, b.db(), dto.recovery_key); }).message,
            "Falha ao falar com o servidor.");
  EXPECT_FALSE(b.keyring.read(kKeyTarget).secret);
  sync_restore_with_recovery(*b.engine, b.db(), dto.recovery_key);
  EXPECT_EQ(account_key_state(*b.engine), "READY");
}

TEST_F(RecoveryWorld, BeginningAgainReplacesTheKey) {
  a.sign_up("ana");
  const RecoverySetupDto first = sync_begin_setup(*a.engine);
  const RecoverySetupDto second = sync_begin_setup(*a.engine);
  EXPECT_NE(first.recovery_key, second.recovery_key);
  // The new setup may by chance ask for groups with the same text. The old answers would then be
  // right and finish it, so this check is left out in that case.
  if (answers_for(first) != answers_for(second)) {
    EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), answers_for(first)); }).message,
              "Os grupos digitados não conferem com a chave. Confira na cópia que você guardou.");
  }
  sync_finish_setup(*a.engine, a.db(), answers_for(second));
  // A setup can be finished once. The same answers, right a moment ago, now find nothing pending.
  EXPECT_EQ(error_of([&] { sync_finish_setup(*a.engine, a.db(), answers_for(second)); }).message,
            "Comece de novo: a chave de recuperação não está mais na tela.");
}

TEST_F(RecoveryWorld, ANewRecoveryKeyReplacesTheOldOne) {
  a.sign_up("ana");
  const RecoverySetupDto first = sync_begin_setup(*a.engine);
  sync_finish_setup(*a.engine, a.db(), answers_for(first));
  const auto stored = a.keyring.read(kKeyTarget).secret;
  const RecoverySetupDto second = sync_begin_setup(*a.engine);  // the same account key
  sync_finish_setup(*a.engine, a.db(), answers_for(second));
  // Only the recovery key has changed. The account key has to stay the same, since other computers
  // of the account may already hold it.
  EXPECT_EQ(a.keyring.read(kKeyTarget).secret, stored);

  b.sign_in("ana");
  // The old key is still well formed, so it gets the message for a key that does not belong to the
  // account, not the one for a typing error.
  EXPECT_EQ(error_of([&] { sync_restore_with_recovery(*b.engine, b.db(), first.recovery_key); }).message,
            "Esta chave de recuperação não é a desta conta.");
  sync_restore_with_recovery(*b.engine, b.db(), second.recovery_key);
  EXPECT_EQ(b.keyring.read(kKeyTarget).secret, stored);
}

TEST_F(RecoveryWorld, SavedFileIsOnlyTheOwnersAndHoldsTheKey) {
  a.sign_up("ana");
  const RecoverySetupDto dto = sync_begin_setup(*a.engine);
  ScriptedDialogs dialogs;
  const auto path = a.tdb.dir() / "chave.txt";
  dialogs.answers.push_back(platform::ChosenLocation{path, path.string()});
  ASSERT_TRUE(sync_save_recovery_file(*a.engine, &dialogs, "main"));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "Salvar a chave de recuperação");
  EXPECT_EQ(dialogs.asked[0].file_name, "Norvo - chave de recuperacao.txt");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits; 0600 lets the owner read and
  // write and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), recovery_file_text(dto.recovery_key));
  // An empty answer stands for a cancelled dialog, which gives false and is no error.
  dialogs.answers.push_back(std::nullopt);
  EXPECT_FALSE(sync_save_recovery_file(*a.engine, &dialogs, "main"));
  // Saving is no confirmation: the setup is still pending.
  sync_finish_setup(*a.engine, a.db(), answers_for(dto));
}

TEST_F(RecoveryWorld, AccountKeyStates) {
  a.sign_up("ana");
  std::string err;
  // A stored key while the server has none is still a missing setup.
  a.keyring.write(kKeyTarget, encode_base64(random_key().data(), 32), err);
  EXPECT_EQ(account_key_state(*a.engine), "MISSING");
  // Text that decodes to 31 bytes is told apart from text that does not decode at all, which is
  // tried next.
  a.keyring.write(kKeyTarget, encode_base64(random_key().data(), 31), err);
  EXPECT_EQ(error_of([&] { account_key_state(*a.engine); }).message,
            "Cofre de senhas do sistema: chave guardada com tamanho errado");
  a.keyring.write(kKeyTarget, "não é base64", err);
  EXPECT_EQ(error_of([&] { account_key_state(*a.engine); }).message,
            "Cofre de senhas do sistema: chave guardada ilegível");
  a.keyring.remove(kKeyTarget, err);

  const RecoverySetupDto dto = sync_begin_setup(*a.engine);
  sync_finish_setup(*a.engine, a.db(), answers_for(dto));
  // The server out of reach: a key held in memory is enough.
  server.fault_close("/v1/sync/keys");
  EXPECT_EQ(account_key_state(*a.engine), "READY");
  // With the key gone from memory, the state can no longer be told without the server, so the same
  // fault now comes out as an error.
  a.engine->forget_account_key();
  server.fault_close("/v1/sync/keys");
  EXPECT_EQ(error_of([&] { account_key_state(*a.engine); }).code, CommandErrorCode::StorageError);

  // Signed out: nothing of the account stays in memory.
  EXPECT_EQ(account_key_state(*a.engine), "READY");
  // Ending the session has to clear the key in memory and the sync session with it, or the next
  // account to sign in would find them.
  a.client->clear_session();
  EXPECT_EQ(account_key_state(*a.engine), "SIGNED_OUT");
  EXPECT_FALSE(held_account_key(*a.engine));
  EXPECT_FALSE(sync::engine_state(*a.engine).sync_session);
}

}  // namespace
}  // namespace norvo::sync::test
