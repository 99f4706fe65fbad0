// The plan of a notes export: folders, file names, link targets and which
// notes were renamed, from the stored notebooks and notes alone.
#include "maintenance/notes_export_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "maintenance/notes_export.h"

namespace norvo {
namespace {

// Feeds the planner a source built by hand, with no database or disk, and checks the names it
// gives back. The first test fixes the exact result for one space full of awkward titles and
// repeated names. The second uses names far over the limit and checks properties instead: length,
// valid UTF-8, no two equal paths, and room for the temporary name that the export folder carries
// while it is written.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The link is the bare stem when no other note of the space has that stem, and the path with its
// folder otherwise. Renamed is true when the file name differs from the title by more than outer
// spaces.
struct Expected {
  std::string note_id, file, link;  // file: "{folder}/{name}" or "{name}"
  bool renamed;
};

TEST(NotesExportPlan, FoldersNamesAndLinkTargetsOfOneSpace) {
  NotesExportSource src;
  src.space_name = "Mesa de sábado";
  // "Aventuras" and "aventuras" differ in case alone and must not share a folder, since some file
  // systems would merge them. "..." leaves nothing usable and falls back to "Caderno".
  src.notebooks = {{"nbA", "Mesa A"}, {"nbB", "Mesa B"}, {"nbC", "Aventuras"},
                   {"nbD", "aventuras"}, {"nbE", "..."},   {"nbF", "Vazio"}};
  const std::string emoji = repeat("\xF0\x9F\x98\x80", 120);  // 480 bytes
  // Created in this order; listed in another, as the store lists them.
  const std::vector<std::pair<std::string, std::pair<std::string, std::optional<std::string>>>> notes = {
      {"n06", {"ata", "nbD"}},        {"n01", {"Ata", "nbA"}},           {"n02", {"Ata", "nbB"}},
      {"n03", {"Ata", std::nullopt}}, {"n04", {"Sessão", "nbC"}},        {"n05", {"Sessão", "nbC"}},
      {"n07", {"", std::nullopt}},    {"n08", {"  Diário ", "nbA"}},     {"n09", {"Órfã", "apagado"}},
      {"n10", {"a/../../b", "nbA"}},  {"n11", {"..", std::nullopt}},     {"n12", {"CON", std::nullopt}},
      {"n13", {"x\ty\x01z\n", std::nullopt}}, {"n14", {emoji, std::nullopt}},
  };
  for (const auto& [id, tn] : notes) {
    // The digits of the id become the second of creation: "n06" gives 00:00:06. This fixes the
    // order of creation however the list is arranged.
    src.notes.push_back({id, tn.first, "2026-01-01T00:00:" + id.substr(1) + ".000Z",
                         "2026-02-01T00:00:00.000Z", tn.second});
  }
  // The stem room leaves " (n)" and ".md" inside 255 bytes: 61 emoji.
  const std::string cut = repeat("\xF0\x9F\x98\x80", 61);

  const NotesExportPlan plan = plan_notes_export(src);
  EXPECT_EQ(plan.space_name, "Mesa de sábado");
  EXPECT_EQ(plan.notebook_folders,
            (std::vector<std::string>{"Mesa A", "Mesa B", "Aventuras", "aventuras (2)", "Caderno", "Vazio"}));
  // Notes without a notebook come first, then each notebook in its order, and by creation inside
  // each. n09 names a notebook that does not exist and lands at the top. n11 falls back to "Nota",
  // which n07 already took, so it becomes "Nota (2)". n14 keeps 61 emoji, 244 bytes; with ".md"
  // that is 247, which leaves 8 for a number.
  const std::vector<Expected> expected = {
      {"n03", "Ata.md", "Ata", false},
      {"n07", "Nota.md", "Nota", true},
      {"n09", "Órfã.md", "Órfã", false},
      {"n11", "Nota (2).md", "Nota (2)", true},
      {"n12", "CON (nota).md", "CON (nota)", true},
      {"n13", "x y z.md", "x y z", true},
      {"n14", cut + ".md", cut, true},
      {"n01", "Mesa A/Ata.md", "Mesa A/Ata", false},
      {"n08", "Mesa A/Diário.md", "Diário", false},
      {"n10", "Mesa A/a-..-..-b.md", "a-..-..-b", true},
      {"n02", "Mesa B/Ata.md", "Mesa B/Ata", false},
      {"n04", "Aventuras/Sessão.md", "Sessão", false},
      {"n05", "Aventuras/Sessão (2).md", "Sessão (2)", true},
      {"n06", "aventuras (2)/ata.md", "aventuras (2)/ata", false},
  };
  ASSERT_EQ(plan.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = plan.entries[i];
    const auto& x = expected[i];
    SCOPED_TRACE(x.note_id);
    EXPECT_EQ(e.note_id, x.note_id);
    EXPECT_EQ(e.folder ? *e.folder + "/" + e.file_name : e.file_name, x.file);
    EXPECT_EQ(e.link_target, x.link);
    EXPECT_EQ(e.name_differs, x.renamed);
    EXPECT_EQ(e.updated_at, "2026-02-01T00:00:00.000Z");
  }
  EXPECT_TRUE(plan_notes_export(NotesExportSource{}).entries.empty());
}

TEST(NotesExportPlan, LongNamesFitOneFileNameWithTheirNumbersAndTemporaries) {
  // 480 bytes, which must be cut, and 240 bytes, which fit.
  const std::string four_byte = repeat("\xF0\x9F\x90\x89", 120), two_byte = repeat("ç", 120);
  NotesExportSource src;
  src.space_name = four_byte;
  src.notebooks = {{"a", four_byte}, {"b", four_byte}};
  for (int i = 0; i < 12; ++i) {
    // Each folder gets three notes of each title, so numbers are needed besides the cut. The final
    // period makes the short title differ from its file name as well.
    src.notes.push_back({"n" + std::to_string(100 + i), i % 2 ? four_byte : two_byte + ".",
                         "2026-01-01T00:00:00.000Z", "", std::string(i < 6 ? "a" : "b")});
  }
  const NotesExportPlan plan = plan_notes_export(src);
  ASSERT_EQ(plan.notebook_folders.size(), 2u);
  EXPECT_NE(plan.notebook_folders[0], plan.notebook_folders[1]);
  for (const auto& f : plan.notebook_folders) EXPECT_LE(f.size(), kFileNameMaxBytes) << f;
  std::set<std::string> files;
  for (const auto& e : plan.entries) {
    EXPECT_LE(e.file_name.size(), kFileNameMaxBytes) << e.file_name;
    EXPECT_TRUE(is_valid_utf8(e.file_name)) << e.file_name;
    EXPECT_TRUE(e.name_differs);
    // insert reports false for a path already seen, which would mean one note overwriting another.
    EXPECT_TRUE(files.insert(*e.folder + "/" + e.file_name).second) << e.file_name;
  }
  const std::string name = notes_export_folder_name(src.space_name, std::chrono::system_clock::now());
  EXPECT_TRUE(name.starts_with("Norvo - \xF0\x9F\x90\x89"));
  // While it is written, the folder is called "." + name + ".parcial-" + a 36 character id. That
  // adds 1 + 9 + 36 = 46 bytes, which the name has to leave free.
  EXPECT_LE(std::string(".").size() + name.size() + std::string(".parcial-").size() + 36, kFileNameMaxBytes);
  EXPECT_TRUE(is_valid_utf8(name));
}

}  // namespace
}  // namespace norvo
