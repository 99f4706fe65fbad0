/*
 * Drives the staff paths under /moderacao against a running test server and checks both what staff
 * see and what ordinary accounts get. The fixture signs up two accounts, ana and equipe1, and
 * makes the second one staff through the admin command. Tests then act as ana to create reports,
 * notices to read or synced data, and as staff to handle them. Many checks read the result back
 * through a second path, such as the log, the dashboard or the author's own list. The last test
 * uses a server of its own and covers organizations made by the admin command.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// Gives an empty string when the body is not an object or holds no error, so comparing a
// successful answer with a code fails as a plain mismatch. The key is looked for first because a
// const value cannot gain it by indexing.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL that sodium writes, and a std::string must not keep
  // it as content. For the 13 bytes of kGif the buffer is 21 long and 20 characters remain.
  out.pop_back();
  return out;
}

// Only the GIF89a signature at the start is real; the server takes it as an image and answers
// image/gif for it below.
const std::string kGif = "GIF89a-pixels";

class ServerModeration : public ::testing::Test {
 protected:
  // The staff session's token is issued before the account is promoted and still opens the staff
  // paths, so the role is not fixed when the token is made. The address is given in capitals to
  // check that the command ignores case. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ana = server.sign_up("ana");
    staff = server.sign_up("equipe1");
    ASSERT_EQ(server.admin({"equipe", "EQUIPE1@example.com"}).exit_code, 0);
  }
  // The path is relative to /moderacao/ and may carry a query string, which must already be
  // percent-encoded.
  NorvoServer::Answer as_staff(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    return server.call(method, "/moderacao/" + path, body, staff.access_token);
  }
  // The text goes through json::write because tests pass newlines in it. kind and images are
  // pasted in as they are, so images must already be a JSON array.
  NorvoServer::Answer report(const std::string& kind, const std::string& text, const std::string& images = "[]") {
    return server.call("POST", "/feedback",
                       R"({"appVersion":"0.9.0","kind":")" + kind + R"(","text":)" + json::write(Value(text)) +
                           R"(,"images":)" + images + "}",
                       ana.access_token);
  }
  // The extra part lands between the last field and the closing brace, so it must be empty or
  // start with a comma. The base notice is for everyone, starts at once and lasts two hours.
  std::string announcement(const std::string& extra) {
    return R"({"titulo":"","texto":"Servidor em manutenção.","tipo":"emergencia","botao":"","link":"",)"
           R"("publico":"todos","inicio":null,"horas":2,"confirmar":true)" +
           extra + "}";
  }
  // Reads the notices as ana, an account without a plan, so a notice for paying accounts must not
  // turn up here.
  std::vector<std::string> live_notices() {
    std::vector<std::string> out;
    auto a = server.call("GET", "/avisos", std::nullopt, ana.access_token);
    EXPECT_EQ(a.status, 200) << a.text;
    for (const auto& n : a.body["avisos"])
      out.push_back(n["texto"].get<std::string>());
    return out;
  }

  // Tokens outlive the clock's jumps here.
  NorvoServer server{NorvoServer::Options{.data_dir = {}, .access_token_seconds = 30LL * 24 * 3600}};
  NorvoServer::Session ana, staff;
};

TEST_F(ServerModeration, OnlyStaffReachTheModerationPaths) {
  struct Path {
    const char* method;
    std::string path;
    std::optional<std::string> body;
  };
  // The id x belongs to nothing, yet the answer expected is 403 and not 404: the role is checked
  // before the id is looked up.
  for (const Path& p : std::vector<Path>{
           {"GET", "resumo", {}},
           {"GET", "painel", {}},
           {"GET", "relatos?estado=aberto", {}},
           {"GET", "relatos/x", {}},
           {"GET", "relatos/x/imagens/0", {}},
           {"POST", "relatos/x/responder", R"({"texto":"oi"})"},
           {"GET", "contas?q=&filtro=todas", {}},
           {"POST", "contas/x/desativar", R"({"motivo":"spam"})"},
           {"GET", "avisos", {}},
           {"POST", "avisos", announcement("")},
           {"PUT", "avisos/faixa", R"({"ativo":true,"texto":"Oi gente","tipo":"info"})"},
           {"GET", "registro", {}},
       }) {
    SCOPED_TRACE(p.path);
    auto a = server.call(p.method, "/moderacao/" + p.path, p.body, ana.access_token);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(error_code(a), "FORBIDDEN");
    // The same request without a token gets 401, which keeps "who are you" apart from "you may
    // not".
    EXPECT_EQ(server.call(p.method, "/moderacao/" + p.path, p.body).status, 401);
  }
  // The refused attempts leave no entry in the log, and neither does the promotion done by the
  // admin command in SetUp.
  EXPECT_TRUE(as_staff("GET", "registro").body.empty());
  auto word = server.admin({"equipe", "ninguem"});
  EXPECT_EQ(word.exit_code, 1);
  EXPECT_EQ(word.last_line, "Conta não encontrada: ninguem");
}

TEST_F(ServerModeration, AReportMovesThroughTheQueueWithRepliesNotesAndTheLog) {
  ASSERT_EQ(report("problema", "  Sumiu o evento \nDetalhes", R"([{"name":"a.gif","dataBase64":")" + base64(kGif) + R"("}])").status, 200);
  ASSERT_EQ(report("sugestao", "Uma ideia").status, 200);
  EXPECT_EQ(as_staff("GET", "resumo").text, R"({"relatosAbertos":2,"errosAbertos":0})");
  EXPECT_EQ(as_staff("GET", "relatos?estado=aberto&tipo=problema").body.size(), 1u);
  EXPECT_EQ(as_staff("GET", "relatos?estado=todos&tipo=sugestao").body.size(), 1u);
  // A state the filter does not know is refused, not answered with an empty list.
  EXPECT_EQ(error_code(as_staff("GET", "relatos?estado=fechado")), "INVALID_REQUEST");
  const Value problem = as_staff("GET", "relatos?estado=aberto&tipo=problema").body[0];
  // The title is the first line of the text with the spaces around it cut: "  Sumiu o evento
  // \nDetalhes" gives "Sumiu o evento".
  EXPECT_EQ(problem["titulo"], "Sumiu o evento");
  EXPECT_EQ(problem["autor"]["nome"], "ana");
  const std::string id = problem["id"].get<std::string>();
  EXPECT_EQ(as_staff("GET", "relatos/" + id + "/imagens/0").body["mime"], "image/gif");
  // Images are counted from 0 and this report has one, so 1 is already past the end.
  EXPECT_EQ(as_staff("GET", "relatos/" + id + "/imagens/1").status, 404);

  ASSERT_EQ(as_staff("POST", "relatos/" + id + "/notas", R"({"texto":"ver o log"})").status, 200);
  ASSERT_EQ(as_staff("POST", "relatos/" + id + "/responder", R"({"texto":"Já vimos."})").status, 200);
  // Text made only of spaces counts as empty. The refused reply must not show up in the author's
  // list or in the log, both checked below.
  EXPECT_EQ(error_code(as_staff("POST", "relatos/" + id + "/responder", R"({"texto":"   "})")), "INVALID_REQUEST");
  auto closed = as_staff("POST", "relatos/" + id + "/estado", R"({"estado":"descartado","nota":null})");
  EXPECT_EQ(closed.body["status"], "descartado");
  EXPECT_EQ(closed.body["fechadoPor"], "equipe1");
  EXPECT_EQ(closed.body["notas"][0]["texto"], "ver o log");
  EXPECT_EQ(closed.body["autor"]["usuario"], "ana");
  // Reopening clears who closed the report and when, so a reopened report carries no trace of the
  // closing in these fields.
  auto reopened = as_staff("POST", "relatos/" + id + "/estado", R"({"estado":"aberto","nota":"de novo"})");
  EXPECT_EQ(reopened.body["fechadoPor"], nullptr);
  EXPECT_EQ(reopened.body["fechadoEm"], nullptr);

  // The author sees the reply, never the note.
  const Value mine = server.call("GET", "/feedback/mine", std::nullopt, ana.access_token).body["relatos"];
  ASSERT_EQ(mine.size(), 2u);
  // Picks the report by its kind, so the test does not depend on the order of the author's list.
  const Value& replies = mine[0]["kind"] == "problema" ? mine[0]["respostas"] : mine[1]["respostas"];
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["texto"], "Já vimos.");
  // Nobody else marks it seen.
  auto bia = server.sign_up("bia");
  // The answer to bia's call is not looked at; what counts is that the reply is still unseen when
  // staff read the report again.
  server.call("POST", "/feedback/replies/seen", json::write(Value{{"ids", {replies[0]["id"]}}}), bia.access_token);
  EXPECT_EQ(as_staff("GET", "relatos/" + id).body["respostas"][0]["vista"], false);

  std::vector<std::string> actions;
  for (const auto& e : as_staff("GET", "registro").body) actions.push_back(e["acao"].get<std::string>());
  // The log lists the newest action first. The note sent along with the reopening adds no
  // relato.nota of its own, and the blank reply left nothing.
  EXPECT_EQ(actions, (std::vector<std::string>{"relato.reabrir", "relato.descartar", "relato.responder", "relato.nota"}));
  // Of the four entries, index 2 is the reply. Asking for what came before it leaves just the
  // note, so the entry named in antes is itself left out.
  const auto oldest_but_one = as_staff("GET", "registro").body[2]["id"].get<std::string>();
  EXPECT_EQ(as_staff("GET", "registro?antes=" + oldest_but_one).body.size(), 1u);
}

TEST_F(ServerModeration, AReportIsRefusedWholeForAnyBadPart) {
  // The eight bytes of the PNG signature plus one more, enough to stand for an image in the cases
  // below.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "x";
  std::string eleven = "[";
  // Every entry is well formed and carries the same PNG bytes, so the list can be refused only for
  // its length. The comma goes before each entry but the first.
  for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + R"({"name":"p","dataBase64":")" + base64(png) + R"("})";
  eleven += "]";
  // The expected code tells the causes apart: a bad kind or an image without a name is a malformed
  // request, while undecodable data, data that is no image, or too many images give INVALID_IMAGE.
  for (const auto& [kind, images, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"outro", "[]", "INVALID_REQUEST"},
           {"problema", R"([{"name":"a","dataBase64":"não é base64"}])", "INVALID_IMAGE"},
           {"problema", R"([{"name":"a","dataBase64":")" + base64("texto simples") + R"("}])", "INVALID_IMAGE"},
           {"problema", R"([{"dataBase64":")" + base64(png) + R"("}])", "INVALID_REQUEST"},
           {"problema", eleven, "INVALID_IMAGE"},
       }) {
    SCOPED_TRACE(kind + images.substr(0, 40));
    EXPECT_EQ(error_code(report(kind, "x", images)), code);
  }
  // The list covers every state, so its being empty shows that no refused report was stored, not
  // even without its images.
  EXPECT_TRUE(as_staff("GET", "relatos?estado=todos").body.empty());
}

TEST_F(ServerModeration, AnnouncementsAreOnTheAirForTheirAudienceAndTime) {
  ASSERT_EQ(as_staff("POST", "avisos", announcement("")).status, 200);
  auto later = as_staff("POST", "avisos",
                        R"({"titulo":"Depois","texto":"Amanhã tem novidade.","tipo":"novidade","botao":"Ver",)"
                        R"("link":"https://norvo.example/novo","publico":"sem_plano","inicio":"2999-01-01T10:00:00Z",)"
                        R"("horas":1,"confirmar":true})");
  ASSERT_EQ(later.status, 200) << later.text;
  ASSERT_EQ(as_staff("POST", "avisos",
                     R"({"titulo":"","texto":"Só para quem paga.","tipo":"promocao","botao":"","link":"",)"
                     R"("publico":"com_plano","inicio":null,"horas":24,"confirmar":true})")
                .status,
            200);
  const Value state = as_staff("GET", "avisos").body;
  ASSERT_EQ(state["avisos"].size(), 3u) << state;
  std::vector<std::string> states;
  for (const auto& n : state["avisos"]) states.push_back(n["estado"].get<std::string>());
  // The middle notice waits for its start in 2999. The one for paying accounts counts as on the
  // air for staff even though ana does not get it.
  EXPECT_EQ(states, (std::vector<std::string>{"no_ar", "agendado", "no_ar"}));
  // The end is the start plus horas: 10:00 and one hour give 11:00, written back with
  // milliseconds.
  EXPECT_EQ(state["avisos"][1]["ate"], "2999-01-01T11:00:00.000Z");
  EXPECT_EQ(live_notices(), std::vector<std::string>{"Servidor em manutenção."});
  // Three hours pass the two that the maintenance notice lasts, so it ends by the clock alone.
  server.advance_clock(3 * 3600);
  EXPECT_TRUE(live_notices().empty());

  // Ending one takes it off the air at once.
  ASSERT_EQ(as_staff("POST", "avisos", announcement("")).status, 200);
  // Staff get the newest notice first, so index 0 is the one just posted; the expired one from the
  // start of the test comes later in the list.
  const auto id = as_staff("GET", "avisos").body["avisos"][0]["id"].get<std::string>();
  EXPECT_EQ(as_staff("POST", "avisos/" + id + "/encerrar").body["avisos"][0]["estado"], "encerrado");
  EXPECT_TRUE(live_notices().empty());
  EXPECT_EQ(server.call("GET", "/avisos/" + id + "/imagem", std::nullopt, ana.access_token).status, 404);

  for (const auto& [extra, code] : std::vector<std::pair<std::string, std::string>>{
           {R"(,"texto":"oi")", "INVALID_NOTICE"},
           {R"(,"botao":"Ver")", "INVALID_NOTICE"},
           {R"(,"link":"http://x.example")", "INVALID_NOTICE"},
           {R"(,"link":"https://x y")", "INVALID_NOTICE"},
           {R"(,"confirmar":false)", "INVALID_NOTICE"},
           {R"(,"horas":0)", "INVALID_NOTICE"},
           {R"(,"inicio":"amanhã")", "INVALID_NOTICE"},
           {R"(,"tipo":"outro")", "INVALID_REQUEST"},
           {R"(,"imagem":{"mime":"image/png","dataBase64":"aGVsbG8="})", "INVALID_NOTICE"},
       }) {
    SCOPED_TRACE(extra);
    // A later key would be a key given twice: the case replaces the field.
    Value body = json::parse(announcement(""));
    // Drops the leading comma and wraps the rest in braces, so ,"horas":0 becomes an object with
    // that one field. Its value then overwrites the one in the valid notice, and the other fields
    // stay good.
    const Value change = json::parse("{" + extra.substr(1) + "}");
    for (const auto& [k, v] : change.items()) body[k] = v;
    EXPECT_EQ(error_code(as_staff("POST", "avisos", json::write(body))), code);
  }
}

TEST_F(ServerModeration, TheBannerAndTheLowestVersionReachEveryone) {
  auto on = as_staff("PUT", "avisos/faixa", R"({"ativo":true,"texto":" Manutenção às 23h ","tipo":"manutencao"})");
  // The text comes back without the spaces around it. Staff also see ativo, which the public form
  // below leaves out.
  EXPECT_EQ(on.body["banner"], json::parse(R"({"ativo":true,"texto":"Manutenção às 23h","tipo":"manutencao"})"));
  as_staff("PUT", "avisos/versao-minima", R"({"versao":"0.9.0","texto":"Atualize."})");
  Value notices = server.call("GET", "/avisos", std::nullopt, ana.access_token).body;
  EXPECT_EQ(notices["banner"], json::parse(R"({"tipo":"manutencao","texto":"Manutenção às 23h"})"));
  EXPECT_EQ(notices["versaoMinima"], json::parse(R"({"versao":"0.9.0","texto":"Atualize."})"));
  // Switching the banner off still sends its text, but accounts then get null in its place. The
  // lowest version has no such switch and is taken away by an empty versao.
  as_staff("PUT", "avisos/faixa", R"({"ativo":false,"texto":"Manutenção às 23h","tipo":"manutencao"})");
  as_staff("PUT", "avisos/versao-minima", R"({"versao":""})");
  notices = server.call("GET", "/avisos", std::nullopt, ana.access_token).body;
  EXPECT_EQ(notices["banner"], nullptr);
  EXPECT_EQ(notices["versaoMinima"], nullptr);
  EXPECT_EQ(error_code(as_staff("PUT", "avisos/faixa", R"({"ativo":true,"texto":"oi","tipo":"info"})")), "INVALID_NOTICE");
  std::vector<std::string> actions;
  for (const auto& e : as_staff("GET", "registro").body) actions.push_back(e["acao"].get<std::string>());
  // Newest first again. Setting and clearing are logged under different names, and the banner
  // refused just above is missing from the list.
  EXPECT_EQ(actions, (std::vector<std::string>{"aviso.versao_minima_tirar", "aviso.faixa_desligar", "aviso.versao_minima",
                                               "aviso.faixa_ligar"}));
}

TEST_F(ServerModeration, ABanEndsTheSessionsAndKeepsTheAccountOutUntilLifted) {
  // %40 is an encoded @, so this searches for @ana and finds the account by its username. The
  // search further down matches part of the e-mail address in any case.
  const Value found = as_staff("GET", "contas?q=%40ana&filtro=todas").body;
  ASSERT_EQ(found.size(), 1u);
  const std::string id = found[0]["id"].get<std::string>();
  EXPECT_EQ(found[0]["computadores"], 1);
  EXPECT_EQ(found[0]["plano"], nullptr);
  EXPECT_EQ(as_staff("GET", "contas?q=ANA%40EXAMPLE&filtro=todas").body.size(), 1u);
  EXPECT_EQ(as_staff("GET", "contas?q=&filtro=equipe").body.size(), 1u);
  EXPECT_TRUE(as_staff("GET", "contas?q=&filtro=com_plano").body.empty());
  // An underscore matches any one character in an SQL LIKE pattern. No account here has one in its
  // name, so finding nothing shows that it is taken literally.
  EXPECT_EQ(as_staff("GET", "contas?q=_&filtro=todas").body.size(), 0u);

  ASSERT_EQ(as_staff("POST", "contas/" + id + "/desativar", R"({"motivo":"spam"})").status, 200);
  // The token would have lasted 30 days, so it is the ban and not expiry that ends it.
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, ana.access_token).status, 401);
  auto login = server.call("POST", "/auth/login", R"({"login":"ana","password":"segredo123","deviceName":"x"})");
  // The password is right, as the login after the ban is lifted shows, so the refusal names the
  // ban and not bad credentials.
  EXPECT_EQ(error_code(login), "ACCOUNT_DISABLED");
  const Value banned = as_staff("GET", "contas?q=&filtro=desativadas").body;
  ASSERT_EQ(banned.size(), 1u);
  EXPECT_EQ(banned[0]["motivo"], "spam");
  EXPECT_TRUE(banned[0]["desativadaEm"].is_string());
  EXPECT_EQ(as_staff("GET", "painel").body["contas"]["desativadas"], 1);

  ASSERT_EQ(as_staff("POST", "contas/" + id + "/reativar", R"({"nota":"recurso aceito"})").status, 200);
  EXPECT_EQ(server.call("POST", "/auth/login", R"({"login":"ana","password":"segredo123","deviceName":"x"})").status, 200);
  // Staff are not banned from here.
  const auto staff_id = as_staff("GET", "contas?q=&filtro=equipe").body[0]["id"].get<std::string>();
  EXPECT_EQ(as_staff("POST", "contas/" + staff_id + "/desativar", R"({"motivo":"x"})").status, 403);
  EXPECT_EQ(as_staff("POST", "contas/nao-existe/encerrar-sessoes", R"({"nota":"x"})").status, 404);
}

TEST_F(ServerModeration, TheDashboardCountsTheStandInsOwnTables) {
  ASSERT_EQ(report("problema", "x").status, 200);
  const Value p = as_staff("GET", "painel").body;
  // The two accounts are ana and equipe1 from SetUp. Both signed up just now, so they share one
  // entry in the sign-ups by day.
  EXPECT_EQ(p["contas"]["total"], 2);
  EXPECT_EQ(p["contas"]["ativas24h"], 2);
  EXPECT_EQ(p["contas"]["novas7d"], 2);
  EXPECT_EQ(p["planos"], nullptr);
  EXPECT_EQ(p["porPlano"], Value::array());
  EXPECT_EQ(p["relatosAbertos"], 1);
  ASSERT_EQ(p["cadastrosPorDia"].size(), 1u);
  EXPECT_EQ(p["cadastrosPorDia"][0]["n"], 2);
  server.advance_clock(8LL * 24 * 3600);
  // Eight days on, ana has been silent, and the one active account is the staff member whose own
  // request asks for the dashboard. The long token life set in the fixture lets that request
  // through.
  EXPECT_EQ(as_staff("GET", "painel").body["contas"]["ativas24h"], 1);
}

TEST_F(ServerModeration, TheDashboardAndTheAccountsCountTheSynchronisedSpaces) {
  // Both helpers ask the server anew on each call, so the same lines can be checked before and
  // after the sync.
  const auto spaces = [&] { return as_staff("GET", "painel").body["espacos"]; };
  const auto ana_row = [&] { return as_staff("GET", "contas?q=ana&filtro=todas").body[0]; };
  EXPECT_EQ(spaces(), (Value{{"bytes", 0}, {"spaces", 0}}));
  EXPECT_EQ(ana_row()["espacos"], 0);
  const std::string space = "4b1f0c2e-8d3a-4c5b-9e6f-7a8b9c0d1e2f";
  ASSERT_EQ(server.call("POST", "/sync/workspaces",
                        json::write(Value{{"deliveredKey", base64(std::string(105, '\x01'))}, {"workspaceId", space}}),
                        ana.access_token)
                .status,
            200);
  // The space's own record is its first entity: the entity id equals the space id, a creation has
  // no base revision, and it results in revision 1. The key and the sealed body are filler bytes,
  // which the server stores without having to open them.
  const Value mutation{{"baseRevision", nullptr}, {"entityId", space}, {"entityType", "WORKSPACE"},
                       {"mutationId", "m1"}, {"operation", "CREATE"}, {"resultingRevision", 1},
                       {"sealed", base64(std::string(60, '\x01'))}};
  // Value::array is spelled out because braces around a single value may be read as that value and
  // not as a list of one.
  ASSERT_EQ(server.call("POST", "/sync/push",
                        json::write(Value{{"deviceId", "d1"}, {"mutations", Value::array({mutation})},
                                          {"protocolVersion", "1.0"}, {"workspaceId", space}}),
                        ana.access_token)
                .status,
            200);
  const std::int64_t used =
      server.call("GET", "/sync/workspaces", std::nullopt, ana.access_token).body["usage"]["usedBytes"].get<std::int64_t>();
  ASSERT_GT(used, 0);
  EXPECT_EQ(spaces()["spaces"], 1);
  EXPECT_GT(spaces()["bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(ana_row()["espacos"], 1);
  // The staff row must agree to the byte with the usage ana is shown for herself, while the
  // dashboard total is only required to be above zero.
  EXPECT_EQ(ana_row()["bytes"], used);
}

TEST(ServerOrganizations, TheWordMakesAnOrganizationItsMembersSee) {
  NorvoServer server;
  auto ana = server.sign_up("ana");
  auto made = server.admin({"organizacao", "Clube", "--recurso", "registro-de-sessoes", "--recurso", "outro", "--membro", "ana"});
  ASSERT_EQ(made.exit_code, 0) << made.last_line;
  // The command's last line is a code of nine characters with a dash at index 4, so four stand on
  // each side of it.
  EXPECT_EQ(made.last_line.size(), 9u);
  EXPECT_EQ(made.last_line[4], '-');
  auto list = server.call("GET", "/sync/organizations", std::nullopt, ana.access_token);
  ASSERT_EQ(list.status, 200);
  // Searched in the raw text, which also fixes the order of the keys and of the two features, and
  // leaves the unknown id before the name out of the comparison.
  EXPECT_NE(list.text.find(R"("name":"Clube","features":["registro-de-sessoes","outro"],"role":"MEMBRO"})"), std::string::npos)
      << list.text;
  // In turn: no name at all, a member that does not exist, and an option without its value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"organizacao"}, {"organizacao", "X", "--membro", "ninguem"}, {"organizacao", "X", "--recurso"}}) {
    EXPECT_EQ(server.admin(args).exit_code, 1);
  }
  // An account outside every organization gets an empty list and not an error; without a token the
  // same path gives 401.
  EXPECT_EQ(server.call("GET", "/sync/organizations", std::nullopt, server.sign_up("bia").access_token).text,
            R"({"organizations":[]})");
  EXPECT_EQ(server.call("GET", "/sync/organizations").status, 401);
}

}  // namespace
}  // namespace norvo::test
