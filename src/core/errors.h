// The error value of the commands: a code from a fixed set, a Portuguese
// message for the user and optional machine-readable details. It leaves the
// native side as the JSON object CommandErrorDto {code, message, details?}.
// It is also an exception, so deep code may throw it and the command layer
// answers it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace norvo {

// Stored as its index; the order is fixed.
enum class CommandErrorCode : std::uint8_t {
  NotInitialized,
  NoActiveSession,
  WorkspaceAccessDenied,
  ResourceNotFound,
  ValidationError,
  Conflict,
  StorageError,
};

// "NOT_INITIALIZED", "NO_ACTIVE_SESSION", ...
std::string_view command_error_code_text(CommandErrorCode code) noexcept;

struct CommandError : std::exception {
  CommandErrorCode code;
  std::string message;
  std::optional<json::Value> details;

  CommandError(CommandErrorCode c, std::string m, std::optional<json::Value> d = std::nullopt)
      : code(c), message(std::move(m)), details(std::move(d)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

CommandError command_error(CommandErrorCode code, std::string message);
CommandError access_denied_error(std::string message);
CommandError not_found_error(std::string message);
CommandError validation_error(std::string message);
CommandError conflict_error(std::string message);
CommandError storage_error(std::string message);

[[noreturn]] void throw_error(CommandError error);

// The CommandErrorDto JSON text: {"code":…,"message":…} plus "details" only
// when details are present (a present null is written as null).
std::string serialize_command_error(const CommandError& error);

// "[CODE] message"; details are not shown.
std::string display_form(const CommandError& error);

// The rejection of the commands that fail with a bare text: the JSON string
// of that text.
std::string serialize_plain_rejection(std::string_view text);

// A failure of the start-at-login operations becomes the plain-text answer of
// `autostart_set`: logs "[INICIALIZAÇÃO] Não foi possível mudar: " + failure
// at AVISO and answers `user_text` (the platform's wording).
std::string map_autostart_error(std::string_view failure, std::string_view user_text);

}  // namespace norvo
