/*
 * Turns note texts rendered by the page into a folder of Markdown files and images.
 * export_all_notes checks sizes, builds the plan from the database, adjusts the texts to it, reads
 * the images, settles the destination and calls write_notes_export. The plan decides the paths and
 * the page supplies the contents; the two are joined by note id and must name exactly the same
 * notes before writing starts. The tree, image, stamp and destination helpers take no state from
 * the command, which lets the export of all the user's data reuse them.
 */
#include "maintenance/notes_export.h"

#include <time.h>

#include <exception>
#include <mutex>
#include <unordered_set>

#include "maintenance/maintenance_states.h"
#include "calendar/reminders.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "maintenance/exports_folder.h"
#include "notebooks/assets.h"
#include "platform/file_dialog_ask.h"
#include "platform/shell_services.h"
#include "store/mod.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

// Limit for a single note, 20 MiB; the next one, 512 MiB, is for all the notes of one export
// together.
constexpr std::size_t kMaxNoteBytes = 20 * 1024 * 1024;
constexpr std::size_t kMaxNotesBytes = 512 * 1024 * 1024;
// ".{name}.parcial-{uuid}": what the temporary adds to a folder's name.
constexpr std::size_t kTemporaryNameExtra = 1 + std::string_view(".parcial-").size() + 36;

// The page writes image links for the top level of the export.
void point_images_one_level_up(std::string& text) {
  // "![a](imagens/x.png)" becomes "![a](../imagens/x.png)". A link that already starts with "../"
  // does not match, so a second pass would change nothing.
  static constexpr std::string_view kFrom = "](imagens/", kTo = "](../imagens/";
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(kFrom, start)) != std::string::npos; start = at + kFrom.size()) {
    // Space is reserved at the first match only, so a note without image links costs no
    // allocation.
    if (out.empty()) out.reserve(text.size() + 64);
    out.append(text, start, at - start).append(kTo);
  }
  // A match moves start past its end, so zero means there was none and the text stays as it is.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// A time that cannot be parsed gives nothing instead of an error: one odd date must not stop the
