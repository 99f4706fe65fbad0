// A file dialog for tests: remembers every request and answers what the
// test put in `answers`, in order (cancelled once they run out); save and
// open dialogs take their answers from the same queue.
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
  std::vector<OpenFileRequest> open_requests;
  std::deque<std::optional<ChosenLocation>> answers;
  std::string fail_with;  // not empty: the dialog cannot be shown

  std::optional<ChosenLocation> save_file(const SaveFileRequest& request) override;
  std::optional<ChosenLocation> open_file(const OpenFileRequest& request) override;

 private:
  std::optional<ChosenLocation> next_answer();
  std::mutex mu_;
};

}  // namespace norvo::platform
