/*
 * Decides folder, file name and link text for the notes of a space without touching the disk.
 * build_notes_export_plan copies what it needs out of the database under the lock, and
 * plan_notes_export works on that copy alone. Planning names the notebook folders, sorts the
 * notes, gives each a name unused in its folder, and then settles link targets, which need the
 * names of all notes. The sort comes before the naming because it decides which of two equal
 * titles keeps the plain name.
 */
#include "maintenance/notes_export_plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "notebooks/notebooks.h"
#include "notes/notes.h"
#include "store/mod.h"
#include "store/store_failures.h"

namespace norvo {

namespace {

constexpr std::string_view kNoteExtension = ".md";

// The note's Markdown file name "{stem}.md", " (n)" included, must fit one
// file name; a notebook's folder with its " (n)" too.
std::string fitted_stem(std::string_view title, std::size_t notes) {
  // With 120 notes, ".md" takes 3 bytes and " (121)" takes 6, so the stem may use
  // kFileNameMaxBytes less 9. The count is of the whole space, which is enough for any one folder.
  return fit_name_bytes(export_safe_name(title, "Nota"),
                        kFileNameMaxBytes - kNoteExtension.size() - dedupe_suffix_room(notes));
}

}  // namespace

// Uses the digits of names + 1, so 8 names reserve 4 bytes and 9 names reserve 5, for " (10)".
std::size_t dedupe_suffix_room(std::size_t names) {
  return std::string_view(" ()").size() + std::to_string(names + 1).size();
}

std::string fit_name_bytes(std::string name, std::size_t room) {
  if (name.size() <= room) return name;
  // Cutting "ab. cd" to 4 bytes leaves "ab. ", which is trimmed to "ab". Names that already fit
  // return above untouched.
  std::string_view kept = cut_at_char_boundary(name, room);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.remove_suffix(1);
  return std::string(kept);
}

// The listings must stay ahead of the query for the name: they check session and role, and that
// query has no such check.
NotesExportSource read_notes_export_source(sqlite3* conn, std::string_view workspace_id) {
  NotesExportSource source;
  for (auto& nb : db::list_notebooks(conn, workspace_id))
    source.notebooks.push_back({std::move(nb.id), std::move(nb.name)});
  for (auto& n : db::list_notes(conn, workspace_id, std::nullopt, std::nullopt, false)) {
    source.notes.push_back({std::move(n.id), std::move(n.title), std::move(n.created_at),
                            std::move(n.updated_at), std::move(n.notebook_id)});
  }
  try {
    db::Statement st(conn, "SELECT name FROM workspaces WHERE id = ?1");
    st.bind(1, workspace_id);
    // Thrown inside the try, so a missing space is logged and answered like a failed query.
    if (!st.step()) throw db::no_row_error();
    source.space_name = st.text(0);
  } catch (const SqliteError& e) {
    write_log(LogLevel::Erro, "[Norvo Exportação] Espaço não encontrado: " + e.message());
    throw storage_error("Não foi possível ler o espaço de trabalho.");
  }
  return source;
}

NotesExportPlan plan_notes_export(const NotesExportSource& source) {
  NotesExportPlan plan;
  plan.space_name = source.space_name;

  // Each notebook's folder and its place in notebook order (from 1).
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> notebooks;
  std::set<std::string> folder_names;
  const std::size_t folder_room = kFileNameMaxBytes - dedupe_suffix_room(source.notebooks.size());
  for (const auto& nb : source.notebooks) {
    // Cut before deduplicating, since two long names may become equal only after the cut.
    std::string folder = dedupe_name(fit_name_bytes(export_safe_name(nb.name, "Caderno"), folder_room), folder_names);
    // The place is the folder's index plus one, read before the push, because 0 is kept for the
    // top level.
    notebooks.emplace(nb.id, std::make_pair(plan.notebook_folders.size() + 1, folder));
    plan.notebook_folders.push_back(std::move(folder));
  }

  struct Placed {
    std::size_t position;  // 0: the top level
    const NotesExportSource::Note* note;
    const std::string* folder;
  };
  std::vector<Placed> order;
  order.reserve(source.notes.size());
  for (const auto& note : source.notes) {
    Placed p{0, &note, nullptr};
    if (note.notebook_id) {
      // A note whose notebook is not among the live ones falls to the top level instead of being
      // left out. The folder pointer stays valid because the map no longer changes.
      if (auto it = notebooks.find(*note.notebook_id); it != notebooks.end()) {
        p.position = it->second.first;
        p.folder = &it->second.second;
      }
    }
    order.push_back(p);
  }
  // Notebook order, then creation time compared as text, then id. The id settles equal times, so
  // the same notes get the same suffixes on a later run.
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    if (a.position != b.position) return a.position < b.position;
    if (a.note->created_at != b.note->created_at) return a.note->created_at < b.note->created_at;
    return a.note->id < b.note->id;
  });

  // One set of used names per folder, the top level's included.
  std::map<std::size_t, std::set<std::string>> used;
  std::unordered_map<std::string, std::size_t> stem_counts;
  std::vector<std::string> lowered;
  plan.entries.reserve(order.size());
  lowered.reserve(order.size());
  for (const Placed& p : order) {
    NotesExportPlanEntry e;
    e.note_id = p.note->id;
    e.title = p.note->title;
    e.updated_at = p.note->updated_at;
    if (p.folder != nullptr) e.folder = *p.folder;
    std::string stem = dedupe_name(fitted_stem(p.note->title, source.notes.size()), used[p.position]);
    // Blanks around the title do not count as a rename; a replaced character, a cut or a " (n)"
    // does.
    e.name_differs = stem != trim_white_space(p.note->title);
    e.file_name = stem + std::string(kNoteExtension);
    // Counted in lower case, so "Ideias" and "ideias" in different folders are treated as one link
    // text. The list runs parallel to plan.entries and is read by index below.
    lowered.push_back(to_lower_full(stem));
    ++stem_counts[lowered.back()];
    e.link_target = std::move(stem);
    plan.entries.push_back(std::move(e));
  }
  // A stem that several notes share is told apart by its folder.
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    // Needs the final counts, hence the second pass. If "Ideias" lies both in "Casa" and at the
    // top level, the first is linked as "Casa/Ideias" and the second stays "Ideias", having no
    // folder to add.
    auto& e = plan.entries[i];
    if (e.folder && stem_counts[lowered[i]] > 1) e.link_target = *e.folder + "/" + e.link_target;
  }
  return plan;
}

NotesExportPlan build_notes_export_plan(db::DbState& state, std::string_view workspace_id) {
  NotesExportSource source;
  try {
    // The source owns its strings, so nothing from the connection is used once the lock is
    // released.
    source = state.with_conn([&](sqlite3* conn) { return read_notes_export_source(conn, workspace_id); });
  } catch (const DbError& e) {
    write_log(LogLevel::Erro, "[Norvo Exportação] Banco indisponível: " + e.display());
    throw storage_error("Não foi possível ler as notas para exportar.");
  }
  return plan_notes_export(source);
}

// Keeps the export order of the plan, and gives an empty array for a space without notes.
json::Ordered export_links_json(const NotesExportPlan& plan) {
  json::Ordered list = json::Ordered::array();
  for (const auto& e : plan.entries) {
    json::Ordered link;
    link["noteId"] = e.note_id;
    link["title"] = e.title;
    link["linkTarget"] = e.link_target;
    list.push_back(std::move(link));
  }
  return list;
}

}  // namespace norvo
