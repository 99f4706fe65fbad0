// What the user reads when the local store cannot be opened or brought up
// to date at start: the reason in plain words and where the data, its
// automatic backups and the log are. The log keeps the technical line.
#pragma once

#include <filesystem>
#include <string>

#include "core/db_error.h"

namespace norvo {

struct StartupFailureMessage {
  std::string title;
  std::string details;
};

// The reason alone, from the storage error and its SQLite cause.
std::string store_failure_reason(const DbError& error);

// `data_dir` may be empty when the data folder itself could not be named.
StartupFailureMessage store_failure_message(const DbError& error, const std::filesystem::path& data_dir);

}  // namespace norvo
