// Reports, replies and notices through the commands against the real
// server, with the staff's side reached through moderation_api.
#include <gtest/gtest.h>

#include <sodium.h>

#include "account/feedback.h"
#include "core/build_settings.h"
#include "server_world.h"

namespace norvo::account::test {
namespace {

// Follows a report from the user's command to the staff's list and back as a reply marked seen,
// and a notice from its posting to its picture. One account plays both sides: `sign_up` comes
// first, then `become_staff`, and only then do calls through `staff` get past the server's
// refusal. Pictures are built from `kPng` and encoded here before being pasted into the JSON
// arguments. The remaining tests force replies or check that input refused by the client is never
// sent.
std::string base64(std::string_view bytes) {
  // The macro counts the terminating zero that sodium writes: 3 bytes need 5 characters, 4 of text
  // and the zero. The buffer must have room for it.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Takes the terminating zero off again, since it would otherwise end up inside the JSON string.
  out.pop_back();
  return out;
}

// The eight bytes of the PNG signature with filler behind them. It could not be drawn, yet the
// server stores it and answers it as image/png.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class AccountFeedback : public ServerWorld {
 protected:
  // `path` is relative to /moderacao/. The arguments are pasted in unescaped, so `path` must hold
  // no quotes and `body` must already be valid JSON; the default is the JSON word null.
  json::Value staff(const std::string& method, const std::string& path, const std::string& body = "null") {
    return ok("moderation_api", R"({"method":")" + method + R"(","path":"/moderacao/)" + path + R"(","body":)" + body + "}");
  }
  // A failed ASSERT_EQ leaves only this helper: the calling test is marked as failed but goes on.
  void become_staff(const std::string& login) { ASSERT_EQ(server.admin({"equipe", login}).exit_code, 0); }
};

TEST_F(AccountFeedback, AReportReachesTheStaffAndItsReplyComesBack) {
  sign_up("ana");
  const std::string images = R"([{"name":"tela.png","dataBase64":")" + base64(kPng) + R"("},{"name":"b.png","dataBase64":")" +
                             base64(kPng + "2") + R"("}])";
  EXPECT_EQ(ok("account_send_feedback", R"({"kind":"problema","text":"O calendário some\nDetalhes aqui","images":)" + images + "}"),
            nullptr);
  const auto sent = transport->sent().back();
  // The command's arguments carry no version; the client adds it to the request.
  EXPECT_EQ(sent.body->at("appVersion"), build::kVersionText);
  EXPECT_EQ(sent.body->at("images")[0], json::parse(R"({"dataBase64":")" + base64(kPng) + R"(","name":"tela.png"})"));

  // Not staff: the server's refusal passes through.
  const json::Value no = refused("moderation_api", R"({"method":"GET","path":"/moderacao/relatos?estado=aberto"})");
  EXPECT_EQ(no["code"], "VALIDATION_ERROR");
  EXPECT_EQ(no["details"]["status"], 403);
  EXPECT_EQ(no["details"]["code"], "FORBIDDEN");

  // The role takes effect within the running session: the staff calls that follow pass without a
  // new sign-in, where the same list was refused with 403 a moment ago.
  become_staff("ana");
  const json::Value open = staff("GET", "relatos?estado=aberto");
  ASSERT_EQ(open.size(), 1u);
  // The title is the first line of the report's text: what follows the line break is not part of
  // it.
  EXPECT_EQ(open[0]["titulo"], "O calendário some");
  EXPECT_EQ(open[0]["imagens"], 2);
  const std::string id = open[0]["id"].get<std::string>();
  // Picture numbers start at 0, so 1 is the second one. Its content differs from the first by the
  // final "2", which would expose a mixed-up index.
  const json::Value picture = staff("GET", "relatos/" + id + "/imagens/1");
  EXPECT_EQ(picture, json::parse(R"({"mime":"image/png","dataBase64":")" + base64(kPng + "2") + R"("})"));

  // The spaces around the reply are cut off before it is stored.
  const json::Value replied = staff("POST", "relatos/" + id + "/responder", R"({"texto":"  Corrigido na próxima.  "})");
  EXPECT_EQ(replied["respostas"][0]["texto"], "Corrigido na próxima.");
  json::Value mine = ok("account_my_feedback");
  ASSERT_EQ(mine["relatos"].size(), 1u);
  const json::Value reply = mine["relatos"][0]["respostas"][0];
  EXPECT_EQ(reply["vista"], false);
  // Marking the reply as seen must show on both sides, in the user's own list and in the staff's
  // view of the report.
  EXPECT_EQ(ok("account_feedback_seen", R"({"ids":[")" + reply["id"].get<std::string>() + R"("]})"), nullptr);
  EXPECT_EQ(ok("account_my_feedback")["relatos"][0]["respostas"][0]["vista"], true);
  EXPECT_EQ(staff("GET", "relatos/" + id)["respostas"][0]["vista"], true);

  staff("POST", "relatos/" + id + "/estado", R"({"estado":"concluido","nota":null})");
  EXPECT_TRUE(staff("GET", "relatos?estado=aberto").empty());
  // Entry 0 of the record is the action just taken, so the newest comes first.
  EXPECT_EQ(staff("GET", "registro")[0]["acao"], "relato.concluir");
}

