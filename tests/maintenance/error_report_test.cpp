// The automatic error report: what the scrub leaves of a message, how the
// entries are cut into batches, and rounds against the real norvo-server
// with a clock that moves only when told.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "account/account_client.h"
#include "account/server_transport.h"
#include "account/sign_in.h"
#include "core/time.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "maintenance/error_report.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"
#include "store/mod.h"

namespace norvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(ErrorScrub, PersonalDataLeavesTheMessage) {
  const std::string q59 = std::string(59, 'q'), q60 = std::string(60, 'q');
  const struct {
    std::string message;
    std::optional<std::string> profile;
    std::string expected;
  } cases[] = {
      {"Falha em C:/Users/Ana/docs com id 3f2504e0-4f89-11d3-9a0c-0305e82c3301", std::nullopt,
       "Falha em %USERPROFILE%/docs com id <id>"},
      {"C:\\Users\\Ana\\AppData\\x.txt e d:\\\\USERS\\bob", std::nullopt, "%USERPROFILE%\\AppData\\x.txt e %USERPROFILE%"},
      {"em /home/ana/mesa e /root/x, não /homes/y", std::nullopt, "em %USERPROFILE%/mesa e %USERPROFILE%/x, não /homes/y"},
      {"em /srv/casa/ana/x", "/srv/casa/ana", "em %USERPROFILE%/x"},
      {"ids x3f2504e0-4f89-11d3-9a0c-0305e82c3301.txt 1234567 x1234567 12345", std::nullopt,
       "ids x3f2504e0-4f89-11d3-9a0c-0305e82c3301.txt <n> x<n> 12345"},
      {"conta (ana.silva@mesa.com.br), recusada", std::nullopt, "conta (<e-mail>), recusada"},
      {"@ana não é e-mail; a@b também não", std::nullopt, "@ana não é e-mail; a@b também não"},
      {"GET https://cal.example.com/privado/s3gr3d0.ics?k=1#x falhou", std::nullopt, "GET https://cal.example.com falhou"},
      {"token [QWxhZGRpbjpvcGVuIHNlc2FtZQ01a23b45c67]", std::nullopt, "token [<código>]"},
      {"sem dígito " + std::string(40, 'a'), std::nullopt, "sem dígito " + std::string(40, 'a')},
      {"  espaços \t e\nlinhas  ", std::nullopt, "espaços e linhas"},
      {"nota \"" + q59 + "\" e \"" + q60 + "\" e \"aberta", std::nullopt,
       "nota \"" + q59 + "\" e \"…\" e \"aberta"},
      {"\"" + q60 + " sem fim", std::nullopt, "\"" + q60 + " sem fim"},
      {std::string(1500, 'a') + " b", std::nullopt, std::string(998, 'a') + " …"},
      // Another user's home, whatever stands before it.
      {"abrir (/home/bia/nota.md), file:///home/bia/x e '/home/caio'", std::nullopt,
       "abrir (%USERPROFILE%/nota.md), file://%USERPROFILE% e '%USERPROFILE%'"},
      // Signed web tokens: base64url runs joined by dots.
      {"recusado: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2lnbmF0dXJlMTIzNDU2Nzg5MA", std::nullopt,
       "recusado: Bearer <código>"},
      {"em x.cpp:12, versão 1.2.3 de norvo.db e api.norvo.example.com", std::nullopt,
       "em x.cpp:12, versão 1.2.3 de norvo.db e api.norvo.example.com"},
      // A value whose label names a secret, however short or plain.
      {"login recusado senha=hunter e password: gato", std::nullopt,
       "login recusado senha=<código> e password: <código>"},
      {"api_key=abc, refreshToken:xyz; {\"chave\":\"s3gr3d0\"} Chave= segredo", std::nullopt,
       "api_key=<código>, refreshToken:<código>; {\"chave\":\"<código>\"} Chave= <código>"},
      {"Authorization: Bearer abc token Basic YW5hOnNlZ3JlZG8", std::nullopt,
       "Authorization: Bearer <código> token Basic <código>"},
      {"tokens=3 e mesa: livre", std::nullopt, "tokens=3 e mesa: livre"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_error_text(c.message, c.profile ? std::optional<std::string_view>(*c.profile) : std::nullopt),
              c.expected)
        << c.message;
  }
}

