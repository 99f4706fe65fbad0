/*
 * Turns titles into usable file names, finds names that are still free, fits names into a byte
 * limit and writes files so that a failure keeps the old content. Name rules are checked on plain
 * strings. The folder and write tests work in a temporary folder and count its entries to detect
 * leftovers.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace norvo {
namespace {

namespace fs = std::filesystem;

// A folder that lives as long as the object. The path depends only on the process id, so two
// objects must not exist at once in the same process.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("norvo-files-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so entry counts start from
    // zero.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as empty text, just like an empty file.
std::string read_file(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Counts direct children, hidden files included, so a forgotten temporary is noticed.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FileNames, SafeFileName) {
  // The limit is 120 characters, not bytes: 118 "c" plus "çç" is 122 bytes and stays whole. A name
  // with nothing usable becomes the fallback. Reserved device names match without regard to case
  // or extension, but COM10 is an ordinary name.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Ata: sessão 3/4?", "Ata- sessão 3-4-"},
      {" \tUm\n\ndois  três ", "Um dois três"},
      {"a\u00a0\u00a0b", "a b"},
      {"...", "F"},
      {"   ", "F"},
      {"\x01\x02\x7f", "F"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(119, 'b') + " ....", std::string(119, 'b')},
      {std::string(118, 'c') + "çç", std::string(118, 'c') + "çç"},
      {"aux", "aux (nota)"},
      {"Aux.md", "Aux.md (nota)"},
      {"lpt9", "lpt9 (nota)"},
      {"COM0", "COM0 (nota)"},
      {"COM10", "COM10"},
      {"AUXILIAR", "AUXILIAR"},
      {"CONIN$", "CONIN$"},
      {"con.txt", "con.txt (nota)"},
      {"a\"b*c<d>e\\f|g", "a-b-c-d-e-f-g"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in, "F"), c.out) << c.in;
  // The export form also replaces "#", "[", "]" and "^", which safe_file_name is not shown to
  // touch.
  EXPECT_EQ(export_safe_name("#Sessão [1] ^fim|", "Nota"), "-Sessão -1- -fim-");
  EXPECT_EQ(export_safe_name("", "Caderno"), "Caderno");
}

// The set carries the names already given out, so the calls depend on their order.
TEST(FileNames, DedupeIgnoresCaseAndCountsFromTheGivenName) {
  std::set<std::string> used;
  EXPECT_EQ(dedupe_name("Nota", used), "Nota");
  EXPECT_EQ(dedupe_name("nota", used), "nota (2)");
  EXPECT_EQ(dedupe_name("Nota", used), "Nota (3)");
  std::set<std::string> other;
  EXPECT_EQ(dedupe_name("X (2)", other), "X (2)");
  EXPECT_EQ(dedupe_name("X", other), "X");
  // "X (2)" was taken as a name of its own, so the count skips to 3.
  EXPECT_EQ(dedupe_name("X", other), "X (3)");
}

TEST(FileNames, UniqueFolderAndExtension) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "Pasta");
  fs::create_directories(tmp.path() / "Pasta (2)");
  EXPECT_EQ(unique_folder_path(tmp.path(), "Pasta"), tmp.path() / "Pasta (3)");
  EXPECT_EQ(unique_folder_path(tmp.path(), "Nova"), tmp.path() / "Nova");
  EXPECT_EQ(ensure_extension("d/relatorio", "txt"), fs::path("d/relatorio.txt"));
  EXPECT_EQ(ensure_extension("d/relatorio.md", "txt"), fs::path("d/relatorio.md"));
  // A leading dot does not begin an extension, so ".config" still gets one.
  EXPECT_EQ(ensure_extension(".config", "txt"), fs::path(".config.txt"));
}

TEST(FileNameBytes, CutAtACharacterBoundaryToFitWithTheExtension) {
  const std::string e = "\xC3\xA9";           // é, 2 bytes
  const std::string dragon = "\xF0\x9F\x90\x89";  // 4 bytes
  // The maximum counts bytes, and a character that does not fit whole is dropped: two 4-byte
  // characters cut at 7 leave one, and one cut at 3 leaves nothing.
  struct Case {
    std::string text;
    std::size_t max;
    std::string cut;
  } cuts[] = {
      {"abc", 3, "abc"}, {"abcd", 3, "abc"}, {"a" + e, 2, "a"}, {"a" + e, 3, "a" + e},
      {dragon + dragon, 7, dragon}, {dragon, 3, ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(cut_at_char_boundary(c.text, c.max), c.cut) << c.text << " " << c.max;

  EXPECT_EQ(fit_file_name("mapa", "png"), "mapa.png");
  EXPECT_EQ(fit_file_name(std::string(251, 'x'), "png"), std::string(251, 'x') + ".png");
  // 251 bytes plus ".png" make 255, so one byte more in the stem is cut and the extension is kept.
  EXPECT_EQ(fit_file_name(std::string(252, 'x'), "png"), std::string(251, 'x') + ".png");
  std::string dragons;
  for (int i = 0; i < 80; ++i) dragons += dragon;
  std::string kept;
  // Of the 251 bytes left for the stem, 62 characters use 248; a 63rd would need 252.
  for (int i = 0; i < 62; ++i) kept += dragon;
  EXPECT_EQ(fit_file_name(dragons, "png"), kept + ".png");
  // White space left at the cut goes too.
  EXPECT_EQ(fit_file_name(std::string(250, 'x') + "  y", "png"), std::string(250, 'x') + ".png");
}

TEST(AtomicWrite, NamesUpToTheFileSystemLimitAreWritten) {
  TempFolder tmp;
  // At 255 bytes there is no room for a longer name, so a temporary named after the target plus a
  // suffix would fail.
  for (std::size_t bytes : {200u, 220u, 250u, 255u}) {
    const fs::path target = tmp.path() / std::string(bytes, 'n');
    // An empty result means success; otherwise it holds the error.
    ASSERT_FALSE(write_file_atomically(target, "conteúdo")) << bytes;
    EXPECT_EQ(read_file(target), "conteúdo");
    fs::remove(target);
    EXPECT_EQ(entries(tmp.path()), 0u) << bytes;
  }
}

// Replacing an existing file must leave one entry, and a failed write must leave that entry
// unchanged.
TEST(AtomicWrite, ReplacesWholeOrLeavesTheOldFile) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "saida.txt";
  ASSERT_FALSE(write_file_atomically(target, "primeiro"));
  ASSERT_FALSE(write_file_atomically(target, "segundo conteúdo"));
  EXPECT_EQ(read_file(target), "segundo conteúdo");
  EXPECT_EQ(entries(tmp.path()), 1u);

  // A write that fails halfway (the file size limit stops it) keeps the old
  // content and leaves no temporary behind.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. With SIGXFSZ
  // ignored, passing 1024 bytes makes the write fail instead of ending the process.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto error = write_file_atomically(target, std::string(64 * 1024, 'z'));
  // Restored before the checks: the limit holds for the whole process, and a failed ASSERT leaves
  // the test at once.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, std::errc::file_too_large);
  EXPECT_EQ(read_file(target), "segundo conteúdo");
  EXPECT_EQ(entries(tmp.path()), 1u);

  // The root path has no file name, so the write is refused with its own message.
  const auto unnamed = write_file_atomically("/", "x");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->message, "destino sem nome");
  // A missing parent folder is reported, not created.
  const auto no_folder = write_file_atomically(tmp.path() / "missing" / "f.txt", "x");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(no_folder->code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace norvo
