// The backup the user chose to restore, waiting for the confirmation that
// presents its token: set by each successful choice, taken by the restore
// that presents the same token.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace norvo {

struct PendingRestoreChoice {
  std::string token;
  std::filesystem::path file;
};
struct PendingRestore {
  std::mutex mu;
  std::optional<PendingRestoreChoice> choice;
};

}  // namespace norvo