TEST_F(AccountFeedback, TenPicturesOfTwoMebibytesAreStored) {
  sign_up("ana");
  // The signature and filler take 14 bytes, so 2,097,138 letters bring the picture to exactly
  // 2,097,152. Encoded, each one is 2,796,204 characters, and the ten together make a request of
  // almost 28 million.
  std::string big = kPng + std::string(2 * 1024 * 1024 - kPng.size(), 'x');
  std::string images = "[";
  for (int i = 0; i < 10; ++i) images += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) + R"(.png","dataBase64":")" + base64(big) + R"("})";
  images += "]";
  ASSERT_TRUE(call("account_send_feedback", R"({"kind":"sugestao","text":"","images":)" + images + "}").ok);
  become_staff("ana");
  const json::Value list = staff("GET", "relatos?estado=todos");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["imagens"], 10);
  // Pictures alone are enough for a report: an empty text is accepted and gives an empty title.
  EXPECT_EQ(list[0]["titulo"], "");
}

TEST_F(AccountFeedback, RepliesAndNoticesAreHandedOnAsTheyCome) {
  sign_up("ana");
  // An object with unknown members, an array, a bare number and an empty body: the commands must
  // not look for any particular shape.
  for (const std::string text : {R"({"relatos":[],"extra":{"a":1}})", "[1,2]", "7", ""}) {
    SCOPED_TRACE(text);
    server.fault_status_text("/v1/feedback/mine", 200, text);
    server.fault_status_text("/v1/avisos", 200, text);
    // Parsing and writing the text again gives the writer's own spacing to compare with. An empty
    // body has nothing to parse and is answered as null.
    const std::string expected = text.empty() ? "null" : json::write(json::parse(text));
    EXPECT_EQ(call("account_my_feedback").json, expected);
    EXPECT_EQ(call("account_notices").json, expected);
  }
  // An empty list is still sent; a report without pictures sends [].
  EXPECT_EQ(ok("account_feedback_seen", R"({"ids":[]})"), nullptr);
  EXPECT_EQ(json::write(*transport->sent().back().body), R"({"ids":[]})");
  EXPECT_TRUE(call("account_send_feedback", R"({"kind":"sugestao","text":"Ideia","images":[]})").ok);
  EXPECT_EQ(json::write(transport->sent().back().body->at("images")), "[]");
  // What the server refuses comes back in its words.
  const json::Value e = refused("account_send_feedback", R"({"kind":"outro","text":"","images":[{"name":"a","dataBase64":"%%"}]})");
  EXPECT_EQ(e["details"]["status"], 400);
  // "%%" is not base64, yet it left unchanged: the client does not decode pictures and leaves that
  // check to the server.
  EXPECT_EQ(transport->sent().back().body->at("images")[0]["dataBase64"], "%%");
  // A picture without its name is refused before anything is sent.
  const std::size_t before = transport->sent().size();
  EXPECT_FALSE(call("account_send_feedback", R"({"kind":"problema","text":"x","images":[{"dataBase64":"AA=="}]})").ok);
  EXPECT_EQ(transport->sent().size(), before);
}

