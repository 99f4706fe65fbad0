// export_my_data through the dispatcher: the readme, a folder per space
// with its notes, images, calendar and sessions, and the roads by which it
// fails leaving no folder behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/ids.h"
#include "maintenance/notes_export.h"
#include "notebooks/assets.h"
#include "export_fixture.h"

namespace norvo::test {
namespace {

using namespace std::chrono;

// Each test fills the store with spaces, notebooks, notes and images, then sends a payload that
// names them by id and carries the note texts, calendar and sessions. Folder and file names can
// therefore come only from the store, and file contents other than images only from the payload.
// The fake clock fixes the folder name to the second, so a second export in one test collides with
// the first. Results are read back from the disk, the answer, the log and the remembered last
// folder.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class MyDataExport : public ExportTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so anything that one builds from env already finds the fixed
    // time.
    env.clock = &clock;
    ExportTest::SetUp();
  }
  // An absent calendar is sent as an explicit null, while an absent sessions list leaves its key
  // out altogether. An empty string is neither of these: it is sent as text and must give an empty
  // file.
  static json::Value space_data(const std::string& id, const std::vector<std::pair<std::string, std::string>>& notes,
                                std::optional<std::string> ics, std::optional<std::string> csv) {
    json::Value list = json::Value::array();
    for (const auto& [note, content] : notes) list.push_back({{"noteId", note}, {"content", content}});
    json::Value s = {{"workspaceId", id}, {"notes", list}, {"calendarIcs", nullptr}};
    if (ics) s["calendarIcs"] = *ics;
    if (csv) s["sessionsCsv"] = *csv;
    return s;
  }
  // With choose false the export goes to the default folder and no dialog answer is needed; with
  // true the test must queue one in dialogs.answers first.
  static std::string args(const std::vector<json::Value>& spaces, bool choose = false, std::string readme = "Leia") {
    return json::write(json::Value{{"chooseLocation", choose}, {"readme", readme}, {"spaces", spaces}});
  }
  std::string folder_name() const { return "Meus dados do Norvo - " + export_stamp(clock.now_utc()); }

  FakeClock clock{date::sys_days(date::year(2025) / 3 / 5) + hours(17) + minutes(7) + seconds(9)};
};

TEST_F(MyDataExport, OneFolderWithTheReadmeAndEverySpace) {
  const std::string second = ok("db_create_workspace", R"({"payload":{"name":"Outra mesa"}})")["id"].get<std::string>();
  const std::string third = ok("db_create_workspace", R"({"payload":{"name":"Sessões: 2025"}})")["id"].get<std::string>();
  // Two spaces now share one name, so the second one exported must become "Mesa (2)". The third
  // keeps its colon, which cannot stay in a folder name and comes out as "Sessões- 2025".
  sql("UPDATE workspaces SET name = 'Mesa' WHERE id IN ('" + space + "', '" + second + "')");
  const std::string nb = notebook("Campanha");
  const std::string image =
      ok("db_add_asset", json::write(json::Value{{"workspaceId", space},
                                                 {"payload", {{"dataBase64", db::encode_base64(kPng)}}}}))["file"]
          .get<std::string>();
  // The same title three times without a clash: one note lies in a notebook, one at the top of its
  // space and one in another space, so each is plain "Ata.md" in its own folder.
  const std::string a = note("Ata", nb, "2025-01-01T00:00:01.000Z");
  const std::string b = note("Ata", "", "2025-01-01T00:00:02.000Z");
  const std::string c = note("Ata", "", "2025-01-01T00:00:03.000Z", "2025-01-01T00:00:03.000Z", second);
  // Mixed line endings and no byte order mark, to show that the text is written byte for byte.
  const std::string readme = "Seus dados\r\nsem BOM\n";

  const Answer answer = call(
      "export_my_data",
      args({space_data(space, {{a, "![i](imagens/" + image + ")"}, {b, "![i](imagens/" + image + ")"}},
                       "BEGIN:VCALENDAR\r\n", ""),
            space_data(second, {{c, "outra"}}, std::nullopt, std::nullopt), space_data(third, {}, "", "x;y\r\n")},
           false, readme));
  ASSERT_TRUE(answer.ok) << answer.json;
  const fs::path folder = exports() / folder_name();
  // Both sides pass through json::write, so spacing does not matter but an extra field would fail.
  // Two notes use the same image and it counts once; the notes are 2 + 1 + 0 = 3.
  EXPECT_EQ(json::write(json::parse(answer.json)),
            json::write(json::Value{{"path", folder.string()},
                                    {"folderName", folder_name()},
                                    {"spaceCount", 3},
                                    {"noteCount", 3},
                                    {"imageCount", 1}}));
  // Directories appear with the value "/", so empty notebooks are checked too. The link of the
  // note inside Campanha gains "../" because imagens lies beside the notebook folders, one level
  // up. The second space sent neither calendar nor sessions and has no file for them.
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{
                              {"LEIA-ME.txt", readme},
                              {"Mesa", "/"},
                              {"Mesa/Ata.md", "![i](imagens/" + image + ")"},
                              {"Mesa/Campanha", "/"},
                              {"Mesa/Campanha/Ata.md", "![i](../imagens/" + image + ")"},
                              {"Mesa/imagens", "/"},
                              {"Mesa/imagens/" + image, kPng},
                              {"Mesa/calendario.ics", "BEGIN:VCALENDAR\r\n"},
                              {"Mesa/sessoes.csv", ""},
                              {"Mesa (2)", "/"},
                              {"Mesa (2)/Ata.md", "outra"},
                              {"Mesa (2)/Meu caderno", "/"},
                              {"Sessões- 2025", "/"},
                              {"Sessões- 2025/Meu caderno", "/"},
                              {"Sessões- 2025/calendario.ics", ""},
                              {"Sessões- 2025/sessoes.csv", "x;y\r\n"},
                          }));
  // The final folder is the sole entry, so the hidden temporary one is gone.
  EXPECT_EQ(names_in(exports()), std::vector<std::string>{folder_name()});
  EXPECT_NE(log_text().find("[Norvo Meus dados] 3 espaços, 3 notas e 1 imagens gravados em \"" + folder_name() + "\"."),
            std::string::npos);
  EXPECT_EQ(last->folder, folder);

  // No spaces at all is still a valid export and holds the readme alone. The clock has not moved,
  // so the name is taken and gets " (2)".
  const json::Value empty = ok("export_my_data", args({}));
  EXPECT_EQ(empty["folderName"], folder_name() + " (2)");
  EXPECT_EQ(empty["spaceCount"], 0);
  EXPECT_EQ(empty["noteCount"], 0);
  EXPECT_EQ(empty["imageCount"], 0);
  EXPECT_EQ(tree(exports() / (folder_name() + " (2)")), (std::map<std::string, std::string>{{"LEIA-ME.txt", "Leia"}}));
}

