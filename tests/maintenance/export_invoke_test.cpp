// The notes export and the export of all the user's data through the built
// norvo-invoke, one run per step on one data folder, as a user's session
// would go: the plan's link targets, the folder written with every file's
// bytes and time, and the folder opened afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/json.h"
#include "export_fixture.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"
#include "notebooks/assets.h"
#include "store/mod.h"

namespace norvo::test {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class NotesExportInvoke : public ::testing::Test {
 protected:
  // Arguments go through a file: some are larger than a command line.
  ToolRun run(const std::vector<std::pair<std::string, json::Value>>& calls) {
    std::vector<std::string> argv = {"--data", data().string()};
    for (const auto& [name, args] : calls) {
      const fs::path file = dir.path() / ("args-" + std::to_string(files_++) + ".json");
      std::ofstream(file, std::ios::binary) << json::write(args);
      argv.push_back(name);
      argv.push_back("@" + file.string());
    }
    return invoke(argv);
  }
  json::Value ok(const std::string& name, const json::Value& args) {
    const ToolRun r = run({{name, args}});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json::Value();
  }
  std::string id(const std::string& name, const json::Value& args, const char* key = "id") {
    return ok(name, args)[key].get<std::string>();
  }
  std::string notebook(const std::string& space, const std::string& name) {
    return id("db_create_notebook", {{"workspaceId", space}, {"payload", {{"name", name}}}});
  }
  std::string note(const std::string& space, const std::string& title, const std::string& nb) {
    json::Value payload = {{"notebookId", nb}};
    if (!title.empty()) payload["title"] = title;
    return id("db_create_note", {{"workspaceId", space}, {"payload", payload}});
  }
  // What the page cannot do: shape rows directly in the data folder's database.
  void sql(const std::string& text) {
    db::Connection conn = db::open_database(data() / "norvo.db");
    db::exec(conn.get(), text);
  }
  std::string log() const { return slurp(data() / "logs" / "norvo.log"); }
  fs::path data() const { return dir.path() / "dados"; }

  norvo::testing::TempDir dir;
  int files_ = 0;
};

std::chrono::system_clock::time_point modified(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

TEST_F(NotesExportInvoke, PlanExportAndOpenASpacesNotes) {
  const std::string space = id("db_bootstrap_local", json::Value::object(), "workspaceId");
  const std::string mesa_a = notebook(space, "Mesa A"), mesa_b = notebook(space, "Mesa B");
  const std::string aventuras = notebook(space, "Aventuras"), minusculas = notebook(space, "aventuras");
  notebook(space, "Vazio");
  const std::string image =
      id("db_add_asset", {{"workspaceId", space}, {"payload", {{"dataBase64", db::encode_base64(kPng)}}}}, "file");
  const std::vector<std::pair<std::string, std::string>> made = {
      {"Ata", mesa_a}, {"Ata", mesa_b}, {"Ata", mesa_a}, {"Sessão", aventuras}, {"Sessão", aventuras},
      {"", minusculas}};
  std::vector<std::string> ids;
  for (const auto& [title, nb] : made) ids.push_back(note(space, title, nb));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string s = std::to_string(i + 1);
    sql("UPDATE notes SET created_at = '2025-01-01T00:00:0" + s + ".000Z', updated_at = '2025-03-05T14:07:0" + s +
        ".000Z' WHERE id = '" + ids[i] + "'");
  }
  sql("UPDATE notes SET notebook_id = NULL WHERE id = '" + ids[2] + "'");

  const json::Value plan = ok("plan_notes_export", {{"workspaceId", space}});
  const std::vector<std::string> targets = {"Ata", "Mesa A/Ata", "Mesa B/Ata", "Sessão", "Sessão (2)", "Sem Título"};
  ASSERT_EQ(plan.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(plan[i]["linkTarget"], targets[i]) << i;
  EXPECT_EQ(plan[0]["noteId"], ids[2]);


  const std::string with_image = "# Ata\n\n![](imagens/" + image + ")\n";
  json::Value notes = json::Value::array();
  for (const auto& n : ids) notes.push_back({{"noteId", n}, {"content", with_image}});
  const ToolRun r = run({{"export_all_notes", {{"workspaceId", space}, {"chooseLocation", false}, {"notes", notes}}},
                         {"open_last_notes_export", json::Value::object()}});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value dto = json::parse(r.out.substr(0, r.out.find('\n')));
  const std::string name = dto["folderName"].get<std::string>();
  EXPECT_TRUE(name.starts_with("Norvo - Meu Espaço - ")) << name;
  const fs::path folder = data() / "exportacoes" / name;
  EXPECT_EQ(dto["path"], folder.string());
  EXPECT_EQ(dto["noteCount"], 6);
  EXPECT_EQ(dto["notebookCount"], 5);
  EXPECT_EQ(json::write(dto["renamed"]),
            json::write(json::Value::array({{{"file", "Aventuras/Sessão (2).md"}, {"title", "Sessão"}}})));
  const std::string rewritten = "# Ata\n\n![](../imagens/" + image + ")\n";
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{
                              {"Ata.md", with_image},
                              {"Mesa A", "/"},
                              {"Mesa A/Ata.md", rewritten},
                              {"Mesa B", "/"},
                              {"Mesa B/Ata.md", rewritten},
                              {"Aventuras", "/"},
                              {"Aventuras/Sessão.md", rewritten},
                              {"Aventuras/Sessão (2).md", rewritten},
                              {"aventuras (2)", "/"},
                              {"aventuras (2)/Sem Título.md", rewritten},
                              {"Vazio", "/"},
                              {"imagens", "/"},
                              {"imagens/" + image, kPng},
                          }));
  const auto at = [](int s) {
    return date::sys_days(date::year(2025) / 3 / 5) + std::chrono::hours(14) + std::chrono::minutes(7) +
           std::chrono::seconds(s);
  };
  EXPECT_EQ(modified(folder / "Ata.md"), at(3));
  EXPECT_EQ(modified(folder / "Aventuras" / "Sessão (2).md"), at(5));
  EXPECT_NE(log().find("[norvo-invoke] Abrir pasta: " + folder.string()), std::string::npos);

