// The text export through the command tool, whose save dialog puts what is
// saved into "<data>/salvos" under the proposed name and logs each request:
// the format and size refusals come before any dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/tool_folder.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 20 * 1024 * 1024;

class ExportInvoke : public ToolFolder {
 protected:
  // Arguments too long for a command line go through a file.
  std::string args_file(const std::string& extension, std::size_t size) {
    const fs::path path = dir.path() / ("args-" + extension + std::to_string(size) + ".json");
    std::ofstream out(path, std::ios::binary);
    out << R"({"suggestedName":"Sessões: fevereiro","extension":")" << extension << R"(","content":")" << std::string(size, 'a')
        << "\"}";
    return "@" + path.string();
  }
  std::string log() const { return slurp(dir.path() / "logs" / "norvo.log"); }
};

TEST_F(ExportInvoke, FormatAndSizeAreCheckedBeforeTheDialog) {
  EXPECT_EQ(refusal("export_text_file", R"({"suggestedName":"Nota","extension":"html","content":"<p>"})"),
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Formato de exportação não suportado. Use .md, .txt ou .csv.\"}\n");
  EXPECT_EQ(refusal("export_text_file", args_file("csv", kLimit + 1)),
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Conteúdo grande demais para exportar.\"}\n");
  EXPECT_EQ(log().find("Salvar como"), std::string::npos) << log();

  // ".TXT" is read as txt, and exactly the limit is written whole.
  const json::Value saved = call("export_text_file", args_file(".TXT", kLimit));
  const fs::path written = dir.path() / "salvos" / "Sessões- fevereiro.txt";
  EXPECT_EQ(saved, written.string());
  EXPECT_EQ(fs::file_size(written), kLimit);
  EXPECT_NE(log().find("[norvo-invoke] Salvar como: Sessões- fevereiro.txt"), std::string::npos) << log();
}

TEST_F(ExportInvoke, AnArgumentsFileThatCannotBeReadIsAUsageError) {
  const ToolRun r = invoke({"--data", dir.path().string(), "export_text_file", "@/nao/existe.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("uso: norvo-invoke"), std::string::npos);
}

}  // namespace
}  // namespace norvo::test
