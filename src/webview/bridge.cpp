/*
 * Builds the texts that native code hands to the page, and guards a reply against being given
 * twice. Results are wrapped as JSON objects whose value is spliced in as it stands, so it must
 * already be JSON. Event scripts quote their arguments through js_string_literal, so no text can
 * end its literal early.
 */
#include "webview/bridge.h"

#include <atomic>
#include <cstdio>

namespace norvo::webview {

std::string encode_reply(const InvokeResult& result) {
  std::string out = result.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += result.json.empty() ? "null" : result.json;
  out += '}';
  return out;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte would be negative, pass the test below
    // 0x20 and be escaped as a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string emit_script(std::string_view event, std::string_view payload_json,
                        std::string_view target) {
  std::string s = "window.";
  s += kEmitFunction;
  s += "&&window.";
  s += kEmitFunction;
  s += '(';
  s += js_string_literal(event);
  s += ',';
  // The payload travels as a string of JSON text, while a missing target is a bare null: with both
  // empty the arguments end in "null",null.
  s += js_string_literal(payload_json.empty() ? "null" : payload_json);
  s += ',';
  s += target.empty() ? std::string("null") : js_string_literal(target);
  s += ')';
  return s;
}

InvokeReply once(InvokeReply reply) {
  // Copies of the returned callable share this flag. It is set before reply runs, so a second call
  // is dropped even from another thread or from within reply.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](InvokeResult r) {
    if (done->exchange(true)) return;
    reply(std::move(r));
  };
}

}  // namespace norvo::webview
