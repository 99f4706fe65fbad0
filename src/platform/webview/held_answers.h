// Large command answers kept on the native side until the page fetches them
// from its own origin. An answer handed back through the message reply
// becomes a string of the script context the message came in; that context
// can outlive the page's need for it (it may even be kept for good), and the
// string with it: a 100,000-note list stayed resident as 165 MiB of UTF-16.
// Served as a response body instead, it is streamed out and freed.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::webview {

// Path prefix of held answers on the page's origin.
inline constexpr std::string_view kHeldAnswerPath = "/.answer/";

class HeldAnswers {
 public:
  // From this many bytes of reply text an answer is held rather than sent.
  static constexpr std::size_t kMinimumBytes = std::size_t{1} << 20;

  // Keeps `reply_text` for the window `label` and gives the reply the page
  // gets in its place: {"ok":true,"fetch":"/.answer/<id>"}.
  std::string hold(const std::string& label, std::string reply_text);

  // The held reply text at `path`, given once.
  std::optional<std::string> take(std::string_view path);

  // A page that (re)loads or a window that goes will never fetch what was
  // held for it.
  void drop_window(const std::string& label);

  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    std::string label;
    std::string text;
  };
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace norvo::webview
