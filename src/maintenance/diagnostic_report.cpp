/*
 * Builds the plain-text diagnostic and writes files through the platform's save dialog.
 * build_diagnostic_report gathers facts from the database, the data folder, the system and the web
 * engine, appends the scrubbed log tail and at the end replaces the profile folder over the
 * finished text. store_draft parks a text in a DiagnosticDraft behind its mutex and
 * take_draft_copy reads it back, so a draft must be stored before one can be taken.
 * save_through_dialog knows nothing of drafts: it receives bytes and writes them where the user
 * chose.
 */
#include "maintenance/diagnostic_report.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/build_settings.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_dialog_ask.h"
#include "platform/shell_services.h"
#include "maintenance/error_report.h"
#include "store/mod.h"

namespace norvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSep = " \xC2\xB7 ";
constexpr std::size_t kLogTailChars = 2'097'152;

// localtime_r fills the caller's struct instead of the shared buffer localtime uses, so two
// threads reading the time cannot overwrite each other's result.
std::tm local_tm(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return local;
}

// Byte offset where the last `n` characters begin.
std::size_t offset_of_last_chars(std::string_view s, std::size_t n) {
  // Walks back from the end and counts a character at each byte that is not a UTF-8 continuation
  // byte (10xxxxxx), so the offset lands on a lead byte. For "ação" (six bytes) and n = 2 it
  // passes "o", then both bytes of "ã", and returns 3. A text of n characters or fewer gives 0.
  std::size_t seen = 0, i = s.size();
  while (i > 0 && seen < n) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
  }
  return i;
}

// Searches a lowered copy but cuts from the original, so the text around a match keeps its case.
// This relies on ascii_lower leaving each byte at its position; a lowering that changed lengths
// would shift the cuts.
std::string replace_ignoring_case(std::string_view text, std::string_view needle) {
  // An empty needle would be found without the search ever moving forward, and the loop would not
  // end.
  if (needle.empty()) return std::string(text);
  const std::string hay = ascii_lower(text), low = ascii_lower(needle);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = hay.find(low, at)) != std::string::npos; at = found + low.size()) {
    out.append(text.substr(at, found - at));
    out += "%USERPROFILE%";
  }
  out.append(text.substr(at));
  return out;
}

std::string replace_all(std::string s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) out += to;
    else out += c;
  }
  return out;
}

// counts is positional: its indices follow kCounts and are read by number in
// build_diagnostic_report.
struct DatabaseFacts {
  std::string integrity;
  std::uint64_t size = 0;
  std::vector<std::string> migrations;
  std::int64_t counts[10] = {};
  std::vector<std::pair<std::int64_t, std::string>> holiday_years;
};

// Gives the facts, or the error's text when the database cannot be read, so the report is still
// built and shows the reason in place of the counts. Exceptions of other types pass through.
std::variant<DatabaseFacts, std::string> read_database_facts(db::DbState& state) {
  // The order is a contract with build_diagnostic_report, which prints c[2] as notes, c[3] as
  // notes in the trash, and so on. A query added or moved here needs the same change there, and a
  // new one also a larger DatabaseFacts::counts.
  static constexpr const char* kCounts[10] = {
      "SELECT COUNT(*) FROM workspaces",
      "SELECT COUNT(*) FROM notebooks",
      "SELECT COUNT(*) FROM notes WHERE is_trashed = 0",
      "SELECT COUNT(*) FROM notes WHERE is_trashed = 1",
      "SELECT COUNT(*) FROM note_versions",
      "SELECT COUNT(*) FROM note_links",
      "SELECT COUNT(*) FROM events WHERE is_trashed = 0",
      "SELECT COUNT(*) FROM events WHERE is_trashed = 1",
      "SELECT COUNT(*) FROM event_overrides",
      "SELECT COUNT(*) FROM note_event_relations",
  };
  try {
    return state.with_conn([&](sqlite3* conn) -> DatabaseFacts {
      DatabaseFacts f;
      {
        // quick_check answers a single "ok" row when it finds nothing wrong and a row for each
        // problem otherwise; only the first row reaches the report.
        db::Statement st(conn, "PRAGMA quick_check;");
        f.integrity = st.step() ? st.text(0) : std::string();
      }
      f.migrations = db::applied_migration_versions(conn);
      std::error_code ec;
      // The error_code overload does not throw for a failed reading: the size becomes 0 and the
      // other facts survive.
      const auto size = fs::file_size(state.db_path(), ec);
      f.size = ec ? 0 : size;
      for (int i = 0; i < 10; ++i) {
        db::Statement st(conn, kCounts[i]);
        f.counts[i] = st.step() ? st.int64(0) : 0;
      }
      db::Statement st(conn, "SELECT year, catalog_version FROM holiday_catalog_years ORDER BY year");
      while (st.step()) f.holiday_years.emplace_back(st.int64(0), st.text(1));
      return f;
    });
  } catch (const DbError& e) {
    return e.display();
  } catch (const SqliteError& e) {
    return e.message();
  }
}

