/*
 * Drives the `export_text_file` command from its JSON arguments to the file on disk, with a
 * recording double in place of the save dialog. The fixture registers the real commands in a
 * `Dispatcher`, and `call` sends one request and pumps the interface queue until the answer
 * arrives. A test queues the dialog's reply with `choose` beforehand, then looks at the answer,
 * the recorded dialog request, the written bytes and the log. The log lives in the same temporary
 * folder as the exported files.
 */
#include "app/text_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/shell_services.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TextExport : public ::testing::Test {
 protected:
  // Dialogs and log are installed before the dispatcher exists, so a command finds both in place
  // from the first call. The random UUID in the folder name keeps tests that run side by side
  // apart.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norvo-text-export-" + new_uuid_v4().to_string());
    fs::create_directories(dir);
    ASSERT_FALSE(install_log_file(dir / "norvo.log"));
    install_platform_services({.dialogs = &dialogs});
    CommandRegistry registry;
    register_app_commands(registry, CommandEnv{});
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), std::make_shared<ManagedStates>(), pool, queue.poster());
  }
  // Undoes the setup in reverse: the dispatcher goes first, then the global pointer to this
  // fixture's `dialogs`, which is about to be destroyed. The log is closed before its folder is
  // removed.
  void TearDown() override {
    dispatcher.reset();
    install_platform_services({});
    close_log_file();
    fs::remove_all(dir);
  }

  // Sends the command and returns its answer synchronously. The callback fills `got` while this
  // thread runs the queue, so nothing arrives unless the loop below keeps turning.
  Answer call(std::string suggested, std::string extension, std::string content) {
    json::Value args = {{"suggestedName", suggested}, {"extension", extension}, {"content", content}};
    std::optional<Answer> got;
    dispatcher->dispatch("export_text_file", json::write(args), [&](Answer a) { got = std::move(a); }, "main");
    // The wait is bounded: 3000 turns of up to 10 ms are about 30 seconds, after which the test
    // fails instead of hanging.
    for (int spins = 0; spins < 3000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << "never answered";
    return got.value_or(Answer{});
  }
  // For calls that must fail: checks that the answer is not ok and returns the error object, so
  // the caller can compare `code` and `message`.
  json::Value refused(std::string suggested, std::string extension, std::string content) {
    Answer a = call(std::move(suggested), std::move(extension), std::move(content));
    EXPECT_FALSE(a.ok) << a.json;
    return json::parse(a.json);
  }
  // Queues one answer for a dialog still to come, so it has to run before `call`.
  void choose(const fs::path& p) { dialogs.answers.push_back(platform::ChosenLocation{p, ""}); }
  std::string log_text() const { return read_bytes(dir / "norvo.log"); }

  fs::path dir;
  platform::RecordingFileDialogs dialogs;
  WorkerPool pool{1};
  InterfaceQueue queue;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(TextExport, ExtensionsAreReadLeniently) {
  struct Case {
    std::string given, read;
  };
  // Surrounding whitespace, leading dots and letter case are ignored, even several dots: "..Csv"
  // is read as "csv".
  for (const Case& c : {Case{".TXT", "txt"}, Case{" .md ", "md"}, Case{"..Csv", "csv"}, Case{"\tmd\n", "md"}}) {
    EXPECT_EQ(text_export_extension(c.given), c.read) << c.given;
  }
  // Leniency stops at the edges: a trailing dot ("md.") or an inner space ("t xt") is refused, and
  // so is input with nothing left after trimming (".").
  for (const std::string bad : {"markdown", "html", "", ".", "t xt", "md.", "m d"}) {
    try {
      text_export_extension(bad);
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, "Formato de exportação não suportado. Use .md, .txt ou .csv.") << bad;
    }
  }
}

TEST_F(TextExport, RefusalsComeBeforeAnyDialog) {
  json::Value e = refused("Nota", "html", "x");
  EXPECT_EQ(e, (json::Value{{"code", "VALIDATION_ERROR"}, {"message", "Formato de exportação não suportado. Use .md, .txt ou .csv."}}));
  // One byte over the limit, the smallest content that must be refused.
  e = refused("Nota", "csv", std::string(kMaxTextExportBytes + 1, 'a'));
  EXPECT_EQ(e, (json::Value{{"code", "VALIDATION_ERROR"}, {"message", "Conteúdo grande demais para exportar."}}));
  // Neither refusal reached the dialog, so the user is not asked for a place that could not be
  // used.
  EXPECT_TRUE(dialogs.requests.empty());

  // Exactly the limit passes.
  choose(dir / "grande");
  // The chosen name has no extension, so the file is looked for as `grande.csv`, with the
  // requested one added.
  Answer a = call("Nota", "csv", std::string(kMaxTextExportBytes, 'a'));
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(fs::file_size(dir / "grande.csv"), kMaxTextExportBytes);
}

