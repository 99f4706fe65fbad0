#include "platform/webview/bridge.h"

#include <gtest/gtest.h>

namespace norvo::webview {
namespace {

TEST(Bridge, ReplyKeepsTheValueTextAsItIs) {
  // Record key order is part of the contract: the value is spliced, not re-encoded.
  EXPECT_EQ(encode_reply({true, R"({"z":1,"a":2})"}), R"({"ok":true,"value":{"z":1,"a":2}})");
  EXPECT_EQ(encode_reply({true, ""}), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_reply({false, R"({"code":"CONFLICT","message":"x"})"}),
            R"({"ok":false,"error":{"code":"CONFLICT","message":"x"}})");
}

TEST(Bridge, JsStringLiteralEscapesWhatCouldBreakTheScript) {
  EXPECT_EQ(js_string_literal(R"(a"b\c)"), R"("a\"b\\c")");
  EXPECT_EQ(js_string_literal("l1\nl2\r\t\x01"), R"("l1\nl2\r\t\u0001")");
  EXPECT_EQ(js_string_literal("</script>"), R"("\u003c/script>")");
  EXPECT_EQ(js_string_literal("a\u2028b\u2029c"), R"("a\u2028b\u2029c")");
  EXPECT_EQ(js_string_literal("ação"), "\"ação\"");
}

TEST(Bridge, EmitScriptPassesPayloadAsTextAndTheTarget) {
  EXPECT_EQ(emit_script("sync://applied", R"({"notes":["n"]})", "main"),
            R"(window.__norvoEmit&&window.__norvoEmit("sync://applied","{\"notes\":[\"n\"]}","main"))");
  EXPECT_EQ(emit_script("calendario:reabrir", "", ""),
            R"(window.__norvoEmit&&window.__norvoEmit("calendario:reabrir","null",null))");
}

TEST(Bridge, OnceLetsOnlyTheFirstAnswerThrough) {
  int calls = 0;
  std::string seen;
  auto reply = once([&](InvokeResult r) {
    ++calls;
    seen = r.json;
  });
  reply({true, "1"});
  reply({true, "2"});
  auto copy = reply;
  copy({false, "3"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "1");
}

}  // namespace
}  // namespace norvo::webview