  // A list that lacks a note, and a note too large, write nothing.
  notes.erase(notes.size() - 1);
  ToolRun missing = run({{"export_all_notes", {{"workspaceId", space}, {"chooseLocation", false}, {"notes", notes}}}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("As notas mudaram durante a exportação. Tente exportar de novo."), std::string::npos);
  notes.push_back({{"noteId", ids.back()}, {"content", std::string(20 * 1024 * 1024 + 1, 'x')}});
  ToolRun large = run({{"export_all_notes", {{"workspaceId", space}, {"chooseLocation", false}, {"notes", notes}}}});
  EXPECT_EQ(large.status, 1);
  EXPECT_NE(large.err.find("As notas são grandes demais para exportar de uma vez."), std::string::npos);
  EXPECT_EQ(names_in(data() / "exportacoes"), std::vector<std::string>{name});
}

TEST_F(NotesExportInvoke, MyDataOfTwoSpacesOfOneNameInTheChosenFolder) {
  const std::string first = id("db_bootstrap_local", json::Value::object(), "workspaceId");
  const std::string second = id("db_create_workspace", {{"payload", {{"name", "Outra"}}}});
  sql("UPDATE workspaces SET name = 'Mesa: sábado' WHERE id IN ('" + first + "', '" + second + "')");
  const std::string a = note(first, "Ata", notebook(first, "Campanha"));
  const std::string b = note(second, "Ata", notebook(second, "Campanha"));
  const json::Value spaces = json::Value::array(
      {{{"workspaceId", first}, {"notes", {{{"noteId", a}, {"content", "um"}}}}, {"calendarIcs", ""}, {"sessionsCsv", "a;b\r\n"}},
       {{"workspaceId", second}, {"notes", {{{"noteId", b}, {"content", "dois"}}}}, {"calendarIcs", nullptr}, {"sessionsCsv", nullptr}}});
  const json::Value dto = ok("export_my_data", {{"chooseLocation", true}, {"readme", "LEIA\r\n"}, {"spaces", spaces}});
  const fs::path folder = data() / "salvos" / dto["folderName"].get<std::string>();
  EXPECT_EQ(dto["path"], folder.string());
  EXPECT_EQ(dto["spaceCount"], 2);
  EXPECT_EQ(dto["noteCount"], 2);
  EXPECT_EQ(dto["imageCount"], 0);
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{
                              {"LEIA-ME.txt", "LEIA\r\n"},
                              {"Mesa- sábado", "/"},
                              {"Mesa- sábado/Campanha", "/"},
                              {"Mesa- sábado/Campanha/Ata.md", "um"},
                              {"Mesa- sábado/calendario.ics", ""},
                              {"Mesa- sábado/sessoes.csv", "a;b\r\n"},
                              {"Mesa- sábado (2)", "/"},
                              {"Mesa- sábado (2)/Campanha", "/"},
                              {"Mesa- sábado (2)/Campanha/Ata.md", "dois"},
                              {"Mesa- sábado (2)/Meu caderno", "/"},
                          }));
  EXPECT_NE(log().find("[norvo-invoke] Escolher pasta: Escolher a pasta para os seus dados"), std::string::npos);
}

}  // namespace
}  // namespace norvo::test