TEST_F(MyDataExport, FailuresLeaveNeitherFolder) {
  const std::string a = note("A", "", "2025-01-01T00:00:01.000Z");
  const fs::path full = dir / "cheia";
  mount_tmpfs(full, "size=64k");
  // A skip inside a helper returns from the helper alone, so the test has to leave by itself when
  // the mount was not possible.
  if (IsSkipped()) return;
  struct Case {
    std::string name, args, code, message;
    std::optional<platform::ChosenLocation> where;
  };
  // The first case sends no notes although the space has one. The second sends 256 KiB to a 64 KiB
  // file system. The third pairs a readable space with an unknown id, and that one id refuses the
  // whole export.
  const std::vector<Case> cases = {
      {"notes changed", args({space_data(space, {}, std::nullopt, std::nullopt)}), "VALIDATION_ERROR",
       "As notas mudaram durante a cópia. Tente de novo.", std::nullopt},
      {"disk full", args({space_data(space, {{a, std::string(256 * 1024, 'n')}}, std::nullopt, std::nullopt)}, true),
       "STORAGE_ERROR",
       "Não foi possível gravar os seus dados. Verifique se a pasta permite gravação e se há espaço livre.",
       platform::ChosenLocation{full, ""}},
      {"space not readable",
       args({space_data(space, {{a, "a"}}, std::nullopt, std::nullopt),
             space_data(new_uuid_v4().to_string(), {}, std::nullopt, std::nullopt)}),
       "WORKSPACE_ACCESS_DENIED", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.where) dialogs.answers = {c.where};
    const json::Value e = refused("export_my_data", c.args);
    EXPECT_EQ(e["code"], c.code);
    // An empty message in the table means that the text is not checked, only the code.
    if (!c.message.empty()) {
      EXPECT_EQ(e["message"], c.message);
    }
    // The destination must be empty, hidden entries included, so the temporary folder was removed
    // as well.
    EXPECT_TRUE(names_in(c.where ? full : exports()).empty());
  }
  EXPECT_NE(log_text().find("[Norvo Meus dados] Falha ao gravar: gravar \"A.md\": No space left on device"),
            std::string::npos);
  EXPECT_FALSE(last->folder);

  // Closing the dialog after the spaces were read writes nothing.
  dialogs.answers = {std::nullopt};
  EXPECT_EQ(call("export_my_data", args({space_data(space, {{a, "a"}}, std::nullopt, std::nullopt)}, true)).json,
            "null");
  // The first request came from the disk full case and the second from the closed dialog; the
  // other cases never ask for a folder.
  ASSERT_EQ(dialogs.folder_requests.size(), 2u);
  EXPECT_EQ(dialogs.folder_requests[1].title, "Escolher a pasta para os seus dados");
  EXPECT_FALSE(last->folder);
}

}  // namespace
}  // namespace norvo::test
