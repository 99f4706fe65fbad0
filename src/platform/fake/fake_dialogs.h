// A file dialog for tests: remembers every request and answers what the
// test put in `answers`, in order. Once they run out it is cancelled, or,
// with `accept_in` set, the proposed name is accepted in that folder (made
// when missing), as a user pressing Save at once would.
#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace norvo::platform {

class RecordingFileDialogs final : public FileDialogs {
 public:
  std::vector<SaveFileRequest> requests;
  std::deque<std::optional<ChosenLocation>> answers;
  std::string fail_with;  // not empty: the dialog cannot be shown
  std::optional<std::filesystem::path> accept_in;

  std::optional<ChosenLocation> save_file(const SaveFileRequest& request) override;

 private:
  std::mutex mu_;
};

}  // namespace norvo::platform
