// The diagnostic text as a whole, the profile folder's redaction, the log
// tail's cut and the feedback package's bytes.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "backup_fixture.h"
#include "core/build_settings.h"
#include "core/checksum.h"
#include "core/errors.h"
#include "maintenance/diagnostic_report.h"
#include "maintenance/error_report.h"
#include "maintenance/feedback_package.h"
#include "notebooks/assets.h"
#include "store/mod.h"

namespace norvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 07/03/2025 09:15:05 at UTC-3.
const system_clock::time_point kWhen = date::sys_days(date::year{2025} / 3 / 7) + hours(12) + minutes(15) + seconds(5);

class LocalZone {
 public:
  LocalZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "<-03>3", 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Diagnostic : public BackupTest {
 protected:
  DiagnosticSources sources() const {
    DiagnosticSources s;
    s.os_release = dir.path() / "os-release";
    s.profile_from_home = false;
    s.profile_folder = dir.path().string();
    s.web_engine_from_process = false;
    s.web_engine_version = "2.44.1";
    return s;
  }
  LocalZone zone;
};

TEST_F(Diagnostic, ReportGivesVersionsCountsAndLogsWithoutNotesOrTheProfileFolder) {
  close_log_file();
  write(dir.path() / "os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  write(data() / "backups" / "a.db", "x");
  write(data() / "backups" / "b.DB", "x");
  write(data() / "backups" / "c.db.tmp", "x");
  write(data() / "logs" / "norvo.log.1", "antiga\n");
  write(data() / "logs" / "norvo.log", "2025-03-07T12:00:00.000Z [ERRO] falha em " + dir.path().string() +
                                             "/x  (ana@mesa.com.br), https://agenda.example/cal/s3gr3d0.ics em (/home/outra/mesa) com Bearer "
                                             "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2lnbmF0dXJlMTIzNDU2Nzg5MA "
                                             "e senha=abc123");
  write(data() / "logs" / "norvo.log.2", std::string("\xff\xfe", 2));
  add_notes("n", 2);
  exec("UPDATE notes SET is_trashed = 1, trashed_at = 'x' WHERE id = 'n0'");
  exec("UPDATE notes SET title = 'segredo da mesa', snippet = 'segredo' WHERE id = 'n1'");
  exec("INSERT INTO holiday_catalog_years (year, catalog_version, content_sha256, fetched_at) VALUES "
       "(2026, 'v2', '" + std::string(64, 'a') + "', 'x'), (2025, 'v1', '" + std::string(64, 'b') + "', 'x')");

  std::string migrations;
  state->with_conn([&](sqlite3* c) {
    for (const auto& v : db::applied_migration_versions(c)) migrations += (migrations.empty() ? "" : ", ") + v;
  });
  const auto size = fs::file_size(db_path());
  const std::string version = build::kVersionText;
  struct utsname u {};
  uname(&u);

  const std::string text = build_diagnostic_report(*state, kWhen, sources());
  const std::string expected =
      "Diagnóstico do Norvo\n"
      "Gerado em: 07/03/2025 09:15:05 (-03:00)\n"
      "Este arquivo não contém o conteúdo das suas notas: só versões, contagens e registros de erro.\n"
      "Ele não foi enviado para lugar nenhum. Envie-o só para quem está ajudando você.\n"
      "\n"
      "== Aplicativo ==\n"
      "Versão do Norvo: " + version + (version.find("-teste") != std::string::npos ? " (versão de teste)" : "") + "\n"
      "Sistema: Debian GNU/Linux 12 (bookworm) (kernel " + std::string(u.release) + ") " + u.machine + "\n"
      "WebKitGTK: 2.44.1\n"
      "Pasta de dados: %USERPROFILE%/dados (perfil de teste isolado)\n"
      "Backups automáticos guardados: 1\n"
      "\n"
      "== Banco de dados ==\n"
      "Tamanho: " + std::to_string(size) + " bytes\n"
      "Integridade: ok\n"
      "Migrações aplicadas: " + migrations + "\n"
      "Espaços: 1 · Cadernos: 0 · Notas: 1 (mais 1 na lixeira) · Versões: 0 · Links: 0\n"
      "Calendário: Eventos: 0 (mais 0 na lixeira) · Exceções de série: 0 · Notas ligadas: 0\n"
      "Feriados baixados: 2025 (catálogo v1), 2026 (catálogo v2)\n"
      "\n"
      "== Registros (logs) ==\n"
      "--- norvo.log.1 ---\n"
      "antiga\n"
      "--- norvo.log ---\n"
      "2025-03-07T12:00:00.000Z [ERRO] falha em %USERPROFILE%/x  (<e-mail>), https://agenda.example em "
      "(%USERPROFILE%/mesa) com Bearer <código> e senha=<código>\n";
  EXPECT_EQ(text, expected);
}

// Secrets and personal numbers as error lines of the log once carried them:
// each line leaves the same scrubbed text in the error report and in the
// diagnostic, and what only looks like them stays.
TEST_F(Diagnostic, SecretsAndPersonalNumbersLeaveReportsAndTheDiagnosticAlike) {
  const struct {
    std::string line, scrubbed;
  } cases[] = {
      {"agenda https://ana:senhaDaAna@cal.example.com/privado/cal.ics recusada", "agenda https://cal.example.com recusada"},
      {"banco postgres://admin:s3nh4forte@db.example.com:5432 fora do ar", "banco postgres://db.example.com:5432 fora do ar"},
      {"login com senha = segredo123 recusado, senha =outra e chave : x", "login com senha = <código> recusado, senha =<código> e chave : <código>"},
      {"passwd=abc123 e pwd=gato", "passwd=<código> e pwd=<código>"},
      {"pedido com Cookie: session=abc123; lang=pt", "pedido com Cookie: <código>; <código>"},
      {R"(senha="aberta até o fim da linha)", R"(senha="<código> até o fim da linha)"},
      {R"(corpo {"password": "segredo 123 frase", "nome": "Ana"})", R"(corpo {"password": "<código>", "nome": "Ana"})"},
      {R"(senha="duas palavras" e {"token":"a b"})", R"(senha="<código>" e {"token":"<código>"})"},
      {"sessão eyJhbGciOiJub25lIn0.e30.c2lnbmE recusada", "sessão <código> recusada"},
      {"ligar para (11) 98765-4321, +55 11 3456-7890 ou 98765-4321 hoje", "ligar para <n>, <n> ou <n> hoje"},
      {"CPF 123.456.789-09 inválido (123.456.789-09)", "CPF <n> inválido (<n>)"},
      {"cartão 4111 1111 1111 1111 recusado", "cartão <n> recusado"},
      {"convite para ana%40example.com falhou", "convite para <e-mail> falhou"},
      {"em 2025-03-07, versão 1.2.3, temporada 2024-2025, 10.0.0.1 e 1234-5678",
       "em 2025-03-07, versão 1.2.3, temporada 2024-2025, 10.0.0.1 e 1234-5678"},
  };
  close_log_file();
  std::string log;
  for (const auto& c : cases) log += "2025-03-07T12:00:00.000Z [ERRO] " + c.line + "\n";
  write(data() / "logs" / "norvo.log", log);
  const TakenErrors report = take_error_lines(data() / "logs", kWhen - hours(24), std::nullopt);
  const std::string diagnostic = build_diagnostic_report(*state, kWhen, sources());
  ASSERT_EQ(report.entries.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(report.entries[k].texto, cases[k].scrubbed) << "report of " << cases[k].line;
    EXPECT_NE(diagnostic.find("[ERRO] " + cases[k].scrubbed + "\n"), std::string::npos)
        << "diagnostic of " << cases[k].line << "\n" << diagnostic.substr(diagnostic.find("== Registros"));
  }
}

TEST_F(Diagnostic, FallbacksWithoutLogsSystemNameEngineOrDatabase) {
  close_log_file();
  fs::remove_all(data() / "logs");
  DiagnosticSources s = sources();
  s.web_engine_version.reset();
  std::string text = build_diagnostic_report(*state, kWhen, s);
  EXPECT_NE(text.find("\nSistema: Linux (kernel "), std::string::npos);
  EXPECT_NE(text.find("\nWebKitGTK: não identificada\n"), std::string::npos);
  EXPECT_NE(text.find("\nFeriados baixados: nenhum (valem os nacionais calculados)\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("== Registros (logs) ==\n(nenhum registro encontrado)\n"));

  state->with_slot([](db::Connection& c) { c = db::Connection(); });
  text = build_diagnostic_report(*state, kWhen, s);
  const auto at = text.find("== Banco de dados ==\nNão foi possível ler o banco: ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("\n\n== Registros (logs) ==\n", at), std::string::npos);
  EXPECT_EQ(text.find("Integridade"), std::string::npos);
}

TEST(DiagnosticRedaction, EverySpellingOfTheProfileFolderIgnoringCase) {
  const struct {
    std::string text;
    std::optional<std::string> folder;
    std::string expected;
  } cases[] = {
      {"em c:\\users\\ana\\Documents", "C:\\Users\\Ana", "em %USERPROFILE%\\Documents"},
      {"{\"p\":\"C:\\\\Users\\\\Ana\\\\x\"}", "C:\\Users\\Ana\\", "{\"p\":\"%USERPROFILE%\\\\x\"}"},
      {"C:/Users/Ana/x e /HOME/ana/y", "C:\\Users\\Ana", "%USERPROFILE%/x e /HOME/ana/y"},
      {"/HOME/ana/y", "/home/ana/", "%USERPROFILE%/y"},
      {"C:\\Windows", "C:\\", "C:\\Windows"},
      {"/home/ana", std::nullopt, "/home/ana"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_user_folder(c.text, c.folder ? std::optional<std::string_view>(*c.folder) : std::nullopt),
              c.expected)
        << c.text;
  }
}

TEST(DiagnosticLogTail, KeepsTwoMebiCharactersFromALineStart) {
  TempDir dir;
  const std::string heading = "--- norvo.log ---\n";
  // "é" is two bytes and one character: the limit counts characters.
  const std::size_t limit = 2'097'152;
  std::string body = "primeira linha\n";
  while (heading.size() + body.size() + 2 < limit) body += "é";
  body += "\n";
  write(dir.path() / "norvo.log", body);
  std::string whole = read_log_tail(dir.path());
  std::size_t chars = 0;
  for (char c : whole) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  ASSERT_LE(chars, limit);
  EXPECT_EQ(whole, heading + body);

  while (chars < limit) {
    body.insert(body.size() - 1, "é");
    ++chars;
  }
  write(dir.path() / "norvo.log", body);
  EXPECT_EQ(read_log_tail(dir.path()), heading + body) << "exactly the limit stays whole";

  body.insert(body.size() - 1, "é");
  write(dir.path() / "norvo.log", body);
  EXPECT_EQ(read_log_tail(dir.path()), "(registros mais antigos omitidos)\nprimeira linha\n" +
                                           body.substr(std::string("primeira linha\n").size()));
}

TEST(FeedbackPackage, ZipBytesAreStoredEntriesWithOneDosTime) {
  LocalZone zone;
  const std::string zip = build_zip({{"a.txt", "abc"}, {"imagens/b", ""}}, kWhen);
  // 09:15:05 -> 9*2048 + 15*32 + 2; 2025-03-07 -> 45*512 + 3*32 + 7.
  const std::string t = "\xE2\x49", d = "\x67\x5A";
  const std::string expected =
      std::string("PK\x03\x04\x14\x00\x00\x08\x00\x00", 10) + t + d + std::string("\xC2\x41\x24\x35", 4) +
      std::string("\x03\x00\x00\x00\x03\x00\x00\x00\x05\x00\x00\x00", 12) + "a.txt" + "abc" +
      std::string("PK\x03\x04\x14\x00\x00\x08\x00\x00", 10) + t + d + std::string(12, '\0') +
      std::string("\x09\x00\x00\x00", 4) + "imagens/b" +
      std::string("PK\x01\x02\x14\x00\x14\x00\x00\x08\x00\x00", 12) + t + d + std::string("\xC2\x41\x24\x35", 4) +
      std::string("\x03\x00\x00\x00\x03\x00\x00\x00\x05\x00", 10) + std::string(16, '\0') + "a.txt" +
      std::string("PK\x01\x02\x14\x00\x14\x00\x00\x08\x00\x00", 12) + t + d + std::string(12, '\0') +
      std::string("\x09\x00", 2) + std::string(12, '\0') + std::string("\x26\x00\x00\x00", 4) + "imagens/b" +
      std::string("PK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00", 12) + std::string("\x6A\x00\x00\x00", 4) +
      std::string("\x4D\x00\x00\x00\x00\x00", 6);
  EXPECT_EQ(zip, expected);
  EXPECT_EQ(crc32("abc"), 0x352441C2u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(FeedbackPackage, ImagesAreNamedByTheirKindAndRefusedInOrder) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "p";
  const std::string jpg = "\xFF\xD8\xFF\xE0j";
  const std::string bmp = "BMxxxx";
  const auto b64 = [](const std::string& s) { return db::encode_base64(s); };
  const auto entries = feedback_entries("texto", {b64(png), b64("GIF89a!"), b64(jpg), b64("RIFF1234WEBPx")});
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "relato.txt");
  EXPECT_EQ(entries[1].name, "imagens/print-1.png");
  EXPECT_EQ(entries[2].name, "imagens/print-2.gif");
  EXPECT_EQ(entries[3].name, "imagens/print-3.jpg");
  EXPECT_EQ(entries[3].bytes, jpg);
  EXPECT_EQ(entries[4].name, "imagens/print-4.webp");

  const struct {
    std::vector<std::string> images;
    std::string message;
  } refused[] = {
      {{b64(png), b64(bmp)}, "Só dá para anexar imagens PNG, JPG, GIF ou WebP."},
      {{b64(png), "não é base64", b64(bmp)}, "Uma das imagens chegou corrompida."},
      {std::vector<std::string>(11, "não é base64"), "Dá para anexar até 10 imagens por relato."},
      {{b64(png + std::string(10'485'761 - png.size(), 'x'))}, "Cada imagem pode ter até 10 MB."},
  };
  for (const auto& c : refused) {
    try {
      feedback_entries("texto", c.images);
      ADD_FAILURE() << c.message;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
  EXPECT_EQ(feedback_entries("t", std::vector<std::string>(10, b64(png + std::string(10'485'760 - png.size(), 'x'))))
                .size(),
            11u);
}

TEST(FeedbackPackage, TextAndNames) {
  LocalZone zone;
  const std::string version = build::kVersionText;
  EXPECT_EQ(feedback_text("sugestao", "  uma ideia\ncom duas linhas \n", kWhen, std::nullopt),
            "Sugestão para o Norvo\nVersão do Norvo: " + version +
                "\nGerado em: 07/03/2025 09:15:05 (-03:00)\n\n== Sugestão ==\numa ideia\ncom duas linhas\n");
  EXPECT_TRUE(feedback_text("problema", "x", kWhen, "DIAG\n").ends_with("== O que aconteceu ==\nx\n\n\nDIAG\n"));
  EXPECT_EQ(feedback_file_name("problema", kWhen), "Norvo-relato-de-problema-2025-03-07_091505.txt");
  EXPECT_EQ(package_file_name("Norvo-sugestao-2025-03-07_091505.txt"), "Norvo-sugestao-2025-03-07_091505.zip");
  EXPECT_EQ(package_file_name("relato"), "relato.zip");

  const struct {
    std::string kind, message, error;
  } refused[] = {
      {"Problema", "x", "Tipo de relato desconhecido."},
      {"sugestao", " \n\t ", "Escreva o que aconteceu ou a sua ideia."},
      {"sugestao", " " + std::string(20'001, 'a'), "O texto está longo demais. Resuma em até 20 mil caracteres."},
  };
  for (const auto& c : refused) {
    try {
      check_feedback_input(c.kind, c.message);
      ADD_FAILURE() << c.error;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, c.error);
    }
  }
  EXPECT_NO_THROW(check_feedback_input("problema", std::string(19'999, 'a') + "é\n"));
}

}  // namespace
}  // namespace norvo::testing
