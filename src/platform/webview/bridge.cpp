/*
 * Builds the JSON and script texts that cross from the program to its page, and limits callbacks
 * to a single run. Results become reply text by plain concatenation, while event data goes through
 * js_string_literal before it enters a script. FirstAnswerSink wraps replies on their way to
 * another sink and shares its one-shot state with them.
 */
#include "platform/webview/bridge.h"

#include <atomic>

#include "core/json.h"

namespace norvo::webview {

// The JSON is pasted in unparsed, so it must already be valid; an empty one becomes null, because
// {"ok":true,"value":} would not parse.
std::string encode_reply(const InvokeResult& result) {
  std::string out = result.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += result.json.empty() ? "null" : result.json;
  out += '}';
  return out;
}

std::string js_string_literal(std::string_view text) {
  // A JSON string is a JavaScript literal but for two things: "<" is escaped
  // so "</script>" stays inert, and U+2028/U+2029 end lines in older engines.
  const std::string quoted = json::write(json::Value(std::string(text)));
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(quoted[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == 0xE2 && i + 2 < quoted.size() && static_cast<unsigned char>(quoted[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(quoted[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; the mask 0xFE matches both, and
      // this picks which.
      out += static_cast<unsigned char>(quoted[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The && makes the script do nothing on a page that has not defined the function. The payload is
// passed as a string holding JSON, not as an object.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        std::string_view target) {
  std::string s = "window.";
  s += kEmitFunction;
  s += "&&window.";
  s += kEmitFunction;
  s += '(';
  s += js_string_literal(event);
  s += ',';
  s += js_string_literal(payload_json.empty() ? "null" : payload_json);
  s += ',';
  s += target.empty() ? std::string("null") : js_string_literal(target);
  s += ')';
  return s;
}

InvokeReply once(InvokeReply reply) {
  // Copies of a std::function must share one flag, hence the shared pointer.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](InvokeResult r) {
    if (done->exchange(true)) return;
    reply(std::move(r));
  };
}

// Shared with the wrapped replies, which may run after the sink is gone.
struct FirstAnswerSink::State {
  std::atomic<bool> fired{false};
  std::function<void()> hook;
  Post post;

  void fire() {
    if (fired.exchange(true)) return;
    post(std::move(hook));
    hook = nullptr;
  }
};

FirstAnswerSink::FirstAnswerSink(CommandSink& inner, std::function<void()> hook, Post post)
    : inner_(inner), state_(std::make_shared<State>()) {
  state_->hook = std::move(hook);
  state_->post = std::move(post);
}

void FirstAnswerSink::dispatch(std::string name, std::string args_json, InvokeReply reply,
                               const std::string& window_label) {
  if (state_->fired.load()) {
    inner_.dispatch(std::move(name), std::move(args_json), std::move(reply), window_label);
    return;
  }
  // The answer goes out first; the hook is only posted behind it.
  inner_.dispatch(std::move(name), std::move(args_json),
                  [state = state_, reply = std::move(reply)](InvokeResult r) {
                    reply(std::move(r));
                    state->fire();
                  },
                  window_label);
}

void FirstAnswerSink::fire() { state_->fire(); }

}  // namespace norvo::webview
