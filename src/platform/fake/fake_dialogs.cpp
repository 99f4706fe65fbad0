/*
 * Answers file dialogs from a script instead of a desktop. Each dialog method takes the lock,
 * records its request and only then asks next_answer, so a request is on record even when
 * fail_with makes the call throw. next_answer relies on its caller holding mu_, and looks at
 * open_in and accept_in only once the queue is empty.
 */
#include "platform/fake/fake_dialogs.h"

namespace norvo::platform {

std::optional<ChosenLocation> RecordingFileDialogs::next_answer(const std::string* proposed, bool folder) {
  if (!fail_with.empty()) throw std::runtime_error(fail_with);
  if (answers.empty() && proposed == nullptr && !folder) {
    if (!open_in) return std::nullopt;
    std::optional<std::filesystem::path> first;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*open_in, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // Directory order is unspecified, so the smallest name is kept: b.txt followed by a.txt
      // yields a.txt. Folders are passed over.
      if (it->is_regular_file(type_ec) && (!first || it->path().filename() < first->filename()))
        first = it->path();
    }
    if (!first) return std::nullopt;
    return ChosenLocation{*first, {}};
  }
  if (answers.empty()) {
    if (!accept_in || (proposed == nullptr && !folder)) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*accept_in, ec);
    return ChosenLocation{folder ? *accept_in : *accept_in / *proposed, {}};
  }
  // A queued nullopt is used up like any other answer and reads as a cancelled dialog.
  auto answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

std::optional<ChosenLocation> RecordingFileDialogs::save_file(const SaveFileRequest& request) {
  std::lock_guard lock(mu_);
  requests.push_back(request);
  return next_answer(&request.file_name);
}

std::optional<ChosenLocation> RecordingFileDialogs::open_file(const OpenFileRequest& request) {
  std::lock_guard lock(mu_);
  open_requests.push_back(request);
  return next_answer(nullptr);
}

std::optional<ChosenLocation> RecordingFileDialogs::choose_folder(const FolderRequest& request) {
  std::lock_guard lock(mu_);
  folder_requests.push_back(request);
  return next_answer(nullptr, true);
}

}  // namespace norvo::platform
