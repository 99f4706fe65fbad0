/*
 * Covers the quoting of the Exec value and the life of the autostart entry on disk: written, read
 * back, removed, and rewritten over a file that others have edited. Each fixture test gets a new
 * folder under /tmp and a fake environment pointing into it, so the user's real entries are not
 * touched. Reading has three results that the tests keep apart: a value, no value with ok still
 * true, and a failure with ok false.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_platform.h"

namespace norvo::platform {
namespace {

TEST(DesktopExec, QuotesEscapesAndReadsBack) {
  struct Case {
    std::string path, value;
  };
  // The path with quotes shows both layers: its one backslash becomes two by quoting and four by
  // the value escaping, while a quote mark ends up with two backslashes before it. A percent sign
  // is doubled but does not by itself call for quotes. The line break becomes a single \n escape.
  const Case cases[] = {
      {"/usr/bin/norvo", "/usr/bin/norvo"},
      {"/opt/Meus Programas/norvo", R"("/opt/Meus Programas/norvo")"},
      {"/opt/100%/norvo", "/opt/100%%/norvo"},
      // Inside quotes " ` $ \ take a backslash; the value escaping doubles it.
      {R"(/a "b"/$x\y)", R"("/a \\"b\\"/\\$x\\\\y")"},
      {"/a\nb", "\"/a\\nb\""},
  };
  // Each pair is checked both ways, so a change to the writer alone or to the reader alone shows
  // up here.
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.path), c.value) << c.path;
    EXPECT_EQ(desktop_exec_program(c.value), c.path) << c.value;
  }
  // Reading gives only the program; arguments and field codes such as %U are left out.
  EXPECT_EQ(desktop_exec_program("/usr/bin/norvo --minimizado %U"), "/usr/bin/norvo");
  // A quote that is never closed and an unknown escape both give no program, rather than a guess
  // at one.
  EXPECT_FALSE(desktop_exec_program(R"("/sem/fim)"));
  EXPECT_FALSE(desktop_exec_program(R"(/a\q)"));
}

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/norvo-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The two variables name different folders, so a test can tell which one was followed. Neither
    // folder exists yet.
    env.vars["HOME"] = (root / "casa").string();
    env.vars["XDG_CONFIG_HOME"] = (root / "config").string();
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path file() const {
    return root / "config" / "autostart" / "com.zentharovilmanex.norvo.desktop";
  }
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path root;
  FakeEnvironment env;
  // Declared after env because it is built from it. SetUp fills in the variables only later, so
  // the entry has to look them up when it is used, not when it is constructed.
  LinuxAutostart entry{env, "com.zentharovilmanex.norvo", "Norvo"};
};

TEST_F(AutostartEntry, WrittenReadAndRemovedInTheConfigHome) {
  AutostartRead r = entry.read();
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.value);

  std::string error;
  // The autostart folder does not exist at this point, so write() has to create it.
  ASSERT_TRUE(entry.write("/opt/Meu Norvo/norvo", error)) << error;
  EXPECT_EQ(text(),
            "[Desktop Entry]\nType=Application\nName=Norvo\nExec=\"/opt/Meu Norvo/norvo\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Only the entry is left in the folder: the temporary file was renamed.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file().parent_path())) ++files;
  EXPECT_EQ(files, 1u);
  r = entry.read();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "/opt/Meu Norvo/norvo");

  ASSERT_TRUE(entry.remove(error)) << error;
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(entry.read().value);
  EXPECT_TRUE(entry.remove(error)) << "removing a missing entry succeeds";
}

TEST_F(AutostartEntry, SwitchedOffOrOtherGroupsMeanNoValue) {
  std::filesystem::create_directories(file().parent_path());
  // Three ways to be off: hidden, disabled by the GNOME key, or with Exec in a group that is not
  // ours. None of them is an error.
  const char* texts[] = {
      "[Desktop Entry]\nExec=/usr/bin/norvo\nHidden=true\n",
      "[Desktop Entry]\nExec=/usr/bin/norvo\nX-GNOME-Autostart-enabled=false\n",
      "[Outro]\nExec=/usr/bin/norvo\n",
  };
  for (const char* t : texts) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // read() opens the file.
    std::ofstream(file()) << t;
    AutostartRead r = entry.read();
    EXPECT_TRUE(r.ok) << t;
    EXPECT_FALSE(r.value) << t;
  }
  // A comment before the group, blanks around the equals sign and a trailing field code do not
  // hinder reading.
  std::ofstream(file()) << "# comentário\n[Desktop Entry]\nExec = /usr/bin/norvo %u\n";
  EXPECT_EQ(entry.read().value, "/usr/bin/norvo");
  // A broken Exec in an active entry is a failure, unlike an entry that is merely switched off.
  std::ofstream(file()) << "[Desktop Entry]\nExec=\"/quebrado\n";
  EXPECT_FALSE(entry.read().ok);
}

TEST_F(AutostartEntry, RewritingKeepsWhatOthersPutInTheEntry) {
  std::filesystem::create_directories(file().parent_path());
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      // Only Exec changes; its arguments, other keys, comments and groups stay.
      {"# do usuário\n[Desktop Entry]\nType=Application\nName=Norvo\nName[pt_BR]=Norvo\n"
       "Exec=/antigo/norvo --minimizado %U\nIcon=meu-icone\nX-KDE-autostart-phase=2\n\n"
       "[Desktop Action Nova]\nExec=/antigo/norvo --nova\n",
       "# do usuário\n[Desktop Entry]\nType=Application\nName=Norvo\nName[pt_BR]=Norvo\n"
       "Exec=\"/opt/Meu Norvo/norvo\" --minimizado %U\nIcon=meu-icone\nX-KDE-autostart-phase=2\n\n"
       "[Desktop Action Nova]\nExec=/antigo/norvo --nova\n"},
      // Switched off by the desktop: switched on again, the rest kept.
      {"[Desktop Entry]\r\nExec = /antigo/norvo\r\nHidden=true\r\nX-GNOME-Autostart-enabled=false\r\n"
       "X-GNOME-Autostart-Delay=5\r\n",
       "[Desktop Entry]\r\nExec=\"/opt/Meu Norvo/norvo\"\r\nHidden=false\r\n"
       "X-GNOME-Autostart-enabled=true\r\nX-GNOME-Autostart-Delay=5\r\n"},
      // No Exec in the group: one is added at its end; no last line break.
      {"[Desktop Entry]\nType=Application\n[Outro]\nA=b",
       "[Desktop Entry]\nType=Application\nExec=\"/opt/Meu Norvo/norvo\"\n[Outro]\nA=b\n"},
      {"[Desktop Entry]", "[Desktop Entry]\nExec=\"/opt/Meu Norvo/norvo\"\n"},
      // No group of ours: ours goes first.
      {"[Outro]\nA=b\n",
       "[Desktop Entry]\nType=Application\nName=Norvo\nExec=\"/opt/Meu Norvo/norvo\"\n"
       "Terminal=false\nX-GNOME-Autostart-enabled=true\n[Outro]\nA=b\n"},
  };
  // In the second case the Exec line loses the blanks around its equals sign but keeps its \r\n
  // ending, as the other lines do.
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.before;
    std::string error;
    ASSERT_TRUE(entry.write("/opt/Meu Norvo/norvo", error)) << error;
    EXPECT_EQ(text(), c.after) << c.before;
    // Reading back shows that the entry is in force again: a Hidden=true left in place would give
    // no value.
    EXPECT_EQ(entry.read().value, "/opt/Meu Norvo/norvo") << c.before;
  }
}

TEST_F(AutostartEntry, DefaultsToTheHomeConfigFolder) {
  env.vars.erase("XDG_CONFIG_HOME");
  std::string error;
  ASSERT_TRUE(entry.write("/usr/bin/norvo", error)) << error;
  EXPECT_TRUE(std::filesystem::exists(root / "casa" / ".config" / "autostart" /
                                      "com.zentharovilmanex.norvo.desktop"));
  // With neither XDG_CONFIG_HOME nor HOME there is no folder to use, so both calls must report
  // failure.
  env.vars.clear();
  EXPECT_FALSE(entry.write("/usr/bin/norvo", error));
  EXPECT_FALSE(entry.read().ok);
}

}  // namespace
}  // namespace norvo::platform
