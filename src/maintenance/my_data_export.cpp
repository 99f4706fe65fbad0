/*
 * Builds one folder from the spaces the page sent and answers with its path and counts as JSON.
 * export_my_data drives it: it weighs the incoming texts, pairs them with plans and images read
 * from the database, settles the destination, then hands everything to write_my_data_export, which
 * does the disk work through a single ExportFolderWriter. The notes and images of a space are
 * written by the same functions the notes export uses. LastExport changes only after the writer
 * has finished, so a failed run leaves the previous folder in place.
 */
#include "maintenance/my_data_export.h"

#include <exception>
#include <mutex>

#include "maintenance/maintenance_states.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "notebooks/assets.h"
#include "store/mod.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDataBytes = 512 * 1024 * 1024;

}  // namespace

// A missing calendar or sessions field leaves the optional empty and later gives no file, while a
// field holding an empty string still gives an empty file.
std::vector<SpaceDataDto> read_space_data(json::Node list) {
  return list.list<SpaceDataDto>([](json::Node item) {
    SpaceDataDto d;
    json::Fields(item, "struct SpaceDataDto")
        .required("workspaceId", [&](json::Node v) { d.workspace_id = v.string(); })
        .required("notes", [&](json::Node v) { d.notes = read_exported_notes(v); })
        .optional("calendarIcs", [&](json::Node v) { d.calendar_ics = v.string(); })
        .optional("sessionsCsv", [&](json::Node v) { d.sessions_csv = v.string(); })
        .read();
    return d;
  });
}

fs::path write_my_data_export(const fs::path& destination, const std::string& name, const std::string& readme,
                              const std::vector<MyDataSpace>& spaces, const Clock& clock) {
  // Every space is checked before the writer exists, so a mismatch in the last one stops the
  // export before the first file is written.
  for (const auto& s : spaces) check_notes_match_plan(s.plan, s.contents);
  ExportFolderWriter writer(destination, name, clock);
  writer.write_file(writer.root() / "LEIA-ME.txt", readme, "LEIA-ME");
  // Bytes left for a space's name once a " (n)" may follow it. With 9 spaces the call gets 10,
  // counts the digits of 11 and reserves 5 bytes.
  const std::size_t room = kFileNameMaxBytes - dedupe_suffix_room(spaces.size() + 1);
  for (const auto& s : spaces) {
    const std::string space_name = fit_name_bytes(export_safe_name(s.plan.space_name, "Espaço"), room);
    // The folder is made before the next space asks for its name, so a second space called the
    // same is compared with a root that already holds the first.
    const fs::path folder = unique_folder_path(writer.root(), space_name);
    writer.make_folder(folder, "criar a pasta \"" + folder.filename().string() + "\"");
    write_notes_tree(writer, folder, s.plan, s.contents);
    write_space_images(writer, folder, s.images);
    if (s.calendar_ics) writer.write_file(folder / "calendario.ics", *s.calendar_ics, "calendário");
    if (s.sessions_csv) writer.write_file(folder / "sessoes.csv", *s.sessions_csv, "sessões");
  }
  return writer.finish();
}

std::string export_my_data(db::DbState& state, LastExport& last, bool choose_location,
                           std::vector<SpaceDataDto> spaces, const std::string& readme, std::string_view window,
                           const Clock& clock) {
  // The limit covers the readme and the texts of all spaces together; images are not part of the
  // sum. It is tested before the database is read or a dialog opens.
  std::size_t total = readme.size();
  for (const auto& s : spaces) {
    for (const auto& n : s.notes) total += n.content.size();
    if (s.calendar_ics) total += s.calendar_ics->size();
    if (s.sessions_csv) total += s.sessions_csv->size();
  }
  if (total > kMaxDataBytes) throw validation_error("Os dados são grandes demais para baixar de uma vez.");

  std::vector<MyDataSpace> ready;
  ready.reserve(spaces.size());
  std::size_t notes = 0, images = 0;
  for (auto& s : spaces) {
    MyDataSpace r;
    // The plan comes first because note_contents_for_plan needs it to know which notes lie in a
    // notebook folder. The workspace id is still used for the images, so it is not moved out with
    // the texts.
    r.plan = build_notes_export_plan(state, s.workspace_id);
    r.contents = note_contents_for_plan(std::move(s.notes), r.plan);
    r.images = state.with_conn([&](sqlite3* conn) { return db::list_space_assets(conn, s.workspace_id); });
    r.calendar_ics = std::move(s.calendar_ics);
    r.sessions_csv = std::move(s.sessions_csv);
    notes += r.plan.entries.size();
    images += r.images.size();
    ready.push_back(std::move(r));
  }
  // Reading comes before asking, so a database failure is reported without the user having chosen
  // a folder for nothing. The stamp is taken after the dialog, so it tells when writing began.
  const auto destination = export_destination(choose_location, "Escolher a pasta para os seus dados", window);
  if (!destination) return "null";

  fs::path folder;
  try {
    folder = write_my_data_export(*destination, "Meus dados do Norvo - " + export_stamp(clock.now_utc()), readme,
                                  ready, clock);
  } catch (const ExportWriteError& e) {
    // The wording picks the answer: check_notes_match_plan puts "mudaram" in its message.
    // Rewording it there without changing this search would turn "try again" into a storage error.
    const std::string text = e.what();
    write_log(LogLevel::Erro, "[Norvo Meus dados] Falha ao gravar: " + text);
    if (text.find("mudaram") != std::string::npos)
      throw validation_error("As notas mudaram durante a cópia. Tente de novo.");
    throw storage_error(
        "Não foi possível gravar os seus dados. Verifique se a pasta permite gravação e se há espaço livre.");
  } catch (const std::exception& e) {
    write_log(LogLevel::Erro, std::string("[Norvo Meus dados] Tarefa de gravação interrompida: ") + e.what());
    throw storage_error("Não foi possível gravar os seus dados.");
  }

  const std::string folder_name = folder.filename().string();
  write_log(LogLevel::Info, "[Norvo Meus dados] " + std::to_string(ready.size()) + " espaços, " +
                                std::to_string(notes) + " notas e " + std::to_string(images) +
                                " imagens gravados em \"" + folder_name + "\".");
  {
    std::lock_guard lock(last.mu);
    last.folder = folder;
  }
  json::Ordered dto;
  dto["path"] = folder.string();
  dto["folderName"] = folder_name;
  dto["spaceCount"] = ready.size();
  dto["noteCount"] = notes;
  dto["imageCount"] = images;
  return json::write(dto);
}

}  // namespace norvo