// A folder that cannot be opened, such as one not created yet, counts as 0 instead of failing the
// report.
std::size_t count_automatic_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".db") ++n;
  }
  return n;
}

// Looks the functions up among the libraries already loaded in the process, so this code needs no
// link to the web engine. If one of the three is absent the version is unknown; 2, 44 and 1 would
// give "2.44.1".
std::optional<std::string> web_engine_in_process() {
  using Getter = unsigned (*)();
  auto major = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "webkit_get_major_version"));
  auto minor = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "webkit_get_micro_version"));
  if (!major || !minor || !micro) return std::nullopt;
  return std::to_string(major()) + "." + std::to_string(minor()) + "." + std::to_string(micro());
}

}  // namespace

json::Ordered DiagnosticPreviewDto::to_json() const {
  json::Ordered o;
  o["text"] = text;
  o["fileName"] = file_name;
  return o;
}

std::string diagnostic_time_text(std::chrono::system_clock::time_point t) {
  const std::tm local = local_tm(t);
  char when[40], zone[8];
  std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  const std::string z(zone);
  // %z writes "-0300", five characters, which the cut after the third turns into "-03:00". A text
  // of another length falls back to "+00:00".
  const std::string offset = z.size() == 5 ? z.substr(0, 3) + ":" + z.substr(3) : "+00:00";
  return std::string(when) + " (" + offset + ")";
}

// The fields run from year to second, so names built from it sort by local time, and there is no
// slash or colon to disturb a file name.
std::string diagnostic_file_stamp(std::chrono::system_clock::time_point t) {
  const std::tm local = local_tm(t);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d_%H%M%S", &local);
  return out;
}

// Seeks the folder in three spellings, as the same path may stand escaped inside JSON, as given,
// or with forward slashes: C:\Users\ana is also sought as C:\\Users\\ana and C:/Users/ana. A Linux
// path has no backslash, so its three spellings are equal and the first pass does the work.
std::string redact_user_folder(std::string_view text, std::optional<std::string_view> folder) {
  if (!folder) return std::string(text);
  std::string_view f = *folder;
  while (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.remove_suffix(1);
  // Without its trailing separators "/" is empty and "C:\" is "C:"; replacing anything that short
  // would hit unrelated text all over the report.
  if (f.size() <= 3) return std::string(text);
  std::string out = replace_ignoring_case(text, replace_all(std::string(f), '\\', "\\\\"));
  out = replace_ignoring_case(out, f);
  return replace_ignoring_case(out, replace_all(std::string(f), '\\', "/"));
}

std::string read_log_tail(const fs::path& logs_folder) {
  std::string section;
  for (const char* name : {"norvo.log.3", "norvo.log.2", "norvo.log.1", "norvo.log"}) {
    const auto content = read_whole_file(logs_folder / name);
    // A file that is missing or not valid UTF-8 is left out whole, since the counting and cutting
    // below work on characters.
    if (!content || !is_valid_utf8(*content)) continue;
    section += "--- " + std::string(name) + " ---\n" + *content;
    // Closes an unfinished last line, so the next file's heading starts on a line of its own.
    if (content->empty() || content->back() != '\n') section += '\n';
  }
  if (section.empty()) return "(nenhum registro encontrado)\n";
  if (count_chars(section) <= kLogTailChars) return section;
  std::string_view kept = std::string_view(section).substr(offset_of_last_chars(section, kLogTailChars));
  // The cut may fall inside a line, so everything up to the first line break goes too. A tail
  // without a line break stays as it was cut.
  if (const auto nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
  return "(registros mais antigos omitidos)\n" + std::string(kept);
}

std::string describe_system(const fs::path& os_release) {
  std::string name = "Linux";
  if (const auto text = read_whole_file(os_release)) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=".
      std::string v = line.substr(12);
      // Only a matching pair of quotes is removed. An empty value leaves the name as "Linux", and
      // the first PRETTY_NAME line ends the search either way.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      if (!v.empty()) name = v;
      break;
    }
  }
  struct utsname u {};
  if (uname(&u) != 0) return name;
  return name + " (kernel " + u.release + ") " + u.machine;
}

