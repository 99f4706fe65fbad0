// A folder of many files that appears under its final name whole or not at
// all. It is built under a hidden temporary name beside its final place,
// every file goes to the disk in one flush of the file system, and only
// then does it take the first free final name, with a rename that replaces
// nothing. A failure removes the temporary; a process killed while writing
// leaves it, and the next export into the same folder removes it once it is
// an hour old.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace norvo {

// Why writing failed, in the words of the log: what was being done, ": ",
// and the system's text.
class ExportWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tests stop the process right after a step ("pasta", "arquivo", "disco",
// "nome final"…) to see what a kill there leaves.
using ExportStepHook = void (*)(std::string_view step);
void set_export_step_hook(ExportStepHook hook);

// The temporaries that exports named "Norvo - … - {stamp}" or "Meus dados
// do Norvo - {stamp}" left in `destination`, whose time-ordered id is more
// than an hour older than `now`, are removed with what they hold.
void remove_stale_export_folders(const std::filesystem::path& destination,
                                 std::chrono::system_clock::time_point now);

class ExportFolderWriter {
 public:
  // Removes stale temporaries, then creates "{destination}/.{name}.parcial-{uuid}"
  // (one level: the destination must exist). "criar a pasta temporária: …"
  ExportFolderWriter(const std::filesystem::path& destination, std::string name, const Clock& clock);
  // The temporary, when the folder was not finished, is removed with what
  // it holds.
  ~ExportFolderWriter();
  ExportFolderWriter(const ExportFolderWriter&) = delete;
  ExportFolderWriter& operator=(const ExportFolderWriter&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A folder inside; `existing_ok` takes one that is there already.
  // Failure: "{label}: {error}".
  void make_folder(const std::filesystem::path& path, std::string_view label, bool existing_ok = false);
  // A new file with exactly these bytes; its modification time is `modified`
  // when given and the file system takes it. Failure: "{label}: {error}".
  void write_file(const std::filesystem::path& path, std::string_view bytes, std::string_view label,
                  std::optional<std::chrono::system_clock::time_point> modified = std::nullopt);

  // Flushes everything, then renames the temporary to the first free
  // "{name}", "{name} (2)"… of the destination. Answers the final path.
  std::filesystem::path finish();

 private:
  std::filesystem::path destination_;
  std::string name_;
  std::filesystem::path root_;
  std::vector<std::filesystem::path> folders_;  // root first
  bool finished_ = false;
};

}  // namespace norvo
