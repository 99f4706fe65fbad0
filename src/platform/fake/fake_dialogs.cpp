#include "platform/fake/fake_dialogs.h"

namespace norvo::platform {

std::optional<ChosenLocation> RecordingFileDialogs::save_file(const SaveFileRequest& request) {
  std::lock_guard lock(mu_);
  requests.push_back(request);
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  if (answers.empty()) {
    if (!accept_in) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*accept_in, ec);
    return ChosenLocation{*accept_in / request.file_name, {}};
  }
  auto answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace norvo::platform
