// Saving one text the page has prepared (a note as Markdown or plain text, a
// table as CSV) where the user chooses: the format and size are checked
// before any dialog, the proposed name is made safe, and the file is written
// whole or not at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace norvo {

inline constexpr std::size_t kMaxTextExportBytes = 20 * 1024 * 1024;

// Blanks trimmed, leading dots dropped, ASCII letters lower-cased: " .MD" is
// "md". Throws validation_error unless it is "md", "txt" or "csv".
std::string text_export_extension(std::string_view extension);

// Checks, asks where to save (title "Exportar nota", one filter for the
// format) and writes the content's bytes as they are. Nothing when the user
// closed the dialog; the written path otherwise. Throws the command's
// errors (and logs them).
std::optional<std::filesystem::path> export_text_file(platform::FileDialogs* dialogs, const std::string& window,
                                                      std::string_view suggested_name, std::string_view extension,
                                                      std::string_view content);

}  // namespace norvo
