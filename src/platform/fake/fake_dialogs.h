// A file dialog for tests: remembers every request and answers what the
// test put in `answers`, in order (cancelled once they run out).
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

  std::optional<ChosenLocation> save_file(const SaveFileRequest& request) override;

 private:
  std::mutex mu_;
};

}  // namespace norvo::platform
