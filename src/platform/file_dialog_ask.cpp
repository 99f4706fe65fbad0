/*
 * Runs one desktop dialog and turns any failure to show it into a log entry and a single kind of
 * exception. The three public functions differ only in the FileDialogs method their lambda calls;
 * the shared template does the rest.
 */
#include "platform/file_dialog_ask.h"

#include <exception>
#include <string>

#include "core/errors.h"
#include "core/log.h"

namespace norvo::platform {

namespace {

template <typename Ask>
std::optional<ChosenLocation> ask(FileDialogs* dialogs, Ask&& show, std::string_view log_line,
                                  std::string_view user_message) {
  std::string cause;
  try {
    // Returns straight from the try, so an empty result from a closed dialog passes through
    // without being logged.
    if (dialogs != nullptr) return show(*dialogs);
    cause = "nenhum diálogo de arquivo nesta execução";
  } catch (const std::exception& e) {
    cause = e.what();
  }
  // The two texts are joined with nothing between them, so log_line must bring its own separator:
  // "Falha: " and "x" give "Falha: x".
  write_log(LogLevel::Erro, std::string(log_line) + cause);
  // The cause stays in the log; the exception carries only the user's message.
  throw storage_error(std::string(user_message));
}

}  // namespace

std::optional<ChosenLocation> ask_save_location(FileDialogs* dialogs, const SaveFileRequest& request,
                                                std::string_view log_line, std::string_view user_message) {
  // Capturing by reference is enough, because ask calls the lambda before it returns.
  return ask(dialogs, [&](FileDialogs& d) { return d.save_file(request); }, log_line, user_message);
}

std::optional<ChosenLocation> ask_open_location(FileDialogs* dialogs, const OpenFileRequest& request,
                                                std::string_view log_line, std::string_view user_message) {
  return ask(dialogs, [&](FileDialogs& d) { return d.open_file(request); }, log_line, user_message);
}

std::optional<ChosenLocation> ask_folder_location(FileDialogs* dialogs, const FolderRequest& request,
                                                  std::string_view log_line, std::string_view user_message) {
  return ask(dialogs, [&](FileDialogs& d) { return d.choose_folder(request); }, log_line, user_message);
}

}  // namespace norvo::platform
