// The native areas form layers, as the page's folders do (web/src/app/
// layers.test.ts): a header may include only areas its library links,
// directly or through others, since a header-only type is still a
// dependency. The sync roads are held to the same rule among themselves.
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

constexpr const char* kRoads[] = {"transport", "received", "spaces", "keys"};

std::string road_of(const std::string& path) {
  for (const char* road : kRoads)
    if (path.starts_with(std::string("sync/") + road + "/")) return road;
  return {};
}

// "sync/spaces/x.cpp -> transport" for every file of a road that includes a
// road which includes its own back.
std::set<std::string> mutual_crossings(const Tree& tree) {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> edges;
  for (const auto& [path, text] : tree) {
    const std::string from = road_of(path);
    if (from.empty()) continue;
    std::set<std::string> seen;
    for (const std::string& inc : includes(text)) {
      const std::string to = road_of(inc);
      if (!to.empty() && to != from && seen.insert(to).second) edges[{from, to}].push_back(path);
    }
  }
  std::set<std::string> out;
  for (const auto& [pair, files] : edges)
    if (edges.count({pair.second, pair.first}))
      for (const auto& f : files) out.insert(f + " -> " + pair.second);
  return out;
}

// The crossings between sync roads that exist today. The list is to be
// emptied as the roads are put in layers: the check fails on any crossing
// not listed here, and on a listed one that is gone, so it only shrinks.
const std::set<std::string> kKnownRoadCrossings = {
    "sync/received/apply_received.cpp -> spaces",
    "sync/received/apply_received.cpp -> transport",
    "sync/received/merge.cpp -> transport",
    "sync/received/received_note_rules.cpp -> transport",
    "sync/received/sync_base.cpp -> transport",
    "sync/spaces/kept_copy.cpp -> received",
    "sync/spaces/kept_copy.cpp -> transport",
    "sync/spaces/kept_copy.h -> received",
    "sync/spaces/space_list.cpp -> received",
    "sync/spaces/spaces_transfer.cpp -> received",
    "sync/spaces/spaces_transfer.cpp -> transport",
    "sync/spaces/spaces_transfer.h -> received",
    "sync/spaces/sync_links.cpp -> received",
    "sync/transport/asset_downloads.cpp -> received",
    "sync/transport/asset_downloads.cpp -> spaces",
    "sync/transport/push_cycle.cpp -> received",
    "sync/transport/push_cycle.cpp -> spaces",
    "sync/transport/server_replay.cpp -> received",
    "sync/transport/server_replay.cpp -> spaces",
    "sync/transport/server_replay.h -> spaces",
    "sync/transport/sync_loop.cpp -> spaces",
    "sync/transport/sync_loop.h -> spaces",
    "sync/transport/sync_pull.h -> received",
    "sync/transport/sync_pull.h -> spaces",
};

std::vector<std::string> unlisted(const std::set<std::string>& crossings, const std::set<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& c : crossings)
    if (!known.count(c)) out.push_back(c);
  return out;
}

std::vector<std::string> gone(const std::set<std::string>& crossings, const std::set<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& k : known)
    if (!crossings.count(k)) out.push_back(k);
  return out;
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

// A small tree: store below notes, transport above keys.
Tree fixture() {
  return {
      {"store/CMakeLists.txt", "target_link_libraries(norvo_store PUBLIC norvo_core)"},
      {"notes/CMakeLists.txt", "target_link_libraries(norvo_notes PUBLIC norvo_store)"},
      {"sync/CMakeLists.txt", "target_link_libraries(norvo_sync PUBLIC norvo_notes)"},
      {"core/json.h", ""},
      {"store/rows.h", "#include \"core/json.h\"\n"},
      {"notes/notes.h", "#include \"store/rows.h\"\n#include <vector>\n"},
      {"sync/keys/seal.h", "#include \"core/json.h\"\n"},
      {"sync/transport/push.cpp", "#include \"sync/keys/seal.h\"\n#include \"sync/engine_state.h\"\n"},
      {"sharing/approval.cpp", "#include \"sync/sync_engine.h\"\n"},
  };
}

TEST(Layers, ACleanTreeShowsNothing) {
  const Tree tree = fixture();
  EXPECT_EQ(upward_includes(tree), std::vector<std::string>{});
  EXPECT_EQ(mutual_crossings(tree), std::set<std::string>{});
  EXPECT_EQ(engine_state_outsiders(tree), std::vector<std::string>{});
}

TEST(Layers, APlantedUpwardIncludeIsFound) {
  Tree tree = fixture();
  tree["store/rows.h"] += "#include \"notes/notes.h\"\n";
  // A source file may be what a link allows it to be; only headers count here.
  tree["store/rows.cpp"] = "#include \"notes/notes.h\"\n";
  EXPECT_EQ(upward_includes(tree), std::vector<std::string>{"store/rows.h includes notes/notes.h"});

  tree = fixture();
  tree["sync/keys/seal.cpp"] = "#include \"sync/transport/push.h\"\n";
  const std::set<std::string> crossings = mutual_crossings(tree);
  EXPECT_EQ(crossings, (std::set<std::string>{"sync/keys/seal.cpp -> transport",
                                              "sync/transport/push.cpp -> keys"}));
  EXPECT_EQ(unlisted(crossings, {"sync/transport/push.cpp -> keys"}),
            std::vector<std::string>{"sync/keys/seal.cpp -> transport"});
  EXPECT_EQ(gone({}, {"sync/transport/push.cpp -> keys"}), std::vector<std::string>{"sync/transport/push.cpp -> keys"});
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

TEST(Layers, SyncRoadsCrossOnlyWhereTheyDoToday) {
  const std::set<std::string> crossings = mutual_crossings(read_tree(NORVO_SOURCE_DIR "/src"));
  EXPECT_EQ(unlisted(crossings, kKnownRoadCrossings), std::vector<std::string>{})
      << "a new include between two sync roads that include each other";
  EXPECT_EQ(gone(crossings, kKnownRoadCrossings), std::vector<std::string>{})
      << "a crossing is gone: take it off the list";
}

}  // namespace
