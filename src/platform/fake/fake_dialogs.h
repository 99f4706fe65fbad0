// A file dialog for tests: remembers every request and answers what the
// test put in `answers`, in order; save and open dialogs take their answers
// from the same queue. Once they run out a dialog is cancelled, or, with
// `accept_in` set, a save dialog accepts the proposed name in that folder
// (made when missing), as a user pressing Save at once would; a folder
// dialog chooses that folder; with `open_in` set, an open dialog picks the
// first file (by name) in that folder, and is cancelled when there is none.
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
  std::vector<FolderRequest> folder_requests;
  std::deque<std::optional<ChosenLocation>> answers;
  std::string fail_with;  // not empty: the dialog cannot be shown
  std::optional<std::filesystem::path> accept_in;
  std::optional<std::filesystem::path> open_in;

  std::optional<ChosenLocation> save_file(const SaveFileRequest& request) override;
  std::optional<ChosenLocation> open_file(const OpenFileRequest& request) override;
  std::optional<ChosenLocation> choose_folder(const FolderRequest& request) override;

 private:
  // `proposed`: the name a save dialog offers; null for an open dialog.
  // `folder`: a folder dialog.
  std::optional<ChosenLocation> next_answer(const std::string* proposed, bool folder = false);
  std::mutex mu_;
};

}  // namespace norvo::platform
