/*
 * Builds command errors and renders them as JSON or display text. The small constructors fix the
 * code and take the message as given, throw_error raises a finished error, and both renderings
 * look the code up in the same table of names, so they cannot disagree on it. Plain-text
 * rejections bypass CommandError and carry no code.
 */
#include "core/errors.h"

#include "core/log.h"

namespace norvo {

std::string_view command_error_code_text(CommandErrorCode code) noexcept {
  switch (code) {
    case CommandErrorCode::NotInitialized: return "NOT_INITIALIZED";
    case CommandErrorCode::NoActiveSession: return "NO_ACTIVE_SESSION";
    case CommandErrorCode::WorkspaceAccessDenied: return "WORKSPACE_ACCESS_DENIED";
    case CommandErrorCode::ResourceNotFound: return "RESOURCE_NOT_FOUND";
    case CommandErrorCode::ValidationError: return "VALIDATION_ERROR";
    case CommandErrorCode::Conflict: return "CONFLICT";
    case CommandErrorCode::StorageError: return "STORAGE_ERROR";
  }
  // Reached only by a value outside the enumeration, such as one cast from a bad number. The
  // switch has no default, so a compiler can warn when a new code lacks its case.
  return "STORAGE_ERROR";
}

CommandError command_error(CommandErrorCode code, std::string message) {
  return CommandError(code, std::move(message));
}
CommandError access_denied_error(std::string message) {
  return CommandError(CommandErrorCode::WorkspaceAccessDenied, std::move(message));
}
CommandError not_found_error(std::string message) {
  return CommandError(CommandErrorCode::ResourceNotFound, std::move(message));
}
CommandError validation_error(std::string message) {
  return CommandError(CommandErrorCode::ValidationError, std::move(message));
}
CommandError conflict_error(std::string message) {
  return CommandError(CommandErrorCode::Conflict, std::move(message));
}
CommandError storage_error(std::string message) {
  return CommandError(CommandErrorCode::StorageError, std::move(message));
}

// Takes the error by value and moves it into the exception, so message and details reach the
// handler whole, caught as CommandError or as std::exception.
void throw_error(CommandError error) { throw std::move(error); }

std::string serialize_command_error(const CommandError& error) {
  json::Ordered dto = json::Ordered::object();
  dto["code"] = command_error_code_text(error.code);
  dto["message"] = error.message;
  if (error.details) dto["details"] = json::Ordered(*error.details);
  return json::write(dto);
}

std::string display_form(const CommandError& error) {
  std::string out = "[";
  out.append(command_error_code_text(error.code)).append("] ").append(error.message);
  return out;
}

// Goes through the JSON writer so that quotes and line breaks in the text come out escaped.
std::string serialize_plain_rejection(std::string_view text) {
  return json::write(json::Value(std::string(text)));
}

std::string map_autostart_error(std::string_view failure, std::string_view user_text) {
  write_log(LogLevel::Aviso, "[INICIALIZAÇÃO] Não foi possível mudar: " + std::string(failure));
  return std::string(user_text);
}

}  // namespace norvo
