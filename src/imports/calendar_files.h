// Calendar files read for the page and calendars saved as .ics. The native
// side never parses iCalendar: it reads bytes (a file chosen in a dialog, a
// file of the Downloads folder, an archive's members), checks that they
// look like a calendar, decodes them as UTF-8 and hands the texts over;
// the page parses them. In the other direction it saves a calendar text
// the page built. Nothing here touches the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/platform.h"

namespace norvo::imports {

// 30 × 1,048,576 bytes; the texts say "30 MB".
inline constexpr std::uint64_t kMaxCalendarFileBytes = 31'457'280;
// Only the first bytes are looked at for the calendar marker.
inline constexpr std::size_t kCalendarSniffBytes = 4096;
// A download changed up to this long before the page started waiting counts.
inline constexpr std::int64_t kRecentDownloadToleranceMs = 5000;
inline constexpr std::uint64_t kMaxExportBytes = 52'428'800;
inline constexpr std::size_t kMaxExportNameChars = 100;

inline constexpr std::string_view kNoCalendarText =
    "Este arquivo não tem nenhum calendário (.ics). Confira se é o arquivo exportado do Google "
    "Agenda ou de outro calendário.";

// One calendar text: a file's own name, or a member's name without its
// folders.
struct ImportFileTextDto {
  std::string name;
  std::string text;
  json::Ordered to_json() const;
};

struct ImportSourceDto {
  std::string file_name;  // the chosen file's name, or the name given to a link
  std::vector<ImportFileTextDto> files;
  json::Ordered to_json() const;
};

struct RecentDownloadDto {
  std::string name;
  std::int64_t modified_ms = 0;
  std::uint64_t size = 0;
  json::Ordered to_json() const;
};

// Ends with ".ics", ".ical" or ".icalendar", ASCII letters in any case.
bool is_calendar_file_name(std::string_view name);
// A calendar file name, or one ending with ".zip" (any case).
bool is_zip_file_name(std::string_view name);
// "BEGIN:VCALENDAR" in any ASCII case within the first 4096 bytes.
bool has_vcalendar(std::string_view bytes);
// Folded lines joined: a line break (CRLF, LF or CR) followed by a blank
// or a tab goes, with that blank.
std::string unfold_calendar_lines(std::string_view bytes);
// A leading UTF-8 byte-order mark dropped, lines unfolded on the bytes,
// then invalid bytes made U+FFFD.
std::string read_calendar_text(std::string_view bytes);
// Begins like a ZIP archive: a local file header or an empty archive's end
// record.
bool looks_like_zip(std::string_view bytes);

// The calendar texts of a file's bytes: each calendar member of an
// archive, or the bytes themselves when they hold a calendar. Throws the
// CommandError of a refused archive or of bytes without any calendar.
ImportSourceDto extract_calendar_texts(std::string source_name, std::string_view bytes);

// Reads a file of at most 30 MB and extracts its calendars. Throws
// CommandError.
ImportSourceDto read_calendar_file(const std::filesystem::path& path);

// The user's Downloads folder; STORAGE_ERROR "Não foi possível achar a
// pasta Downloads." when it cannot be named.
std::filesystem::path downloads_folder(const platform::Paths& paths);

// The newest importable file of the folder changed no earlier than
// `since_ms` less the tolerance: a regular file (no link, no folder) with
// a UTF-8 name of a calendar or a ZIP, 1 byte to 30 MB, and for a ZIP at
// least one calendar member. Ties keep the file listed first. Never fails.
std::optional<RecentDownloadDto> find_recent_download(const std::filesystem::path& folder,
                                                      std::int64_t since_ms);

// Reads one file of the folder by the name the scan gave. Throws
// CommandError ("Arquivo inválido.", "O arquivo não está mais na pasta
// Downloads.", or the file's own refusal).
ImportSourceDto read_download(const std::filesystem::path& folder, std::string_view name);

// The file name proposed for an exported calendar, ".ics" included.
std::string export_file_name(std::string_view suggested);
// The chosen path with the extension "ics" unless it already has it (any
// case).
std::filesystem::path with_ics_extension(std::filesystem::path chosen);

// The import screen's file dialog and read: nothing when the user cancels.
// Throws CommandError. `dialogs` may be null where there is no desktop.
std::optional<ImportSourceDto> pick_calendar_file(platform::FileDialogs* dialogs,
                                                  const std::string& window);

// Saves an exported calendar where the user chooses, starting in
// `documents` when it exists; gives the written path, or nothing when the
// user cancels. Throws CommandError.
std::optional<std::filesystem::path> save_exported_calendar(
    platform::FileDialogs* dialogs, const std::string& window,
    const std::optional<std::filesystem::path>& documents, std::string_view suggested_name,
    std::string_view text);

}  // namespace norvo::imports
