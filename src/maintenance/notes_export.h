// Writing a space's notes as Markdown files: the page renders every note,
// the plan says where each lands, and the folder "Norvo - {space} - {stamp}"
// appears whole, its images included, or not at all. Most of what is here is
// shared with the export of all the user's data.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "maintenance/export_folder_writer.h"
#include "maintenance/notes_export_plan.h"

namespace norvo {

namespace db {
class DbState;
}
struct LastExport;

struct ExportedNoteDto {
  std::string note_id;
  std::string content;  // the whole Markdown file
};
std::vector<ExportedNoteDto> read_exported_notes(json::Node list);

// The texts by note id (a note given twice: the later text), links to the
// images folder pointed one level up in the notes that lie in a folder.
using NoteContents = std::unordered_map<std::string, std::string>;
NoteContents note_contents_for_plan(std::vector<ExportedNoteDto> notes, const NotesExportPlan& plan);

// Exactly the notes of the plan, else ExportWriteError "as notas mudaram
// durante a exportação".
void check_notes_match_plan(const NotesExportPlan& plan, const NoteContents& contents);

// The notebook folders, then every note file, inside `folder`.
void write_notes_tree(ExportFolderWriter& writer, const std::filesystem::path& folder, const NotesExportPlan& plan,
                      const NoteContents& contents);

// (file name, bytes) of every image of a space.
using SpaceImages = std::vector<std::pair<std::string, std::string>>;
// "{folder}/imagens/{file}" for each image; nothing without images.
void write_space_images(ExportFolderWriter& writer, const std::filesystem::path& folder, const SpaceImages& images);

// The whole folder of one space's notes in `destination`; answers its path.
std::filesystem::path write_notes_export(const std::filesystem::path& destination, const std::string& name,
                                         const NotesExportPlan& plan, const NoteContents& contents,
                                         const SpaceImages& images, const Clock& clock);

// The local date and time as "%Y-%m-%d_%H%M%S".
std::string export_stamp(std::chrono::system_clock::time_point now);
// "Norvo - {space} - {stamp}", the space's part cut so that the temporary
// name of the folder fits one file name.
std::string notes_export_folder_name(std::string_view space_name, std::chrono::system_clock::time_point now);

// Where an export goes: the folder the user chooses (nothing when the
// dialog was closed), or the default folder of exports, created. Throws the
// commands' errors (logged).
std::optional<std::filesystem::path> export_destination(bool choose_location, std::string title,
                                                        std::string_view window);

// The command export_all_notes after its arguments were read: "null" when
// the dialog was closed, else the NotesExportDto text.
std::string export_all_notes(db::DbState& state, LastExport& last, const std::string& workspace_id,
                             bool choose_location, std::vector<ExportedNoteDto> notes, std::string_view window,
                             const Clock& clock);

}  // namespace norvo
