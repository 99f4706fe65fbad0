// The staff's requests and saving a report's picture, through the commands
// against the real server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account/moderation.h"
#include "server_world.h"

namespace norvo::account::test {
namespace {

namespace fs = std::filesystem;

class AccountModeration : public ServerWorld {
 protected:
  // Hands back the raw answer whether the command succeeded or was refused, so a test can read the
  // result or the error message from the same value.
  Answer moderation(const std::string& args) { return call("moderation_api", args); }
};

// Runs one table through check_moderation_request on its own, with no server or fixture. The
// passing rows use GET, POST and PUT in capitals, and a query after the path is accepted.
TEST(AccountModerationChecks, MethodsAndPathsOutsideTheRulesAreRefused) {
  const std::string prefix = "/moderacao/";
  // 300 bytes exactly, and 301 where the last character takes two bytes.
  const std::string at_limit = prefix + std::string(300 - prefix.size(), 'a');
  // The prefix takes 11 bytes, so this is 288 letters plus a two-byte "é": 300 characters but 301
  // bytes. Its refusal shows that the limit counts bytes, not characters.
  const std::string over = prefix + std::string(299 - prefix.size(), 'a') + "é";
  struct Case {
    std::string method, path;
    bool allowed;
  };
  // The refused paths cover leaving the prefix in several spellings: plain "..", percent-encoded
  // dots and slashes in either letter case, and a backslash. "a..b" climbs nowhere and is still
  // refused, so two dots in a row are enough. "/moderacao" without its closing slash does not
  // count as being under the prefix.
  for (const Case& c : std::vector<Case>{
           {"GET", "/moderacao/resumo", true},
           {"POST", "/moderacao/relatos/x/responder", true},
           {"PUT", "/moderacao/avisos/faixa", true},
           {"GET", "/moderacao/relatos?estado=aberto&tipo=problema", true},
           {"GET", at_limit, true},
           {"GET", over, false},
           {"GET", "/moderacao", false},
           {"GET", "/moderacao/../me/delete", false},
           {"GET", "/moderacao/%2e%2e/me", false},
           {"GET", "/moderacao/%2E.%2fme", false},
           {"GET", "/moderacao/a..b", false},
           {"GET", "/moderacao/a\\b", false},
           {"GET", "/moderacao/a#b", false},
           {"GET", "/moderacao/a b", false},
           {"GET", "/moderacao/a\tb", false},
           {"GET", "/moderacao/a\nb", false},
           {"GET", "/me", false},
           {"get", "/moderacao/resumo", false},
           {"DELETE", "/moderacao/resumo", false},
           {"PATCH", "/moderacao/resumo", false},
       }) {
    SCOPED_TRACE(c.method + " " + c.path);
    if (c.allowed) {
      EXPECT_NO_THROW(check_moderation_request(c.method, c.path));
    } else {
      // Caught by hand because the code and the message both have to match. ADD_FAILURE marks the
      // run where nothing was thrown, which would otherwise pass unnoticed.
      try {
        check_moderation_request(c.method, c.path);
        ADD_FAILURE() << "allowed";
      } catch (const CommandError& e) {
        EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
        EXPECT_EQ(e.message, "Pedido da moderação inválido.");
      }
    }
  }
  // Guards the test's own data: if the prefix changed without the arithmetic, the two boundary
  // rows would no longer sit on either side of the limit.
  EXPECT_EQ(at_limit.size(), 300u);
  EXPECT_EQ(over.size(), 301u);
}

TEST_F(AccountModeration, ARefusedRequestIsNeverSentAndTheBodyGoesAsGiven) {
  sign_up("ana");
  EXPECT_EQ(json::parse(moderation(R"({"method":"DELETE","path":"/moderacao/resumo"})").json)["message"],
            "Pedido da moderação inválido.");
  // Zero recorded requests proves that the method is checked before the transport is reached, and
  // not refused by the server.
  EXPECT_EQ(sent_to("/moderacao/resumo"), 0u);
  // Ana becomes staff only now. The refusal above did not need it, while the answers below come
  // from the server and do.
  ASSERT_EQ(server.admin({"equipe", "ana"}).exit_code, 0);
  // A null body and a missing one both go out with no body at all, while an empty object is sent
  // as "{}".
  for (const auto& [args, body] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {R"({"method":"GET","path":"/moderacao/resumo","body":null})", std::nullopt},
           {R"({"method":"GET","path":"/moderacao/resumo"})", std::nullopt},
           {R"({"method":"GET","path":"/moderacao/resumo","body":{}})", "{}"},
       }) {
    SCOPED_TRACE(args);
    const Answer a = moderation(args);
    EXPECT_EQ(a.json, R"({"errosAbertos":0,"relatosAbertos":0})");
    // The transport appends in sending order, so the last record belongs to the call just
    // answered. sent() returns a copy, and the body is copied out of it before that temporary goes
    // away.
    const auto sent = transport->sent().back().body;
    EXPECT_EQ(sent ? std::optional<std::string>(json::write(*sent)) : std::nullopt, body);
  }
}

TEST_F(AccountModeration, EndingAnAccountsSessionsSignsItOut) {
  sign_up("ana");
  // Bia gets her own client and her own keyring target, so both sessions can live side by side in
  // the one fake keyring. She is registered straight on the server, which leaves Ana as the
  // account the commands act for.
  auto bia_desk = std::make_shared<AccountClient>(server.base(), "Norvo da Bia",
                                                  std::make_unique<HttpServerTransport>(server.transport()),
                                                  platform::CredentialVault("Norvo/conta-bia", keyring), clock);
  bia_desk->accept_session_reply(server.call("POST", "/auth/register", R"({"username":"bia","email":"bia@example.com",)"
                                                                       R"("phone":"11987654321","password":"segredo123",)"
                                                                       R"("displayName":"Bia","deviceName":"Casa"})")
                                     .body);
  // Establishes that the session works first; without this, the signed-out result at the end could
  // come from a session that never began.
  ASSERT_TRUE(fetch_me(*bia_desk).signed_in);
  ASSERT_EQ(server.admin({"equipe", "ana"}).exit_code, 0);
  const json::Value found = ok("moderation_api", R"({"method":"GET","path":"/moderacao/contas?q=bia&filtro=todas"})");
  // The id below is taken from the first match, so the search has to find exactly one account.
  ASSERT_EQ(found.size(), 1u);
  const std::string id = found[0]["id"].get<std::string>();
  EXPECT_TRUE(call("moderation_api", R"({"method":"POST","path":"/moderacao/contas/)" + id +
                                         R"(/encerrar-sessoes","body":{"nota":"pedido dela"}})")
                  .ok);
  // Bia's client was told nothing directly. It learns of the ended session by asking the server,
  // and fetch_me reports that as a state instead of throwing.
  EXPECT_FALSE(fetch_me(*bia_desk).signed_in);
  const json::Value log = ok("moderation_api", R"({"method":"GET","path":"/moderacao/registro"})");
  EXPECT_EQ(log[0]["acao"], "conta.encerrar_sessoes");
  // The record names the target by display name, "Bia", not by the username "bia" used in the
  // search.
  EXPECT_EQ(log[0]["alvoNome"], "Bia");
  EXPECT_EQ(log[0]["nota"], "pedido dela");
}