TEST(ErrorBatches, AtMostThreeBatchesOfTwentyAndBigEntriesAlone) {
  const auto entries = [](std::size_t n, std::size_t text_bytes = 10) {
    std::vector<ErrorEntry> out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({"app", std::to_string(i) + std::string(text_bytes, 'x'), 1, system_clock::time_point{}});
    return out;
  };
  const struct {
    std::vector<ErrorEntry> entries;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {entries(45), {20, 20, 5}},
      {entries(65), {20, 20, 20}},
      {entries(20), {20}},
      {{}, {}},
      // Each of these fills more than half of a batch's 24,576 bytes.
      {entries(4, 13'000), {1, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto batches = form_batches(c.entries);
    std::vector<std::size_t> sizes;
    for (const auto& b : batches) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.sizes) << c.entries.size();
  }
  const auto batches = form_batches(entries(65));
  EXPECT_EQ(batches[2].back().texto, "59xxxxxxxxxx") << "the last five are the ones left out";
}

TEST(ErrorMarker, ReadsAnyOffsetAndIgnoresGarbage) {
  TempDir dir;
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {" 2026-03-05T14:07:09.042Z\n", "2026-03-05T14:07:09.042Z"},
      {"2026-03-05T11:07:09-03:00", "2026-03-05T14:07:09.000Z"},
      {"ontem", std::nullopt},
      {"2026-02-30T14:07:09Z", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / "erros-enviados.txt") << c.text;
    const auto read = read_last_sent_marker(dir.path());
    EXPECT_EQ(read ? std::optional<std::string>(format_record_time(*read)) : std::nullopt, c.expected) << c.text;
  }
}

TEST(ErrorReportLoop, FirstWaitsNinetySecondsThenTenMinutesAfterEveryRound) {
  TempDir dir;
  ErrorReportContext context;
  context.logs_folder = dir.path();
  int rounds = 0;
  context.find_db = [&rounds] {
    ++rounds;
    return std::shared_ptr<db::DbState>();
  };
  std::vector<long> waits;
  struct Stop {};
  try {
    run_error_report_loop(context, [&](seconds s) {
      waits.push_back(static_cast<long>(s.count()));
      if (waits.size() == 3) throw Stop{};
    });
  } catch (const Stop&) {
  }
  EXPECT_EQ(waits, (std::vector<long>{90, 600, 600}));
  EXPECT_EQ(rounds, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "erros-enviados.txt")) << "no store, no round";
}

class ErrorReportRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    install_platform_services({.secrets = &keyring});
    fs::create_directories(logs());
    client = std::make_shared<account::AccountClient>(
        server.base(), "Norvo no teste", std::make_unique<account::HttpServerTransport>(server.transport()),
        platform::CredentialVault("Norvo/conta", keyring), clock);
    clock.set(date::sys_days(date::year{2026} / 3 / 10) + hours(12));
    context.logs_folder = logs();
    context.find_db = [this] { return std::shared_ptr<db::DbState>(&tdb.state(), [](db::DbState*) {}); };
    context.account = client;
    context.clock = &clock;
    context.profile_folder = "/home/ana";
  }
  void TearDown() override { install_platform_services({}); }

  void sign_up(const std::string& name) {
    account::account_register(
        *client, tdb.state(),
        account::RegisterInputDto::from_json(json::parse(
            R"({"username":")" + name + R"(","email":")" + name +
            R"(@example.com","phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"})")),
        clock);
  }
  void log(const std::string& file, const std::string& lines) { std::ofstream(logs() / file, std::ios::app) << lines; }
  std::string at(minutes ago) const { return format_record_time(clock.now_utc() - ago); }
  std::string marker() const { return slurp(logs() / "erros-enviados.txt"); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path logs() const { return tdb.dir() / "logs"; }
  void make_staff(const std::string& username) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((server.data_dir() / "servidor.db").c_str(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    EXPECT_EQ(sqlite3_exec(conn, ("UPDATE accounts SET team = 1 WHERE username = '" + username + "'").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(conn);
  }
  json::Value staff_list(const std::string& state) {
    const auto session = server.call("POST", "/auth/login",
                                     R"({"login":"ana","password":"segredo123","deviceName":"equipe"})");
    const auto answer =
        server.call("GET", "/moderacao/erros?estado=" + state, {}, session.body["accessToken"].get<std::string>());
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body;
  }

  test::NorvoServer server;
  platform::FakeSecretStore keyring;
  TempDb tdb;
  FakeClock clock;
  std::shared_ptr<account::AccountClient> client;
  ErrorReportContext context;
};

TEST_F(ErrorReportRounds, NewErrorsReachTheServerScrubbedAndGrouped) {
  sign_up("ana");
  std::string lines = at(days(4)) + " [ERRO] velho demais para a primeira vez\n" + at(minutes(50)) +
                      " [AVISO] só um aviso\n" + at(minutes(40)) + " [ERRO] [Interface] botão quebrou\n";
  for (int i = 5; i >= 1; --i)
    lines += at(minutes(i)) + " [ERRO] Falha ao salvar /home/ana/x para ana@mesa.com nota 3f2504e0-4f89-41d3-9a0c-0305e82c3301 token=" +
             std::string("c2VncmVkbzEyMzQ1Njc4OTBhYmNkZWZnaGlqa2xtbm9w") + "\n";
  lines += at(minutes(0)) + " [ERRO] [Norvo Panic] panicked at x.cpp:1: boom\n";
  log("norvo.log.1", lines);

  run_error_report_round(context);
  EXPECT_EQ(marker(), at(minutes(0)));

  make_staff("ana");
  const json::Value list = staff_list("aberto");
  ASSERT_EQ(list.size(), 3u) << list;
  std::map<std::string, json::Value> by_kind;
  for (const auto& e : list) by_kind[e["tipo"].get<std::string>()] = e;
  EXPECT_EQ(by_kind["app"]["texto"],
            "Falha ao salvar %USERPROFILE%/x para <e-mail> nota <id> token=<código>");
  EXPECT_EQ(by_kind["app"]["vezes"], 5);
  EXPECT_EQ(by_kind["app"]["contas"], 1);
  EXPECT_EQ(by_kind["interface"]["texto"], "[Interface] botão quebrou");
  EXPECT_EQ(by_kind["queda"]["vezes"], 1);
  const std::string all = json::write(list);
  EXPECT_EQ(all.find("ana@mesa"), std::string::npos);
  EXPECT_EQ(all.find("velho demais"), std::string::npos);
  EXPECT_EQ(all.find("aviso"), std::string::npos);

  // The next round sends only what came after the marker, into the same groups.
  clock.advance(minutes(10));
  log("norvo.log", at(minutes(1)) + " [ERRO] [Interface] botão quebrou\n");
  run_error_report_round(context);
  EXPECT_EQ(server.requests("/v1/erros"), 2);
  for (const auto& e : staff_list("todos"))
    if (e["tipo"] == "interface") {
      EXPECT_EQ(e["vezes"], 2);
    }
  EXPECT_EQ(marker(), at(minutes(1)));
}

TEST_F(ErrorReportRounds, SixtyFiveErrorsGoInThreeBatchesAndTheRestIsCountedAsReported) {
  sign_up("ana");
  std::string lines;
  for (int i = 0; i < 65; ++i) lines += at(minutes(65 - i)) + " [ERRO] erro número " + std::to_string(i) + "\n";
  log("norvo.log", lines);
  run_error_report_round(context);
  EXPECT_EQ(server.requests("/v1/erros"), 3);
  EXPECT_EQ(marker(), at(minutes(1)));
  make_staff("ana");
  const std::string all = json::write(staff_list("todos"));
  EXPECT_NE(all.find("\"erro número 59\""), std::string::npos);
  EXPECT_EQ(all.find("\"erro número 60\""), std::string::npos);
}

TEST_F(ErrorReportRounds, FailedSendsKeepTheMarkerAndSwitchedOffMovesIt) {
  log("norvo.log", at(minutes(5)) + " [ERRO] algo\n");
  // Not signed in: the round ends quietly.
  run_error_report_round(context);
  EXPECT_FALSE(fs::exists(logs() / "erros-enviados.txt"));

  sign_up("ana");
  for (const auto& fault : {std::string("status"), std::string("garbage"), std::string("cut")}) {
    if (fault == "status") server.fault_status("/v1/erros", 500, json::parse(R"({"error":{"code":"X","message":"x"}})"));
    if (fault == "garbage") server.fault_status_text("/v1/erros", 502, "<html>");
    if (fault == "cut") server.fault_cut("/v1/erros");
    run_error_report_round(context);
    EXPECT_FALSE(fs::exists(logs() / "erros-enviados.txt")) << fault;
  }

  tdb.state().with_conn([&](sqlite3* c) { write_auto_report_setting(c, false, now_text(clock)); });
  clock.advance(minutes(10));
  run_error_report_round(context);
  EXPECT_EQ(marker(), format_record_time(clock.now_utc()));
  const auto sent = server.requests("/v1/erros");

  // Switched back on, what was logged meanwhile stays unreported.
  tdb.state().with_conn([&](sqlite3* c) {
    EXPECT_FALSE(read_auto_report_setting(c));
    write_auto_report_setting(c, true, now_text(clock));
    EXPECT_TRUE(read_auto_report_setting(c));
  });
  clock.advance(minutes(10));
  run_error_report_round(context);
  EXPECT_EQ(server.requests("/v1/erros"), sent);
}

// The thread itself, on an isolated data folder: it reads the log the
// program writes there, and the ordinary profile's log beside it is none of
// its business.
TEST_F(ErrorReportRounds, TheThreadReportsTheLogOfTheDataFolderTheProgramWritesIn) {
  sign_up("ana");
  platform::FakePaths paths;
  paths.app_dir.path = tdb.dir() / "perfil-comum";
  paths.data.path = tdb.dir() / "perfil-isolado";
  install_platform_services({.paths = &paths, .secrets = &keyring});
  const auto now = system_clock::now();
  for (const auto& [folder, text] : {std::pair{*paths.app_dir.path, "erro do perfil comum"},
                                     std::pair{*paths.data.path, "erro do perfil isolado"}}) {
    fs::create_directories(folder / "logs");
    std::ofstream(folder / "logs" / "norvo.log") << format_record_time(now - minutes(2)) << " [ERRO] " << text
                                                 << "\n";
  }

  auto first_round = std::make_shared<std::promise<void>>();
  start_error_report_thread(
      std::shared_ptr<db::DbState>(&tdb.state(), [](db::DbState*) {}), client,
      [first_round](seconds s) {
        if (s == seconds(90)) return;
        first_round->set_value();
        std::promise<void>().get_future().wait();  // no second round in this test
      });
  ASSERT_EQ(first_round->get_future().wait_for(seconds(60)), std::future_status::ready);

  EXPECT_TRUE(fs::exists(*paths.data.path / "logs" / "erros-enviados.txt"));
  EXPECT_FALSE(fs::exists(*paths.app_dir.path / "logs" / "erros-enviados.txt"));
  make_staff("ana");
  const std::string all = json::write(staff_list("todos"));
  EXPECT_NE(all.find("erro do perfil isolado"), std::string::npos) << all;
  EXPECT_EQ(all.find("erro do perfil comum"), std::string::npos) << all;
}

}  // namespace
}  // namespace norvo::testing