TEST_F(TextExport, ProposesASafeNameAndWritesTheBytesAsGiven) {
  struct Case {
    std::string suggested, extension, proposed, filter;
  };
  // The first two names have nothing usable left, so "Nota" stands in. In the third, the colon and
  // the slash each become a hyphen, while accents and spaces stay.
  const Case cases[] = {
      {"", "md", "Nota.md", "Markdown"},
      {" .. . ", ".MD", "Nota.md", "Markdown"},
      {"Sessão 3: resumo/ata", "txt", "Sessão 3- resumo-ata.txt", "Texto"},
      {"Sessões Mesa 02-2028", "csv", "Sessões Mesa 02-2028.csv", "Planilha (CSV)"},
  };
  for (const Case& c : cases) {
    // No answer was queued with `choose`, which the double treats as a cancelled dialog: the
    // command succeeds with a JSON null.
    EXPECT_TRUE(json::parse(call(c.suggested, c.extension, "x").json).is_null());  // cancelled: nothing written
    const auto& request = dialogs.requests.back();
    EXPECT_EQ(request.title, "Exportar nota");
    EXPECT_EQ(request.file_name, c.proposed);
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, c.filter);
    EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{text_export_extension(c.extension)});
    EXPECT_FALSE(request.start_folder);
  }

  // The literal is split because a hex escape takes every hex digit that follows: `\xBFDa` would
  // swallow the "Da" of "Data". The byte order mark, the CRLF and the bare LF must all come out
  // untouched.
  const std::string content = "\xEF\xBB\xBF" "Data;Mesa\r\n07/11/2026;Ravenloft\n";
  choose(dir / "relatorio");
  Answer a = call("x", "csv", content);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json), (dir / "relatorio.csv").string());
  EXPECT_EQ(read_bytes(dir / "relatorio.csv"), content);

  // A name that has an extension keeps it; an existing file is replaced; empty content is an empty file.
  choose(dir / "relatorio.txt");
  // Writes some content first, so that the empty export after it proves the old bytes are gone.
  ASSERT_TRUE(call("x", "csv", "antes").ok);
  choose(dir / "relatorio.txt");
  ASSERT_TRUE(call("x", "csv", "").ok);
  EXPECT_EQ(read_bytes(dir / "relatorio.txt"), "");
  EXPECT_FALSE(fs::exists(dir / "relatorio.txt.csv"));
}

TEST_F(TextExport, FailuresAreLoggedAndAnsweredWithTheirTexts) {
  dialogs.fail_with = "sem portal";
  EXPECT_EQ(refused("Nota", "md", "x"),
            (json::Value{{"code", "STORAGE_ERROR"}, {"message", "Não foi possível abrir o diálogo de salvar."}}));
  EXPECT_NE(log_text().find("[ERRO] [Norvo Export] Falha no diálogo de salvar: sem portal"), std::string::npos);
  // Without this the next call would fail at the dialog again and never reach the check of the
  // chosen location.
  dialogs.fail_with.clear();

  // A location with no local path, only an address as text: it is refused as a validation error,
  // and the address goes to the log.
  dialogs.answers.push_back(platform::ChosenLocation{std::nullopt, "sftp://servidor/nota.md"});
  EXPECT_EQ(refused("Nota", "md", "x"),
            (json::Value{{"code", "VALIDATION_ERROR"}, {"message", "O local escolhido não é uma pasta do computador."}}));
  EXPECT_NE(log_text().find("[ERRO] [Norvo Export] Caminho escolhido inválido: sftp://servidor/nota.md"), std::string::npos);

  // A folder stands where the file would go: it is left as it was, with no temporary beside it.
  fs::create_directories(dir / "ocupado.md" / "dentro");
  choose(dir / "ocupado.md");
  json::Value e = refused("Nota", "md", "x");
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"],
            "Não foi possível gravar o arquivo. Verifique se a pasta permite gravação e se o arquivo não está aberto em outro "
            "programa.");
  EXPECT_TRUE(fs::is_directory(dir / "ocupado.md" / "dentro"));
  EXPECT_NE(log_text().find("[ERRO] [Norvo Export] Falha ao gravar o arquivo exportado: "), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // the log and the folder
}

}  // namespace
}  // namespace norvo