TEST(AccountModerationNames, TheOfferedNameKeepsWhatAFileNameCanHold) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string suggested, mime, offered;
  };
  // The ending comes from the mime type, never from the suggested name: "foto.de.hoje.jpeg" loses
  // its last part and gains ".jpg". An unlisted type, or one in capitals, gives ".webp". A name
  // with nothing left becomes "print". Forbidden and control characters are dropped without a
  // substitute. The limit of 80 counts characters before the ending: "café" plus 76 letters is 80
  // characters, though 81 bytes.
  for (const Case& c : std::vector<Case>{
           {"tela.png", "image/png", "tela.png"},
           {"foto.de.hoje.jpeg", "image/jpeg", "foto.de.hoje.jpg"},
           {".png", "image/png", "print.png"},
           {"   ", "image/gif", "print.gif"},
           {"a:b*c?.png", "image/png", "abc.png"},
           {"  dia <1> |x| ", "image/webp", "dia 1 x.webp"},
           {hundred + ".png", "image/png", std::string(80, 'a') + ".png"},
           {"tela", "IMAGE/JPEG", "tela.webp"},
           {"tela", "image/bmp", "tela.webp"},
           {"ação\x01\x7f\xc2\x85.png", "image/png", "ação.png"},
           {"café" + std::string(78, 'b') + "c.png", "image/png", "café" + std::string(76, 'b') + ".png"},
       }) {
    EXPECT_EQ(saved_image_name(c.suggested, c.mime), c.offered) << c.suggested;
  }
}

