// src/README.md walks the program's roads by file and function. A walk that
// names a moved file or a renamed function misleads the next reader, so
// every path it writes in backticks must exist, and every other backticked
// name of a step must be found in the files that step names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool starts_step(const std::string& line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (line.compare(i, 2, "- ") == 0) return true;
  const std::size_t digits = line.find_first_not_of("0123456789", i);
  return digits != i && digits != std::string::npos && line.compare(digits, 2, ". ") == 0;
}

// Steps: numbered or bulleted items with their indented continuation lines,
// and plain paragraphs; a heading or a blank line ends one.
std::vector<std::string> steps_of(const std::string& text) {
  std::vector<std::string> steps;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool blank = line.find_first_not_of(' ') == std::string::npos;
    if (blank || line.starts_with("#") || starts_step(line)) {
      if (!current.empty()) steps.push_back(current);
      current.clear();
      if (blank || line.starts_with("#")) continue;
    }
    current += line + "\n";
  }
  if (!current.empty()) steps.push_back(current);
  return steps;
}

std::vector<std::string> quoted(const std::string& step) {
  std::vector<std::string> out;
  for (std::size_t at = step.find('`'); at != std::string::npos;) {
    const std::size_t end = step.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(step.substr(at + 1, end - at - 1));
    at = step.find('`', end + 1);
  }
  return out;
}

// A server endpoint ("/sync/pull") and an event name ("sync://applied") are
// names, found in the files like any other.
bool is_path(const std::string& token) {
  return !token.starts_with("/") && token.find('/') != std::string::npos && token.find("://") == std::string::npos &&
         token.find(' ') == std::string::npos;
}

// What is wrong with a walk read against the tree at `root`, one line each.
std::vector<std::string> problems(const std::string& readme, const fs::path& root) {
  std::vector<std::string> found;
  for (const std::string& step : steps_of(readme)) {
    std::string files;
    std::vector<std::string> names;
    for (const std::string& token : quoted(step)) {
      if (!is_path(token)) {
        names.push_back(token);
        continue;
      }
      const fs::path p = root / token;
      if (!fs::exists(p)) {
        found.push_back("no such path: " + token);
      } else if (fs::is_regular_file(p)) {
        files += read_file(p);
      }
    }
    if (files.empty()) continue;
    for (const std::string& name : names) {
      if (files.find(name) == std::string::npos)
        found.push_back("`" + name + "` not found in the files of: " + step.substr(0, step.find('\n')));
    }
  }
  return found;
}

TEST(SourceReadme, EveryPathAndNameOfTheWalkExists) {
  const fs::path root = NORVO_SOURCE_DIR;
  const std::string readme = read_file(root / "src" / "README.md");
  ASSERT_FALSE(readme.empty());
  for (const std::string& p : problems(readme, root)) ADD_FAILURE() << p;
}

TEST(SourceReadme, AMovedFileOrARenamedFunctionIsFound) {
  const fs::path root = NORVO_SOURCE_DIR;
  const std::string walk =
      "1. `src/core/text.h` — `hex_value`, `no_such_helper`: a step whose second\n"
      "   name is gone.\n"
      "2. `src/core/gone.cpp` — `anything`: a step whose file moved.\n"
      "\n"
      "A paragraph naming `src/sync/` and `hex_value` alone checks only the path.\n";
  const std::vector<std::string> expected = {
      "`no_such_helper` not found in the files of: 1. `src/core/text.h` — `hex_value`, `no_such_helper`: a step "
      "whose second",
      "no such path: src/core/gone.cpp",
  };
  EXPECT_EQ(problems(walk, root), expected);
}

}  // namespace
