// The native areas form layers, as the page's folders do (web/src/app/
// layers.test.ts): a header may include only areas its library links,
// directly or through others, since a header-only type is still a
// dependency. The sync roads are layers among themselves, in the order
// src/sync/sync.h lists them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Source path under src/ ("sync/transport/push_cycle.cpp") -> its text.
using Tree = std::map<std::string, std::string>;
// area -> the areas its library links.
using Links = std::map<std::string, std::set<std::string>>;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Tree read_tree(const fs::path& src) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".txt"))
      tree[fs::relative(entry.path(), src).generic_string()] = read_file(entry.path());
  }
  return tree;
}

std::string area_of(const std::string& path) { return path.substr(0, path.find('/')); }

std::vector<std::string> includes(const std::string& text) {
  static const std::regex kInclude(R"(#include\s+"([^"]+)\")");
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), kInclude), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// What each area's CMakeLists links of the program's own libraries.
Links links_of(const Tree& tree) {
  static const std::regex kLink(R"(target_link_libraries\s*\(\s*norvo_(\w+)([^)]*)\))");
  static const std::regex kLib(R"(\bnorvo_(\w+))");
  Links links;
  for (const auto& [path, text] : tree) {
    if (path.find('/') == std::string::npos || !path.ends_with("/CMakeLists.txt")) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), kLink), end; it != end; ++it) {
      const std::string from = (*it)[1], rest = (*it)[2];
      auto& to = links[from];
      for (std::sregex_iterator l(rest.begin(), rest.end(), kLib); l != end; ++l) to.insert((*l)[1]);
    }
  }
  return links;
}

std::set<std::string> below(const Links& links, const std::string& area) {
  std::set<std::string> seen;
  std::vector<std::string> todo{area};
  while (!todo.empty()) {
    const std::string a = todo.back();
    todo.pop_back();
    if (auto it = links.find(a); it != links.end())
      for (const auto& b : it->second)
        if (seen.insert(b).second) todo.push_back(b);
  }
  return seen;
}

// "store/x.h includes notes/y.h" for every header of an area that includes
// an area its library does not reach.
std::vector<std::string> upward_includes(const Tree& tree) {
  const Links links = links_of(tree);
  std::set<std::string> areas;
  for (const auto& [path, text] : tree)
    if (path.find('/') != std::string::npos) areas.insert(area_of(path));
  std::vector<std::string> found;
  for (const auto& [path, text] : tree) {
    if (!path.ends_with(".h") || path.find('/') == std::string::npos) continue;
    const std::string from = area_of(path);
    const std::set<std::string> allowed = below(links, from);
    for (const std::string& inc : includes(text)) {
      if (inc.find('/') == std::string::npos) continue;
      const std::string to = area_of(inc);
      if (to != from && areas.count(to) && !allowed.count(to)) found.push_back(path + " includes " + inc);
    }
  }
  return found;
}

// The sync roads, lowest first, as src/sync/sync.h lists them
// ("// 1. keys/: ...").
std::vector<std::string> road_order(const Tree& tree) {
  static const std::regex kRoad(R"(//\s*\d+\.\s+(\w+)/:)");
  std::vector<std::string> roads;
  const auto header = tree.find("sync/sync.h");
  if (header == tree.end()) return roads;
  const std::string& text = header->second;
  for (std::sregex_iterator it(text.begin(), text.end(), kRoad), end; it != end; ++it) roads.push_back((*it)[1]);
  return roads;
}

// The folders under sync/ that hold sources: each is a road.
std::set<std::string> road_folders(const Tree& tree) {
  std::set<std::string> out;
  for (const auto& [path, text] : tree) {
    if (!path.starts_with("sync/")) continue;
    const std::string rest = path.substr(5);
    if (const auto slash = rest.find('/'); slash != std::string::npos) out.insert(rest.substr(0, slash));
  }
  return out;
}

// The road's place in the order, or -1 for a path outside the roads.
int road_rank(const std::string& path, const std::vector<std::string>& roads) {
  for (std::size_t i = 0; i < roads.size(); ++i)
    if (path.starts_with("sync/" + roads[i] + "/")) return static_cast<int>(i);
  return -1;
}

// "sync/keys/x.cpp includes sync/transport/y.h" for every include from a
// road to one above it; with a strict order, no two roads include each other.
std::vector<std::string> upward_road_includes(const Tree& tree) {
  const std::vector<std::string> roads = road_order(tree);
  std::vector<std::string> found;
  for (const auto& [path, text] : tree) {
    const int from = road_rank(path, roads);
    if (from < 0) continue;
    for (const std::string& inc : includes(text))
      if (road_rank(inc, roads) > from) found.push_back(path + " includes " + inc);
  }
  return found;
}

