/*
 * Checks the texts exchanged with the page and the rules on when an answer counts. The first tests
 * compare encoded replies, string literals and event scripts character by character, since the
 * page parses or runs them. The others cover once, which lets a single answer through, and
 * FirstAnswerSink, which passes commands to another sink and posts a hook at the first answer or
 * at fire(), whichever comes first.
 */
#include "platform/webview/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace norvo::webview {
namespace {

TEST(Bridge, ReplyKeepsTheValueTextAsItIs) {
  // Record key order is part of the contract: the value is spliced, not re-encoded.
  EXPECT_EQ(encode_reply({true, R"({"z":1,"a":2})"}), R"({"ok":true,"value":{"z":1,"a":2}})");
  // An empty text becomes null, because nothing after the colon would not be valid JSON.
  EXPECT_EQ(encode_reply({true, ""}), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_reply({false, R"({"code":"CONFLICT","message":"x"})"}),
            R"({"ok":false,"error":{"code":"CONFLICT","message":"x"}})");
}

// The < is escaped so that </script> inside a text cannot close the script element around it. The
// separators U+2028 and U+2029 go in as real characters and come out as escapes, while other
// non-ASCII letters stay as they are.
TEST(Bridge, JsStringLiteralEscapesWhatCouldBreakTheScript) {
  EXPECT_EQ(js_string_literal(R"(a"b\c)"), R"("a\"b\\c")");
  EXPECT_EQ(js_string_literal("l1\nl2\r\t\x01"), R"("l1\nl2\r\t\u0001")");
  EXPECT_EQ(js_string_literal("</script>"), R"("\u003c/script>")");
  EXPECT_EQ(js_string_literal("a\u2028b\u2029c"), R"("a\u2028b\u2029c")");
  EXPECT_EQ(js_string_literal("ação"), "\"ação\"");
}

// The payload travels as a string holding JSON, so its quotes are escaped once more. The leading
// test makes the script do nothing on a page that has not defined the function. An empty payload
// becomes the text "null", an empty target the bare null.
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
  // The copy is made after the first answer and must still be refused, so the used mark is shared
  // between copies and not held in each.
  auto copy = reply;
  copy({false, "3"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "1");
}

// Keeps every command's reply, for the test to answer when it likes.
struct HeldSink final : CommandSink {
  std::vector<InvokeReply> replies;
  void dispatch(std::string, std::string, InvokeReply reply, const std::string&) override {
    replies.push_back(std::move(reply));
  }
};

// Posted functions are kept instead of run, which lets a test look at the moment between posting
// and running. The sink refers to inner, so inner is declared before it.
struct FirstAnswerRig {
  HeldSink inner;
  std::vector<std::string> seen;  // answers and hook runs, in order
  std::vector<std::function<void()>> posted;
  FirstAnswerSink sink{inner, [this] { seen.push_back("hook"); },
                       [this](std::function<void()> f) { posted.push_back(std::move(f)); }};

  void ask(const std::string& name) {
    sink.dispatch(name, "{}", [this, name](InvokeResult r) { seen.push_back(name + (r.ok ? " ok" : " erro")); },
                  "main");
  }
  // The list is walked while its functions run, so a posted function must not post another one:
  // growing the vector would spoil the loop.
  void run_posted() {
    for (auto& f : posted) f();
    posted.clear();
  }
};

// Two commands wait and the second answers first, with an error. That one answer posts the hook,
// and neither the later answers nor a call to fire() after them posts it again.
TEST(FirstAnswer, TheHookIsPostedOnceBehindWhicheverAnswerComesFirstFailuresIncluded) {
  FirstAnswerRig rig;
  rig.ask("app_info");
  rig.ask("db_bootstrap_local");
  EXPECT_TRUE(rig.posted.empty()) << "nothing before an answer";
  // The second command answers first, and with an error.
  rig.inner.replies[1]({false, R"({"code":"STORAGE_ERROR"})"});
  ASSERT_EQ(rig.posted.size(), 1u);
  // The answer is already in the list and the hook is not, so the page gets its answer before the
  // hook runs.
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"db_bootstrap_local erro"})) << "posted, not run";
  rig.run_posted();
  rig.inner.replies[0]({true, "{}"});
  rig.ask("update_check");
  rig.inner.replies[2]({true, "null"});
  rig.sink.fire();
  EXPECT_TRUE(rig.posted.empty());
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"db_bootstrap_local erro", "hook", "app_info ok", "update_check ok"}));
}

// The opposite order: fire() comes before any answer, a second fire() adds nothing, and the answer
// that follows still gets through without posting.
TEST(FirstAnswer, FiredBeforeAnyAnswerItIsNotPostedAgainByTheAnswers) {
  FirstAnswerRig rig;
  rig.ask("app_info");
  rig.sink.fire();
  rig.sink.fire();
  ASSERT_EQ(rig.posted.size(), 1u);
  rig.run_posted();
  rig.inner.replies[0]({true, "{}"});
  EXPECT_TRUE(rig.posted.empty());
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"hook", "app_info ok"}));
}

}  // namespace
}  // namespace norvo::webview
