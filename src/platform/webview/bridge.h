// The page's side channel to the program, independent of the web view.
//
// The page posts {name, args} to the script message handler and awaits the
// reply, a JSON text {"ok":true,"value":V} or {"ok":false,"error":E}
// (sent as a string, so record key order survives). E is a CommandErrorDto
// or, for the commands that reject with plain text, a JSON string.
//
// Names beginning with "shell:" are operations of the window itself, never
// commands (see kShell*); a page may call only those listed in the built-in
// configuration. Events reach a page by evaluating
// window.__norvoEmit(name, payloadJson, targetLabel).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvo::webview {

inline constexpr const char* kMessageHandlerName = "norvo";
inline constexpr const char* kEmitFunction = "__norvoEmit";

// Shell operations a page may ask for.
inline constexpr std::string_view kShellListen = "shell:listen";        // {event, target}
inline constexpr std::string_view kShellUnlisten = "shell:unlisten";    // {event, target}
inline constexpr std::string_view kShellCloseCancel = "shell:close_cancel";      // keep the window
inline constexpr std::string_view kShellWindowDestroy = "shell:window_destroy";  // close it now
// Sent to a window's page, when it listens for it, on a close request. The
// page answers with kShellCloseCancel or kShellWindowDestroy.
inline constexpr const char* kCloseRequestedEvent = "window://close-requested";

struct InvokeResult {
  bool ok = false;
  std::string json;  // the value, or the error, as JSON text
};

using InvokeReply = std::function<void(InvokeResult)>;

// What the bridge hands every command to: the dispatcher. `reply` must be
// called exactly once, on the interface thread.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void dispatch(std::string name, std::string args_json, InvokeReply reply,
                        const std::string& window_label) = 0;
};

// The reply text for the page's shim.
std::string encode_reply(const InvokeResult& result);

// A JavaScript string literal for `text` (also escapes U+2028 and U+2029).
std::string js_string_literal(std::string_view text);

// The script that delivers one event to a page; `target` is the label it
// was sent to, empty when sent to every window.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        std::string_view target);

// Wraps `reply` so that only the first call gets through; a second call is
// a fault of the caller and is dropped.
InvokeReply once(InvokeReply reply);

// Hands every command to `inner`, and once the first of them has been
// answered (an error answer counts) hands `hook` to `post`, once. Start-up
// work the first screen does not need waits for it, so it competes neither
// with the page's loading nor with that answer. fire() hands it over
// earlier when the page may never ask (a fallback timer); later calls, and
// later answers, do nothing.
class FirstAnswerSink final : public CommandSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  FirstAnswerSink(CommandSink& inner, std::function<void()> hook, Post post);
  void dispatch(std::string name, std::string args_json, InvokeReply reply,
                const std::string& window_label) override;
  void fire();

 private:
  struct State;
  CommandSink& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace norvo::webview