// An empty HOME counts as none, so callers see a real folder or nothing.
std::optional<std::string> user_profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

std::string build_diagnostic_report(db::DbState& db, std::chrono::system_clock::time_point now,
                                    const DiagnosticSources& sources) {
  const DataFolder data = data_folder();
  const auto facts = read_database_facts(db);
  const std::size_t backups = count_automatic_backups(data.path / "backups");
  const std::string version = std::string(build::kVersionText);
  const std::string system = describe_system(sources.os_release);
  // The flag decides, not the presence of a version: web_engine_version is read only when
  // web_engine_from_process is false.
  const std::optional<std::string> engine =
      sources.web_engine_from_process ? web_engine_in_process() : sources.web_engine_version;
  // The text is meant to be sent on: the log lines lose addresses, queries,
  // tokens and every user's home folder as the error report's do.
  const std::string logs = scrub_words_in_place(scrub_user_folders(read_log_tail(data.path / "logs")));

  std::string t;
  t += "Diagnóstico do Norvo\n";
  t += "Gerado em: " + diagnostic_time_text(now) + "\n";
  t += "Este arquivo não contém o conteúdo das suas notas: só versões, contagens e registros de erro.\n";
  t += "Ele não foi enviado para lugar nenhum. Envie-o só para quem está ajudando você.\n\n";
  t += "== Aplicativo ==\n";
  t += "Versão do Norvo: " + version + (is_test_version(version) ? " (versão de teste)" : "") + "\n";
  t += "Sistema: " + system + "\n";
  t += "WebKitGTK: " + engine.value_or("não identificada") + "\n";
  t += "Pasta de dados: " + data.path.string() + (data.isolated_profile ? " (perfil de teste isolado)" : "") + "\n";
  t += "Backups automáticos guardados: " + std::to_string(backups) + "\n\n";
  t += "== Banco de dados ==\n";
  // Either alternative of the variant gives a complete section: the facts, or one line with the
  // reason they could not be read.
  if (const auto* f = std::get_if<DatabaseFacts>(&facts)) {
    const auto& c = f->counts;
    std::string migrations;
    for (const auto& m : f->migrations) migrations += (migrations.empty() ? "" : ", ") + m;
    std::string years;
    for (const auto& [year, catalog] : f->holiday_years)
      years += (years.empty() ? "" : ", ") + std::to_string(year) + " (catálogo " + catalog + ")";
    t += "Tamanho: " + std::to_string(f->size) + " bytes\n";
    t += "Integridade: " + f->integrity + "\n";
    t += "Migrações aplicadas: " + (migrations.empty() ? std::string("nenhuma") : migrations) + "\n";
    t += "Espaços: " + std::to_string(c[0]) + std::string(kSep) + "Cadernos: " + std::to_string(c[1]) +
         std::string(kSep) + "Notas: " + std::to_string(c[2]) + " (mais " + std::to_string(c[3]) +
         " na lixeira)" + std::string(kSep) + "Versões: " + std::to_string(c[4]) + std::string(kSep) +
         "Links: " + std::to_string(c[5]) + "\n";
    t += "Calendário: Eventos: " + std::to_string(c[6]) + " (mais " + std::to_string(c[7]) + " na lixeira)" +
         std::string(kSep) + "Exceções de série: " + std::to_string(c[8]) + std::string(kSep) +
         "Notas ligadas: " + std::to_string(c[9]) + "\n";
    t += "Feriados baixados: " + (years.empty() ? std::string("nenhum (valem os nacionais calculados)") : years) +
         "\n";
  } else {
    t += "Não foi possível ler o banco: " + std::get<std::string>(facts) + "\n";
  }
  t += "\n== Registros (logs) ==\n";
  t += logs;
  // As with the engine, profile_folder counts only when profile_from_home is false.
  const std::optional<std::string> profile =
      sources.profile_from_home ? user_profile_folder() : sources.profile_folder;
  // Runs over the whole text and not just the logs, because the data folder's line and a database
  // error can hold the home path too.
  return redact_user_folder(t, profile ? std::optional<std::string_view>(*profile) : std::nullopt);
}

