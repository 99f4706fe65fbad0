#include "platform/fake/fake_dialogs.h"

namespace norvo::platform {

std::optional<ChosenLocation> RecordingFileDialogs::next_answer() {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  if (answers.empty()) return std::nullopt;
  auto answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

std::optional<ChosenLocation> RecordingFileDialogs::save_file(const SaveFileRequest& request) {
  std::lock_guard lock(mu_);
  requests.push_back(request);
  return next_answer();
}

std::optional<ChosenLocation> RecordingFileDialogs::open_file(const OpenFileRequest& request) {
  std::lock_guard lock(mu_);
  open_requests.push_back(request);
  return next_answer();
}

}  // namespace norvo::platform
