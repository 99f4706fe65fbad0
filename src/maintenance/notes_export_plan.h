// Where every note of a space lands when its notes are exported: a folder
// per live notebook, a Markdown file per live note, names every desktop file
// system takes and unique in their folder, and the text other exported
// notes link to it by. The same stored notebooks and notes always give the
// same plan.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace norvo::db {
class DbState;
}

namespace norvo {

struct NotesExportPlanEntry {
  std::string note_id;
  std::string title;  // as stored
  std::string file_name;  // "{stem}.md"
  std::string link_target;  // the stem, or "{folder}/{stem}"
  std::string updated_at;
  std::optional<std::string> folder;  // none: the top level
  bool name_differs = false;  // the stem is not the title trimmed
};

struct NotesExportPlan {
  std::string space_name;  // as stored
  std::vector<std::string> notebook_folders;  // in notebook order
  std::vector<NotesExportPlanEntry> entries;  // in export order
};

// What the plan is made from, read in one hold of the database lock.
struct NotesExportSource {
  struct Notebook {
    std::string id, name;
  };
  struct Note {
    std::string id, title, created_at, updated_at;
    std::optional<std::string> notebook_id;
  };
  std::vector<Notebook> notebooks;  // live ones, in notebook order
  std::vector<Note> notes;  // live ones
  std::string space_name;
};

// The live notebooks and notes of the space and its name. The first two
// reads check the user's session and role and fail as they do; a space that
// cannot be read is logged and answered STORAGE_ERROR "Não foi possível ler
// o espaço de trabalho.".
NotesExportSource read_notes_export_source(sqlite3* conn, std::string_view workspace_id);

NotesExportPlan plan_notes_export(const NotesExportSource& source);

// Reads under the lock, plans after it. The database not being reachable is
// logged and answered STORAGE_ERROR "Não foi possível ler as notas para
// exportar.".
NotesExportPlan build_notes_export_plan(db::DbState& state, std::string_view workspace_id);

// The answer of plan_notes_export: {noteId, title, linkTarget} per entry.
json::Ordered export_links_json(const NotesExportPlan& plan);

// Room for " (n)" after a name deduplicated among `names` others.
std::size_t dedupe_suffix_room(std::size_t names);

// `name` cut at a character boundary to at most `room` bytes, blanks and
// dots left at the cut trimmed as a safe name's ends are.
std::string fit_name_bytes(std::string name, std::size_t room);

}  // namespace norvo