// whole export, and the note is then written without a time of its own.
std::optional<std::chrono::system_clock::time_point> file_time(const std::string& updated_at) {
  try {
    return parse_reminder_time(updated_at);  // the RFC 3339 reader that takes offsets
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// Only notes whose file name differs from their title are listed under "renamed", with the path
// relative to the export folder, as in "Caderno/Nota.md".
json::Ordered notes_export_json(const fs::path& folder, const NotesExportPlan& plan) {
  json::Ordered renamed = json::Ordered::array();
  for (const auto& e : plan.entries) {
    if (!e.name_differs) continue;
    json::Ordered r;
    r["title"] = e.title;
    r["file"] = e.folder ? *e.folder + "/" + e.file_name : e.file_name;
    renamed.push_back(std::move(r));
  }
  json::Ordered dto;
  dto["path"] = folder.string();
  dto["folderName"] = folder.filename().string();
  dto["noteCount"] = plan.entries.size();
  dto["notebookCount"] = plan.notebook_folders.size();
  dto["renamed"] = std::move(renamed);
  return dto;
}

}  // namespace

std::vector<ExportedNoteDto> read_exported_notes(json::Node list) {
  return list.list<ExportedNoteDto>([](json::Node item) {
    ExportedNoteDto d;
    json::Fields(item, "struct ExportedNoteDto")
        .required("noteId", [&](json::Node v) { d.note_id = v.string(); })
        .required("content", [&](json::Node v) { d.content = v.string(); })
        .read();
    return d;
  });
}

// Must run once per export, before the check and the writing. Notes at the top level keep their
// links, since the images folder lies beside them. Ids the plan does not know are kept here, for
// check_notes_match_plan to find.
NoteContents note_contents_for_plan(std::vector<ExportedNoteDto> notes, const NotesExportPlan& plan) {
  NoteContents contents;
  contents.reserve(notes.size());
  for (auto& n : notes) contents.insert_or_assign(std::move(n.note_id), std::move(n.content));
  for (const auto& e : plan.entries) {
    if (!e.folder) continue;
    if (auto it = contents.find(e.note_id); it != contents.end()) point_images_one_level_up(it->second);
  }
  return contents;
}

void check_notes_match_plan(const NotesExportPlan& plan, const NoteContents& contents) {
  std::unordered_set<std::string_view> planned;
  planned.reserve(plan.entries.size());
  for (const auto& e : plan.entries) planned.insert(e.note_id);
  // Equal sizes plus every given id being planned prove the sets equal. With a and b planned and a
  // and c given, the sizes agree but c fails; with only a given, the sizes already differ.
  bool same = planned.size() == contents.size();
  for (auto it = contents.begin(); same && it != contents.end(); ++it) same = planned.contains(it->first);
  if (!same) throw ExportWriteError("as notas mudaram durante a exportação");
}

// Expects check_notes_match_plan to have passed: contents.at throws for a planned note without
// text. Folders are made first, also for notebooks without notes, so those appear empty in the
// export.
void write_notes_tree(ExportFolderWriter& writer, const fs::path& folder, const NotesExportPlan& plan,
                      const NoteContents& contents) {
  for (const auto& name : plan.notebook_folders) writer.make_folder(folder / name, "criar a pasta \"" + name + "\"");
  for (const auto& e : plan.entries) {
    const fs::path path = e.folder ? folder / *e.folder / e.file_name : folder / e.file_name;
    writer.write_file(path, contents.at(e.note_id), "gravar \"" + e.file_name + "\"", file_time(e.updated_at));
  }
}

void write_space_images(ExportFolderWriter& writer, const fs::path& folder, const SpaceImages& images) {
  if (images.empty()) return;
  const fs::path dir = folder / "imagens";
  // A notebook may be called "imagens" too; its folder then holds them.
  writer.make_folder(dir, "pasta de imagens", true);
  for (const auto& [file, bytes] : images) writer.write_file(dir / file, bytes, "imagem " + file);
}

fs::path write_notes_export(const fs::path& destination, const std::string& name, const NotesExportPlan& plan,
                            const NoteContents& contents, const SpaceImages& images, const Clock& clock) {
  // Before the writer is constructed, so that a mismatch leaves nothing on disk to undo.
  check_notes_match_plan(plan, contents);
  ExportFolderWriter writer(destination, name, clock);
  write_notes_tree(writer, writer.root(), plan, contents);
  write_space_images(writer, writer.root(), images);
  return writer.finish();
}

// Gives 17 characters, such as "2024-03-05_140709", with no colon, which some file systems refuse
// in names. Names made from it sort by time.
std::string export_stamp(std::chrono::system_clock::time_point now) {
  const time_t secs = std::chrono::system_clock::to_time_t(now);
  tm local{};
  localtime_r(&secs, &local);
  char text[32];
  const std::size_t n = strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
  return std::string(text, n);
}

// The frame "Norvo -  - " takes 11 bytes and the stamp 17; the temporary name adds 1 + 9 + 36 =
// 46. The space's part therefore gets kFileNameMaxBytes less 74, and only that part is cut, so the
// stamp stays whole.
std::string notes_export_folder_name(std::string_view space_name, std::chrono::system_clock::time_point now) {
  const std::string stamp = export_stamp(now);
  const std::size_t fixed = std::string_view("Norvo -  - ").size() + stamp.size();
  return "Norvo - " + fit_name_bytes(export_safe_name(space_name, "Espaço"), kFileNameMaxBytes - kTemporaryNameExtra - fixed) +
         " - " + stamp;
}

std::optional<fs::path> export_destination(bool choose_location, std::string title, std::string_view window) {
  const fs::path folder = exports_folder();
  if (choose_location) {
    std::error_code ec;
    platform::FolderRequest request{std::string(window), std::move(title), std::nullopt};
    // The default folder may not exist yet, as it is created only on the other branch; the dialog
    // then opens without a starting place.
    if (fs::is_directory(folder, ec)) request.start_folder = folder;
    const auto chosen =
        platform::ask_folder_location(platform_services().dialogs, request, "[Norvo Exportação] Falha no seletor de pastas: ",
                                      "Não foi possível abrir o seletor de pastas.");
    if (!chosen) return std::nullopt;
    // The dialog can return a place that has an address but no path on disk. Files cannot be
    // written there, so it is refused as the user's input and not as a storage failure.
    if (!chosen->path) {
      write_log(LogLevel::Erro, "[Norvo Exportação] Pasta escolhida inválida: " + chosen->address);
      throw validation_error("O local escolhido não é uma pasta do computador.");
    }
    return *chosen->path;
  }
  std::error_code ec;
  // A folder that already exists is not an error here, so repeated exports pass through.
  fs::create_directories(folder, ec);
  if (ec) {
    write_log(LogLevel::Erro, "[Norvo Exportação] Falha ao criar a pasta de exportações: " + ec.message());
    throw storage_error("Não foi possível criar a pasta de exportações.");
  }
  return folder;
}

std::string export_all_notes(db::DbState& state, LastExport& last, const std::string& workspace_id,
                             bool choose_location, std::vector<ExportedNoteDto> notes, std::string_view window,
                             const Clock& clock) {
  // Sizes are tested before any reading. The sum may be within its limit while one note is over
  // its own, so both are tracked.
  std::size_t total = 0;
  bool too_large = false;
  for (const auto& n : notes) {
    total += n.content.size();
    too_large = too_large || n.content.size() > kMaxNoteBytes;
  }
  if (total > kMaxNotesBytes || too_large) throw validation_error("As notas são grandes demais para exportar de uma vez.");

  // Built anew from the database, not taken from the page. If a note was added or deleted since
  // the page rendered them, the ids differ and write_notes_export refuses.
  const NotesExportPlan plan = build_notes_export_plan(state, workspace_id);
  const NoteContents contents = note_contents_for_plan(std::move(notes), plan);
  const SpaceImages images = state.with_conn([&](sqlite3* conn) { return db::list_space_assets(conn, workspace_id); });
  const auto destination = export_destination(choose_location, "Escolher a pasta para exportar as notas", window);
  if (!destination) return "null";

  fs::path folder;
  try {
    folder = write_notes_export(*destination, notes_export_folder_name(plan.space_name, clock.now_utc()), plan,
                                contents, images, clock);
  } catch (const ExportWriteError& e) {
    // Only the mismatch message contains "mudaram". It asks the user to try again, while other
    // write errors point to permissions and free space.
    const std::string text = e.what();
    write_log(LogLevel::Erro, "[Norvo Exportação] Falha ao exportar: " + text);
    if (text.find("mudaram") != std::string::npos)
      throw validation_error("As notas mudaram durante a exportação. Tente exportar de novo.");
    throw storage_error(
        "Não foi possível exportar as notas. Verifique se a pasta permite gravação e se há espaço livre.");
  } catch (const std::exception& e) {
    write_log(LogLevel::Erro, std::string("[Norvo Exportação] Tarefa de gravação interrompida: ") + e.what());
    throw storage_error("Não foi possível exportar as notas.");
  }

  const std::string folder_name = folder.filename().string();
  write_log(LogLevel::Info, "[Norvo Exportação] " + std::to_string(plan.entries.size()) + " notas e " +
                                std::to_string(plan.notebook_folders.size()) + " cadernos exportados para \"" +
                                folder_name + "\".");
  {
    // Reached only once the folder is complete, so a closed dialog or a failure keeps the earlier
    // one. The lock covers just the assignment, not the writing.
    std::lock_guard lock(last.mu);
    last.folder = folder;
  }
  return json::write(notes_export_json(folder, plan));
}

}  // namespace norvo
