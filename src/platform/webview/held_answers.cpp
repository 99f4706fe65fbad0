#include "platform/webview/held_answers.h"

#include "core/ids.h"

namespace norvo::webview {

std::string HeldAnswers::hold(const std::string& label, std::string reply_text) {
  // Only the program's own page reaches its origin; the id is random so that
  // one answer is never served for another's fetch.
  std::string id = new_uuid_v4().to_simple_string();
  std::string path = std::string(kHeldAnswerPath) + id;
  held_.insert_or_assign(std::move(id), Held{label, std::move(reply_text)});
  return R"({"ok":true,"fetch":")" + path + "\"}";
}

std::optional<std::string> HeldAnswers::take(std::string_view path) {
  if (!path.starts_with(kHeldAnswerPath)) return std::nullopt;
  auto it = held_.find(path.substr(kHeldAnswerPath.size()));
  if (it == held_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

void HeldAnswers::drop_window(const std::string& label) {
  std::erase_if(held_, [&](const auto& entry) { return entry.second.label == label; });
}

}  // namespace norvo::webview