TEST_F(AccountFeedback, AnAnnouncementWithAPictureShowsInTheNotices) {
  sign_up("ana");
  become_staff("ana");
  const std::string announcement = R"({"titulo":"Novidade","texto":"Enquetes no calendário.","tipo":"novidade","botao":"",)"
                                   R"("link":"","imagem":{"mime":"image/png","dataBase64":")" + base64(kPng) +
                                   R"("},"publico":"todos","inicio":null,"horas":24,"confirmar":true})";
  const json::Value state = staff("POST", "avisos", announcement);
  ASSERT_EQ(state["avisos"].size(), 1u);
  // With `inicio` null the notice is on air as soon as it is posted.
  EXPECT_EQ(state["avisos"][0]["estado"], "no_ar");
  const json::Value notices = ok("account_notices");
  ASSERT_EQ(notices["avisos"].size(), 1u);
  EXPECT_EQ(notices["avisos"][0]["temImagem"], true);
  EXPECT_EQ(notices["banner"], nullptr);
  std::string id = notices["avisos"][0]["id"].get<std::string>();
  std::string shouted;
  // `toupper` is undefined for negative values, hence the cast to unsigned char first.
  for (char c : id) shouted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id goes in as upper case within braces, while the address checked below ends in the plain
  // lower-case form, so the client rewrites it before sending.
  const json::Value picture = ok("account_notice_image", R"({"id":"{)" + shouted + R"(}"})");
  EXPECT_EQ(picture, json::parse(R"({"mime":"image/png","dataBase64":")" + base64(kPng) + R"("})"));
  EXPECT_TRUE(transport->sent().back().address.ends_with("/avisos/" + id + "/imagem"));
}

TEST(AccountFeedbackNoticeIds, EveryUuidFormGivesTheSamePathAndOthersAreRefused) {
  const std::string path = "/avisos/0f8fad5b-d9cb-469f-a165-70867728950e/imagem";
  for (const char* id : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                         "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                         "0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_EQ(notice_image_path(id), path) << id;
  }
  // In turn: one digit short, a path added behind, nothing at all, a climbing path, and a `g`,
  // which is no hexadecimal digit.
  for (const char* id : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e/x", "",
                         "../../me/delete", "0f8fad5b-d9cb-469f-a165-70867728950g"}) {
    try {
      notice_image_path(id);
      // Reached only when nothing was thrown. An exception of another type passes the catch and
      // fails the test as well.
      ADD_FAILURE() << id;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, "Anúncio inválido.") << id;
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    }
  }
}

TEST_F(AccountFeedback, WithoutASessionNothingIsSent) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"account_send_feedback", R"({"kind":"problema","text":"x","images":[]})"},
           {"account_my_feedback", "{}"},
           {"account_feedback_seen", R"({"ids":[]})"},
           {"account_notices", "{}"},
           {"account_notice_image", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
           {"moderation_api", R"({"method":"GET","path":"/moderacao/resumo"})"},
       }) {
    EXPECT_EQ(refused(name, args)["message"], "Entre na sua conta primeiro.") << name;
  }
  // The id is checked before the session: without being signed in, a malformed id gets this
  // message, while the well-formed one in the table above gets the sign-in message.
  EXPECT_EQ(refused("account_notice_image", R"({"id":"nope"})")["message"], "Anúncio inválido.");
  EXPECT_TRUE(transport->sent().empty());
}

}  // namespace
}  // namespace norvo::account::test