// The sync engine's whole state is for the sync area's sources alone: every
// file outside src/sync/ that includes its header, and every header of sync
// that would carry it out to the others.
std::vector<std::string> engine_state_outsiders(const Tree& tree) {
  std::vector<std::string> found;
  for (const auto& [path, text] : tree) {
    if (path.starts_with("sync/") && (path.ends_with(".cpp") || path == "sync/engine_state.h")) continue;
    for (const std::string& inc : includes(text))
      if (inc == "sync/engine_state.h") found.push_back(path);
  }
  return found;
}

// A small tree: store below notes, keys below transport.
Tree fixture() {
  return {
      {"store/CMakeLists.txt", "target_link_libraries(norvo_store PUBLIC norvo_core)"},
      {"notes/CMakeLists.txt", "target_link_libraries(norvo_notes PUBLIC norvo_store)"},
      {"sync/CMakeLists.txt", "target_link_libraries(norvo_sync PUBLIC norvo_notes)"},
      {"sync/sync.h", "// The roads, lowest first:\n// 1. keys/: sealing;\n// 2. transport/: the push.\n"},
      {"core/json.h", ""},
      {"store/rows.h", "#include \"core/json.h\"\n"},
      {"notes/notes.h", "#include \"store/rows.h\"\n#include <vector>\n"},
      {"sync/sync_engine.h", ""},
      {"sync/keys/seal.h", "#include \"core/json.h\"\n#include \"sync/sync_engine.h\"\n"},
      {"sync/transport/push.cpp",
       "#include \"sync/keys/seal.h\"\n#include \"sync/sync_engine.h\"\n#include \"sync/engine_state.h\"\n"},
      {"sharing/approval.cpp", "#include \"sync/sync_engine.h\"\n"},
  };
}

TEST(Layers, ACleanTreeShowsNothing) {
  const Tree tree = fixture();
  EXPECT_EQ(upward_includes(tree), std::vector<std::string>{});
  EXPECT_EQ(road_order(tree), (std::vector<std::string>{"keys", "transport"}));
  EXPECT_EQ(upward_road_includes(tree), std::vector<std::string>{});
  EXPECT_EQ(engine_state_outsiders(tree), std::vector<std::string>{});
}

TEST(Layers, APlantedUpwardIncludeIsFound) {
  Tree tree = fixture();
  tree["store/rows.h"] += "#include \"notes/notes.h\"\n";
  // A source file may be what a link allows it to be; only headers count here.
  tree["store/rows.cpp"] = "#include \"notes/notes.h\"\n";
  EXPECT_EQ(upward_includes(tree), std::vector<std::string>{"store/rows.h includes notes/notes.h"});

  // Between roads a source file counts as much as a header.
  tree = fixture();
  tree["sync/keys/seal.cpp"] = "#include \"sync/keys/seal.h\"\n#include \"sync/transport/push.h\"\n";
  EXPECT_EQ(upward_road_includes(tree), std::vector<std::string>{"sync/keys/seal.cpp includes sync/transport/push.h"});

  // Swapping the order in sync.h turns the road's own includes upward.
  tree = fixture();
  tree["sync/sync.h"] = "// 1. transport/: the push;\n// 2. keys/: sealing.\n";
  EXPECT_EQ(upward_road_includes(tree), std::vector<std::string>{"sync/transport/push.cpp includes sync/keys/seal.h"});
}

TEST(Layers, APlantedReachIntoTheSyncEngineStateIsFound) {
  Tree tree = fixture();
  tree["sharing/approval.cpp"] += "#include \"sync/engine_state.h\"\n";
  tree["sharing/approval.h"] = "#include \"sync/engine_state.h\"\n";
  tree["sync/keys/seal.h"] += "#include \"sync/engine_state.h\"\n";
  EXPECT_EQ(engine_state_outsiders(tree),
            (std::vector<std::string>{"sharing/approval.cpp", "sharing/approval.h", "sync/keys/seal.h"}));
}

TEST(Layers, OnlySyncReachesTheSyncEngineState) {
  EXPECT_EQ(engine_state_outsiders(read_tree(NORVO_SOURCE_DIR "/src")), std::vector<std::string>{});
}

TEST(Layers, NoHeaderIncludesAHigherArea) {
  const Tree tree = read_tree(NORVO_SOURCE_DIR "/src");
  ASSERT_GT(links_of(tree).size(), 10u);
  EXPECT_EQ(upward_includes(tree), std::vector<std::string>{});
}

TEST(Layers, SyncRoadsIncludeOnlyTheRoadsBelowThem) {
  const Tree tree = read_tree(NORVO_SOURCE_DIR "/src");
  const std::vector<std::string> roads = road_order(tree);
  // Every road folder has its one place in the order.
  EXPECT_EQ(std::set<std::string>(roads.begin(), roads.end()), road_folders(tree));
  EXPECT_EQ(std::set<std::string>(roads.begin(), roads.end()).size(), roads.size());
  EXPECT_EQ(upward_road_includes(tree), std::vector<std::string>{});
}

}  // namespace