// Replaces the draft held before. The preview is copied first because the strings are then moved
// into the holder and must not be read afterwards.
DiagnosticPreviewDto store_draft(DiagnosticDraft& holder, std::string text, std::string file_name,
                                 std::string dialog_title) {
  DiagnosticPreviewDto preview{text, file_name};
  std::lock_guard lock(holder.mu);
  holder.draft = DiagnosticDraft::Draft{std::move(text), std::move(file_name), std::move(dialog_title)};
  return preview;
}

// The copy lets the lock go before the caller opens a dialog or writes a file, and the draft stays
// in place for another save.
DiagnosticDraft::Draft take_draft_copy(DiagnosticDraft& holder) {
  std::lock_guard lock(holder.mu);
  if (!holder.draft) throw validation_error("Gere o texto de novo antes de salvar.");
  return *holder.draft;
}

// A location without a local path raises a validation error and a failed write a storage error.
// Their texts are for the user, while the cause of a failed write goes to the log under the
// caller's own heading.
std::optional<std::string> save_through_dialog(const std::string& window, const std::string& title,
                                               const std::string& file_name, const std::string& filter_name,
                                               std::string_view extension, std::string_view bytes,
                                               std::string_view write_failure_line, bool log_bad_location) {
  platform::SaveFileRequest request;
  request.parent_window = window;
  request.title = title;
  request.file_name = file_name;
  request.filters = {{filter_name, {std::string(extension)}}};
  const platform::FolderResult docs = platform_services().paths->documents_dir();
  std::error_code ec;
  // The start folder is set only when the documents folder really exists; otherwise the request
  // goes out without one.
  if (docs.path && fs::is_directory(*docs.path, ec)) request.start_folder = *docs.path;
  const auto chosen = platform::ask_save_location(platform_services().dialogs, request,
                                                  "[Norvo Diagnóstico] Falha no diálogo de salvar: ",
                                                  "Não foi possível abrir o diálogo de salvar.");
  if (!chosen) return std::nullopt;
  if (!chosen->path) {
    if (log_bad_location)
      write_log(LogLevel::Erro, "[Norvo Diagnóstico] Caminho escolhido inválido: " + chosen->address);
    throw validation_error("O local escolhido não é uma pasta do computador.");
  }
  // The extension is settled before writing, so the path returned is the file that was really
  // written, even where it differs from the one chosen.
  const fs::path target = ensure_extension(*chosen->path, extension);
  if (const auto err = write_file_atomically(target, bytes)) {
    write_log(LogLevel::Erro, std::string(write_failure_line) + err->message);
    throw storage_error("Não foi possível gravar o arquivo.");
  }
  return target.string();
}

}  // namespace norvo
