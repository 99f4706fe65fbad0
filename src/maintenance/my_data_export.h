// Everything the user may take away, in one new folder: the readme, and
// per chosen space its notes as Markdown in notebook folders, its images,
// its calendar and its play-session records, as the page prepared them.
// The folder "Meus dados do Norvo - {stamp}" appears whole or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "maintenance/notes_export.h"

namespace norvo {

struct SpaceDataDto {
  std::string workspace_id;
  std::vector<ExportedNoteDto> notes;
  std::optional<std::string> calendar_ics;  // none: no calendar file
  std::optional<std::string> sessions_csv;  // none: no sessions file
};
std::vector<SpaceDataDto> read_space_data(json::Node list);

// One space ready to be written.
struct MyDataSpace {
  NotesExportPlan plan;
  NoteContents contents;
  SpaceImages images;
  std::optional<std::string> calendar_ics, sessions_csv;
};

// The whole folder in `destination`; answers its path.
std::filesystem::path write_my_data_export(const std::filesystem::path& destination, const std::string& name,
                                           const std::string& readme, const std::vector<MyDataSpace>& spaces,
                                           const Clock& clock);

// The command export_my_data after its arguments were read: "null" when
// the dialog was closed, else the MyDataExportDto text.
std::string export_my_data(db::DbState& state, LastExport& last, bool choose_location,
                           std::vector<SpaceDataDto> spaces, const std::string& readme, std::string_view window,
                           const Clock& clock);

}  // namespace norvo