TEST_F(AccountModeration, APictureIsSavedWholeWhereTheUserChose) {
  const fs::path folder = tdb.dir() / "salvos";
  fs::create_directories(folder);
  const fs::path target = folder / "escolhido.jpg";
  // The old content is longer than the new one on purpose. A write that did not truncate the file
  // would leave "oi!igo".
  std::ofstream(target) << "antigo";
  // Answers are queued for the fake dialog and used up by the calls. With none left, the next call
  // behaves as a cancelled dialog, which the second save below relies on.
  dialogs.answers.push_back(platform::ChosenLocation{target, "file://" + target.string()});
  // "oi!" in base64.
  const Answer saved = call("moderation_save_image", R"({"dataBase64":"b2kh","mime":"image/jpeg","suggestedName":"Print 1.png"})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, json::write(json::Value(target.string())));
  std::stringstream bytes;
  bytes << std::ifstream(target).rdbuf();
  EXPECT_EQ(bytes.str(), "oi!");
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].title, "Baixar imagem do relato");
  // The dialog is offered ".jpg" although the suggestion ended in ".png", because the mime type
  // decides; the filter follows the same choice.
  EXPECT_EQ(dialogs.requests[0].file_name, "Print 1.jpg");
  ASSERT_EQ(dialogs.requests[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].filters[0].name, "Imagem");
  EXPECT_EQ(dialogs.requests[0].filters[0].extensions, std::vector<std::string>{"jpg"});
  EXPECT_EQ(dialogs.requests[0].start_folder, std::nullopt);

  // Cancelled: nothing written.
  EXPECT_EQ(call("moderation_save_image", R"({"dataBase64":"b2kh","mime":"image/png","suggestedName":"x"})").json, "null");
  // The single entry is the picture saved before.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // Not a file of this computer, and a place that cannot be written.
  dialogs.answers.push_back(platform::ChosenLocation{std::nullopt, "sftp://longe/x.png"});
  EXPECT_EQ(json::parse(call("moderation_save_image", R"({"dataBase64":"b2kh","mime":"image/png","suggestedName":"x"})").json)["message"],
            "O local escolhido não é um arquivo do computador.");
  // The folder "falta" was never created, so opening the file for writing fails after a valid
  // choice.
  dialogs.answers.push_back(platform::ChosenLocation{folder / "falta" / "x.png", ""});
  EXPECT_EQ(json::parse(call("moderation_save_image", R"({"dataBase64":"b2kh","mime":"image/png","suggestedName":"x"})").json)["message"],
            "Não foi possível salvar a imagem nesse local.");
  // No dialog at all.
  dialogs.fail_with = "sem tela";
  // A dialog that cannot open is an error with its own message, unlike a cancelled one, which
  // answers null.
  EXPECT_EQ(json::parse(call("moderation_save_image", R"({"dataBase64":"b2kh","mime":"image/png","suggestedName":"x"})").json)["message"],
            "Não foi possível abrir o Salvar como.");
}

TEST_F(AccountModeration, DataThatIsNotBase64OpensNoDialog) {
  // In turn: a data URL instead of bare base64, a length that is not a multiple of four, a
  // character outside the alphabet, and a trailing line break that a lenient decoder might skip.
  for (const char* data : {"data:image/png;base64,b2kh", "b2k", "b2k!", "b2kh\n"}) {
    const Answer a = call("moderation_save_image",
                          json::write(json::Value{{"dataBase64", data}, {"mime", "image/png"}, {"suggestedName", "x"}}));
    EXPECT_EQ(json::parse(a.json)["message"], "Imagem em formato inesperado.") << data;
  }
  // The data is decoded before the dialog opens, so the user is not asked for a place for a
  // picture that cannot be saved.
  EXPECT_TRUE(dialogs.requests.empty());
}

}  // namespace
}  // namespace norvo::account::test
