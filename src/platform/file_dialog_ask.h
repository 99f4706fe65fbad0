// Asking the user for a file or a folder through the desktop's dialog, for
// commands that save, open or choose one. A dialog that cannot be shown
// (none in this run, or one that failed) is logged with its cause and thrown
// as a storage_error with the command's own words, so every command tells
// it the same way; the user closing the dialog is nothing.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace norvo::platform {

// `log_line` starts the ERRO line, the cause follows it.
std::optional<ChosenLocation> ask_save_location(FileDialogs* dialogs, const SaveFileRequest& request,
                                                std::string_view log_line, std::string_view user_message);
std::optional<ChosenLocation> ask_open_location(FileDialogs* dialogs, const OpenFileRequest& request,
                                                std::string_view log_line, std::string_view user_message);
std::optional<ChosenLocation> ask_folder_location(FileDialogs* dialogs, const FolderRequest& request,
                                                  std::string_view log_line, std::string_view user_message);

}  // namespace norvo::platform
