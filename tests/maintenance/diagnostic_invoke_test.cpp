// The diagnostic and the problem report through the built norvo-invoke, as
// the page asks for them: prepared, shown, then saved where the user chose.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "notebooks/assets.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

class DiagnosticInvoke : public ::testing::Test {
 protected:
  ToolRun run(const std::string& lines) {
    const fs::path input = dir.path() / "entrada.txt";
    std::ofstream(input, std::ios::binary) << lines;
    const std::string command = std::string(NORVO_INVOKE_PATH) + " --data '" + data().string() + "' --stdin < '" +
                                input.string() + "' > '" + (dir.path() / "out").string() + "' 2> '" +
                                (dir.path() / "err").string() + "'";
    ToolRun r;
    r.status = WEXITSTATUS(std::system(command.c_str()));
    r.out = slurp(dir.path() / "out");
    r.err = slurp(dir.path() / "err");
    return r;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  }
  fs::path data() const { return dir.path() / "dados"; }
  fs::path saved() const { return data() / "salvos"; }

  norvo::testing::TempDir dir;
};

TEST_F(DiagnosticInvoke, PreparedTextIsSavedWithoutTheHomeFolder) {
  fs::create_directories(data() / "logs");
  std::ofstream(data() / "logs" / "norvo.log")
      << "2025-03-07T12:00:00.000Z [ERRO] falha ao ler " << (data() / "casa" / "mesa.txt").string() << "\n";
  const ToolRun r = run("save_diagnostic\nprepare_diagnostic\nsave_diagnostic\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(lines(r.err).at(0))["message"], "Gere o texto de novo antes de salvar.");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out << r.err;
  const json::Value preview = json::parse(out[0]);
  const std::string text = preview["text"].get<std::string>();
  const std::string name = preview["fileName"].get<std::string>();
  EXPECT_TRUE(name.starts_with("Norvo-diagnostico-") && name.ends_with(".txt")) << name;
  EXPECT_TRUE(text.starts_with("Diagnóstico do Norvo\nGerado em: ")) << text;
  EXPECT_NE(text.find("\nWebKitGTK: não identificada\n"), std::string::npos);
  // The run's HOME is inside its data folder.
  EXPECT_NE(text.find("\nPasta de dados: " + data().string() + " (perfil de teste isolado)\n"), std::string::npos)
      << "the data folder is not under the run's home";
  EXPECT_NE(text.find("\nIntegridade: ok\n"), std::string::npos);
  EXPECT_NE(text.find("[ERRO] falha ao ler %USERPROFILE%/mesa.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find((data() / "casa").string()), std::string::npos);
  const fs::path file = json::parse(out[1]).get<std::string>();
  EXPECT_EQ(file, saved() / name);
  EXPECT_EQ(slurp(file), text);
}

TEST_F(DiagnosticInvoke, ProblemReportWithTwoScreenshotsIsAZipAnyReaderOpens) {
  const json::Value feedback = {{"kind", "problema"}, {"message", "Travou ao abrir a mesa."}, {"includeDiagnostic", true}};
  const json::Value images = {{"images",
                               {{{"dataBase64", db::encode_base64(kPng)}, {"name", "a.png"}},
                                {{"dataBase64", db::encode_base64(kJpeg)}}}}};
  const json::Value bmp = {{"images", {{{"dataBase64", db::encode_base64("BMxxxx")}}}}};
  const json::Value broken = {{"images", {{{"dataBase64", "%%%"}}}}};
  json::Value eleven = {{"images", json::Value::array()}};
  for (int i = 0; i < 11; ++i) eleven["images"].push_back({{"dataBase64", db::encode_base64(kPng)}});
  const ToolRun r = run("prepare_feedback " + json::write(feedback) + "\nsave_feedback_with_images " +
                        json::write(images) + "\nsave_feedback_with_images " + json::write(bmp) +
                        "\nsave_feedback_with_images " + json::write(broken) + "\nsave_feedback_with_images " +
                        json::write(eleven) + "\n");
  const auto out = lines(r.out), err = lines(r.err);
  ASSERT_EQ(out.size(), 2u) << r.out << r.err;
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(json::parse(err[0])["message"], "Só dá para anexar imagens PNG, JPG, GIF ou WebP.");
  EXPECT_EQ(json::parse(err[1])["message"], "Uma das imagens chegou corrompida.");
  EXPECT_EQ(json::parse(err[2])["message"], "Dá para anexar até 10 imagens por relato.");

  const json::Value preview = json::parse(out[0]);
  const std::string text = preview["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("Relato de problema no Norvo\n")) << text;
  EXPECT_NE(text.find("\n== O que aconteceu ==\nTravou ao abrir a mesa.\n\n\nDiagnóstico do Norvo\n"),
            std::string::npos);
  std::string name = preview["fileName"].get<std::string>();
  name.replace(name.size() - 4, 4, ".zip");
  const fs::path file = json::parse(out[1]).get<std::string>();
  EXPECT_EQ(file, saved() / name);
  EXPECT_EQ(fs::directory_iterator(saved())->path(), file) << "a refused package wrote nothing";

  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  const std::pair<std::string, std::string> expected[] = {
      {"relato.txt", text}, {"imagens/print-1.png", kPng}, {"imagens/print-2.jpg", kJpeg}};
  ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
  for (zip_int64_t i = 0; i < 3; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &st), 0);
    EXPECT_EQ(st.name, expected[i].first);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    EXPECT_EQ(bytes, expected[i].second) << st.name;
  }
  zip_close(archive);
}

}  // namespace
}  // namespace norvo::test

namespace norvo::test {
namespace {

TEST_F(DiagnosticInvoke, TheErrorReportSwitchIsOnUntilSwitchedOff) {
  const ToolRun r = run("error_report_get\nerror_report_set {\"enabled\":false}\nerror_report_get\n"
                        "error_report_set {\"enabled\":true}\nerror_report_get\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"true", "null", "false", "null", "true"}));
}

}  // namespace
}  // namespace norvo::test
