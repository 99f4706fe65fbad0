/*
 * Checks which folders are chosen from the environment variables and from user-dirs.dirs, what
 * happens when no folder can be found, and how a separate program is started. Each table case
 * builds its own FakeEnvironment and LinuxPaths, so no variable carries over from one case to the
 * next. Files do stay on disk between cases, so the loops that write them first remove what the
 * previous case left.
 */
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
  // The override moves only data_dir; app_data_dir stays where XDG puts it. It is taken as the
  // whole folder, with no id added, and is normalized: /tmp/perfil/../outro gives /tmp/outro. An
  // empty override counts as not set.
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
  // The folder used whenever user-dirs.dirs is missing or gives no usable value.
  const std::string fallback = home + "/Documents";
  // Paths are compared in normalized form, so $HOME/. and a home with two slashes at its end both
  // count as the home folder. $HOMEDocs must not be read as $HOME followed by Docs. In the last
  // case the later line wins although it switches the folder off: the result is the fallback and
  // not the A of the line before.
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
    // The whole folder goes, so the case without a file does not read the one written before it.
    std::filesystem::remove_all(home + "/.config");
    if (c.file) {
      std::filesystem::create_directories(home + "/.config");
      // The stream is a temporary that closes here, before the lookup reads the file.
      std::ofstream(home + "/.config/user-dirs.dirs") << *c.file;
    }
    FakeEnvironment env;
    // XDG_CONFIG_HOME is left unset, which makes .config under this home the place to look.
    env.vars = {{"HOME", home}};
    LinuxPaths paths(env, kId);
    const auto docs = paths.documents_dir();
    ASSERT_TRUE(docs.path) << docs.error;
    EXPECT_EQ(docs.path->string(), c.documents) << c.file.value_or("(no file)");
  }
  std::filesystem::remove_all(home);
}

TEST(LinuxPaths, UserFoldersComeFromTheUserDirsFile) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto home = std::filesystem::temp_directory_path() / ("norvo-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / "xdg");
  struct Case {
    std::string file;  // user-dirs.dirs under ~/.config (empty: none)
    bool config_home = false;  // the file lives under XDG_CONFIG_HOME instead
    std::string documents, downloads;  // relative to home
  };
  // The two folders fall back separately: in the third case documents names the home folder and
  // becomes Documents, while downloads keeps its absolute value. In the fourth, none of the
  // download lines is usable, the last one having only an opening quote, so the default stays. The
  // last value has a blank in it, which needs no escape inside the quotes.
  const Case cases[] = {
      {"", false, "Documents", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", false,
       "Documentos", "Baixados"},
      // Absolute values; a folder set to the home folder itself means none.
      {"XDG_DOWNLOAD_DIR=\"" + (home / "abs").string() + "\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n",
       false, "Documents", "abs"},
      // Comments, other keys, relative and unquoted values are not read.
      {"# XDG_DOWNLOAD_DIR=\"$HOME/x\"\nXDG_DOWNLOAD_DIR=rel\nXDG_DOWNLOAD_DIR=\"rel\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Musica\"\nXDG_DOWNLOAD_DIR=\"\n",
       false, "Documents", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Via config\"\n", true, "Documents", "Via config"},
  };
  for (const auto& c : cases) {
    // Both places are cleared, since the previous case may have written to either.
    std::filesystem::remove(home / ".config" / "user-dirs.dirs");
    std::filesystem::remove(home / "xdg" / "user-dirs.dirs");
    if (!c.file.empty()) {
      // Only one of the two places gets the file, so the XDG_CONFIG_HOME case can pass only if
      // that variable is followed.
      std::ofstream(home / (c.config_home ? "xdg" : ".config") / "user-dirs.dirs") << c.file;
    }
    FakeEnvironment env;
    env.vars = {{"HOME", home.string()}};
    if (c.config_home) env.vars["XDG_CONFIG_HOME"] = (home / "xdg").string();
    LinuxPaths paths(env, kId);
    ASSERT_TRUE(paths.documents_dir().path) << c.file;
    ASSERT_TRUE(paths.downloads_dir().path) << c.file;
    EXPECT_EQ(*paths.documents_dir().path, home / c.documents) << c.file;
    EXPECT_EQ(*paths.downloads_dir().path, home / c.downloads) << c.file;
  }
  std::filesystem::remove_all(home);

  // Without HOME even the default folder has nothing to start from, so the result has no path and
  // its error says something.
  FakeEnvironment no_home;
  const auto unknown = LinuxPaths(no_home, kId).downloads_dir();
  EXPECT_FALSE(unknown.path);
  EXPECT_FALSE(unknown.error.empty());
}

TEST(LinuxPaths, CurrentExeIsThisProgram) {
  // No variables are set: the program's own path must be found without the environment.
  FakeEnvironment env;
  LinuxPaths paths(env, kId);
  auto exe = paths.current_exe();
  ASSERT_TRUE(exe.path) << exe.error;
  // This is the file name of the test program itself, so renaming the program means changing it
  // here too.
  EXPECT_EQ(exe.path->filename(), "norvo_platform_tests");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  std::string error;
  // Although the program runs detached, a failure to start it has to come back to the caller, with
  // a text.
  EXPECT_FALSE(spawn_detached({"/nonexistent/norvo-no-such-program", "x"}, error));
  EXPECT_FALSE(error.empty());
  // Cleared so that a message printed by the next check cannot be the one from the failed start.
  error.clear();
  // A name without a slash has to be looked up in PATH. The argument is one list element, and its
  // blanks and shell signs must not stop the start.
  EXPECT_TRUE(spawn_detached({"true", "argument with blanks; $(not run)"}, error)) << error;
}

}  // namespace
}  // namespace norvo::platform
