// The text export through the command tool: its refusals come before any
// dialog, so they answer the same where there is no desktop at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/tool_run.h"

namespace {

using norvo::test::invoke;
using norvo::test::ToolRun;

constexpr std::size_t kLimit = 20 * 1024 * 1024;

std::string args_file(const std::string& extension, std::size_t size) {
  auto path = std::filesystem::temp_directory_path() / ("norvo-export-args-" + std::to_string(getpid()) + ".json");
  std::ofstream out(path, std::ios::binary);
  out << R"({"suggestedName":"Sessões","extension":")" << extension << R"(","content":")" << std::string(size, 'a') << "\"}";
  return path.string();
}

TEST(ExportInvokeTest, FormatAndSizeAreCheckedBeforeTheDialog) {
  ToolRun html = invoke({"export_text_file", R"({"suggestedName":"Nota","extension":"html","content":"<p>"})"});
  EXPECT_EQ(html.status, 1);
  EXPECT_EQ(html.err,
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Formato de exportação não suportado. Use .md, .txt ou .csv.\"}\n");

  const std::string big = args_file("csv", kLimit + 1);
  ToolRun over = invoke({"export_text_file", "@" + big});
  std::filesystem::remove(big);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Conteúdo grande demais para exportar.\"}\n");

  // ".TXT" and exactly the limit pass the checks and reach the dialog, which this run does not have.
  const std::string full = args_file(".TXT", kLimit);
  ToolRun txt = invoke({"export_text_file", "@" + full});
  std::filesystem::remove(full);
  EXPECT_EQ(txt.status, 1);
  EXPECT_EQ(txt.err, "{\"code\":\"STORAGE_ERROR\",\"message\":\"Não foi possível abrir o diálogo de salvar.\"}\n");
}

TEST(ExportInvokeTest, AnArgumentsFileThatCannotBeReadIsAUsageError) {
  ToolRun r = invoke({"export_text_file", "@/nao/existe.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("uso: norvo-invoke"), std::string::npos);
}

}  // namespace
