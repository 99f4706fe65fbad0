#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/fake/fake_platform.h"

namespace norvo::platform {
namespace {

constexpr const char* kId = "com.zentharovilmanex.norvo";

TEST(LinuxPaths, DataFolderFollowsXdgAndTheOverride) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string app_dir;
    std::string data_dir;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ana"}}, "/home/ana/.local/share/" + std::string(kId),
       "/home/ana/.local/share/" + std::string(kId)},
      {{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/" + std::string(kId),
       "/xdg/" + std::string(kId)},
      // A relative XDG_DATA_HOME is not valid and is ignored.
      {{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "rel"}},
       "/home/ana/.local/share/" + std::string(kId), "/home/ana/.local/share/" + std::string(kId)},
      {{{"HOME", "/home/ana"}, {"NORVO_DATA_DIR", "/tmp/perfil/../outro"}},
       "/home/ana/.local/share/" + std::string(kId), "/tmp/outro"},
      {{{"HOME", "/home/ana"}, {"NORVO_DATA_DIR", ""}},
       "/home/ana/.local/share/" + std::string(kId), "/home/ana/.local/share/" + std::string(kId)},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.vars = c.env;
    LinuxPaths paths(env, kId);
    ASSERT_TRUE(paths.app_data_dir().path);
    EXPECT_EQ(paths.app_data_dir().path->string(), c.app_dir);
    EXPECT_EQ(paths.data_dir().path->string(), c.data_dir);
  }
}

TEST(LinuxPaths, DocumentsFolderFallsBackWhenTheEntryNamesNoFolderOfItsOwn) {
  char tmpl[] = "/tmp/norvo-docs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  struct Case {
    std::optional<std::string> file;  // user-dirs.dirs, if any
    std::string documents;
  };
  const std::string fallback = home + "/Documents";
  const Case cases[] = {
      {std::nullopt, fallback},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", home + "/Documentos"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      // Switched off: the home folder itself, however it is written.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOME/.\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"" + home + "//\"\n", fallback},
      // Relative, empty or not a $HOME form: no folder.
      {"XDG_DOCUMENTS_DIR=\"Documentos\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOMEDocs\"\n", fallback},
      // The last line that names it wins.
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home + "/B"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n", fallback},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home + "/.config");
    if (c.file) {
      std::filesystem::create_directories(home + "/.config");
      std::ofstream(home + "/.config/user-dirs.dirs") << *c.file;
    }
    FakeEnvironment env;
    env.vars = {{"HOME", home}};
    LinuxPaths paths(env, kId);
    const auto docs = paths.documents_dir();
    ASSERT_TRUE(docs.path) << docs.error;
    EXPECT_EQ(docs.path->string(), c.documents) << c.file.value_or("(no file)");
  }
  std::filesystem::remove_all(home);
}

TEST(LinuxPaths, CurrentExeIsThisProgram) {
  FakeEnvironment env;
  LinuxPaths paths(env, kId);
  auto exe = paths.current_exe();
  ASSERT_TRUE(exe.path) << exe.error;
  EXPECT_EQ(exe.path->filename(), "norvo_platform_tests");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  std::string error;
  EXPECT_FALSE(spawn_detached({"/nonexistent/norvo-no-such-program", "x"}, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_TRUE(spawn_detached({"true", "argument with blanks; $(not run)"}, error)) << error;
}

}  // namespace
}  // namespace norvo::platform
