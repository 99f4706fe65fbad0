// The export the crash test's child writes and the test checks: a few
// notebooks, notes of about a kilobyte and two images.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "maintenance/notes_export.h"
#include "maintenance/notes_export_plan.h"

namespace norvo::test {

inline constexpr const char* kCrashExportName = "Norvo - Mesa - 2025-03-05_140709";

struct CrashExport {
  NotesExportPlan plan;
  NoteContents contents;
  SpaceImages images;
};

inline CrashExport crash_export(int notes) {
  NotesExportSource src;
  src.space_name = "Mesa";
  src.notebooks = {{"a", "Mesa A"}, {"b", "Mesa B"}, {"c", "Vazio"}};
  std::vector<ExportedNoteDto> texts;
  for (int i = 0; i < notes; ++i) {
    const std::string id = "n" + std::to_string(10000 + i);
    src.notes.push_back({id, "Sessão " + std::to_string(i % 7), "2025-01-01T00:00:00.000Z",
                         "2025-02-01T00:00:00.000Z",
                         i % 3 == 2 ? std::nullopt : std::optional<std::string>(i % 3 ? "b" : "a")});
    texts.push_back({id, std::string(1000, static_cast<char>('a' + i % 26)) + " ](imagens/x.png)"});
  }
  CrashExport e;
  e.plan = plan_notes_export(src);
  e.contents = note_contents_for_plan(std::move(texts), e.plan);
  e.images = {{"x.png", std::string(3000, 'p')}, {"y.jpg", std::string(5000, 'j')}};
  return e;
}

// What a whole folder of that export holds: relative path to bytes, "/"
// for a folder.
inline std::map<std::string, std::string> crash_export_tree(const CrashExport& e) {
  std::map<std::string, std::string> out;
  for (const auto& f : e.plan.notebook_folders) out[f] = "/";
  for (const auto& n : e.plan.entries)
    out[n.folder ? *n.folder + "/" + n.file_name : n.file_name] = e.contents.at(n.note_id);
  out["imagens"] = "/";
  for (const auto& [file, bytes] : e.images) out["imagens/" + file] = bytes;
  return out;
}

}  // namespace norvo::test
