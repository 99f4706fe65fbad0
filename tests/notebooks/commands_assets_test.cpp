/*
 * Runs the image commands through the dispatcher with JSON arguments, as a caller would, and
 * checks the exact answers. The fixture creates a space and stores one GIF, and the tests add it
 * again, read it back or save it to disk. A recording dialog takes the place of the desktop's: a
 * test sets its reply first, then looks at what the command asked for and at the files on disk.
 */
#include <fstream>
#include <sstream>

#include "fixtures/dispatch_fixture.h"
#include "notebooks/assets.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/shell_services.h"

namespace norvo::test {
namespace {

// 13 bytes, the byteSize expected when the image is added again.
const std::string kGif = "GIF89a-pixels";

class AssetCommands : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    // The dialogs go in before any command runs. The space comes before the file because add_args
    // puts the space id into its JSON.
    install_platform_services({.dialogs = &dialogs});
    space = ok("db_bootstrap_local", "{}")["workspaceId"].get<std::string>();
    file = ok("db_add_asset", add_args(kGif))["file"].get<std::string>();
  }
  void TearDown() override {
    // The services hold a pointer to the dialogs member, so it is withdrawn before the fixture is
    // destroyed.
    install_platform_services({});
    DispatchTest::TearDown();
  }

  std::string add_args(std::string_view bytes) {
    return R"({"workspaceId":")" + space + R"(","payload":{"dataBase64":")" +
           db::encode_base64(bytes) + R"(","noteId":null,"width":12}})";
  }
  // Goes through the JSON writer because the suggested name is free text and may need escaping.
  std::string save_args(std::string_view name) {
    return json::write(json::Value{{"workspaceId", space}, {"file", file}, {"suggestedName", name}});
  }

  platform::RecordingFileDialogs dialogs;
  std::string space, file;
};

TEST_F(AssetCommands, AddTwiceThenReadBack) {
  // SetUp already stored these bytes, so the answer must name the same file.
  Answer again = call("db_add_asset", add_args(kGif));
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.json, R"({"file":")" + file + R"(","mime":"image/gif","byteSize":13})");
  Answer got = call("db_get_asset", R"({"workspaceId":")" + space + R"(","file":")" + file + R"("})");
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(got.json, R"({"mime":"image/gif","dataBase64":")" + db::encode_base64(kGif) + R"("})");
}

TEST_F(AssetCommands, SaveAsWritesWhereTheUserChose) {
  const auto target = dir / "salva.gif";
  dialogs.answers.push_back(platform::ChosenLocation{target, "file://" + target.string()});
  Answer saved = call("save_asset_as", save_args(" a/b:c "));
  ASSERT_TRUE(saved.ok) << saved.json;
  // The answer is the path written, as a JSON string.
  EXPECT_EQ(json::parse(saved.json), target.string());
  std::ifstream in(target, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), kGif);

  ASSERT_EQ(dialogs.requests.size(), 1u);
  const auto& req = dialogs.requests[0];
  EXPECT_EQ(req.title, "Salvar imagem");
  // " a/b:c " loses its spaces and separators, and the extension comes from the stored image's
  // type.
  EXPECT_EQ(req.file_name, "abc.gif");
  EXPECT_EQ(req.parent_window, "main");
  ASSERT_EQ(req.filters.size(), 1u);
  EXPECT_EQ(req.filters[0].name, "Imagem");
  EXPECT_EQ(req.filters[0].extensions, std::vector<std::string>{"gif"});
}

// Names the desktop accepts are saved whatever their length in bytes: one
// the program proposes from 80 emoji, and 250 bytes the user typed.
TEST_F(AssetCommands, SaveAsTakesAnyNameThatFitsTheFolder) {
  // 80 emoji of 4 bytes are 320 bytes, too long for a file name of at most 255. With the 4 bytes
  // of ".gif", 62 emoji make 252 and a 63rd would make 256, so the cut falls at 62, between
  // characters.
  std::string emoji;
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x90\x89";  // U+1F409
  // 246 letters and ".gif" make 250 bytes: longer than the program would propose, but still within
  // 255.
  const auto typed = dir / "escolhidos" / (std::string(246, 'n') + ".gif");
  struct Case {
    std::string suggested;
    std::optional<std::filesystem::path> chosen;  // none: the proposed name is kept
  } cases[] = {{emoji, std::nullopt}, {"x", typed}};
  for (const auto& c : cases) {
    const auto folder = c.chosen ? c.chosen->parent_path() : dir / "propostos";
    std::filesystem::create_directories(folder);
    // A queued answer decides the path. With none queued, the dialog accepts the proposed name
    // inside accept_in.
    if (c.chosen) dialogs.answers.push_back(platform::ChosenLocation{*c.chosen, ""});
    dialogs.accept_in = folder;
    Answer saved = call("save_asset_as", save_args(c.suggested));
    ASSERT_TRUE(saved.ok) << saved.json;
    const std::filesystem::path path = json::parse(saved.json).get<std::string>();
    EXPECT_LE(path.filename().string().size(), 255u);
    if (c.chosen) { EXPECT_EQ(path, *c.chosen); }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), kGif);
    // Nothing but the image is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
  // 62 whole emoji and the extension: 252 bytes.
  EXPECT_EQ(dialogs.requests[0].file_name.size(), 62u * 4 + 4);
}

TEST_F(AssetCommands, SaveAsCancelledRefusedOrFailed) {
  // Cancelled: null and nothing written.
  Answer cancelled = call("save_asset_as", save_args("x"));
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");

  // A location with a URI but no local path, as for a remote folder, is refused.
  dialogs.answers.push_back(platform::ChosenLocation{std::nullopt, "sftp://servidor/x.gif"});
  EXPECT_EQ(refused("save_asset_as", save_args("x"))["message"],
            "O local escolhido não é um arquivo do computador.");

  // The folder does not exist. The write has to fail, and the last check of this test confirms
  // that the command did not create it.
  dialogs.answers.push_back(platform::ChosenLocation{dir / "sem-pasta" / "x.gif", ""});
  auto write_failed = refused("save_asset_as", save_args("x"));
  EXPECT_EQ(write_failed["code"], "STORAGE_ERROR");
  EXPECT_EQ(write_failed["message"], "Não foi possível salvar a imagem nesse local.");

  dialogs.fail_with = "sem portal";
  EXPECT_EQ(refused("save_asset_as", save_args("x"))["message"], "Não foi possível abrir o Salvar como.");

  // A bad reference is refused before any dialog.
  const std::size_t asked = dialogs.requests.size();
  // fail_with is still set, so reaching the dialog would give its message instead of the one about
  // the reference. The unchanged request count confirms the order.
  auto bad = refused("save_asset_as",
                     json::write(json::Value{{"workspaceId", space}, {"file", "x.gif"}, {"suggestedName", "x"}}));
  EXPECT_EQ(bad["message"], "Referência de imagem inválida.");
  EXPECT_EQ(dialogs.requests.size(), asked);
  EXPECT_FALSE(std::filesystem::exists(dir / "sem-pasta"));
}

}  // namespace
}  // namespace norvo::test
