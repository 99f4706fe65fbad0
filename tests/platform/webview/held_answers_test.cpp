/*
 * Checks the store that keeps a long answer aside while the page gets a path to fetch it from.
 * Each hold returns a reply with a new path, take gives the text out once, and drop_window forgets
 * what was held for one window.
 */
#include "platform/webview/held_answers.h"

#include <gtest/gtest.h>

#include <regex>

namespace norvo::webview {
namespace {

// Checks the reply's exact shape, with 32 lower-case hex digits, and returns the path. Any other
// reply fails the test and yields an empty path.
std::string path_of(const std::string& reply) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(reply, m, std::regex(R"re(\{"ok":true,"fetch":"(/\.answer/[0-9a-f]{32})"\})re")))
      << reply;
  return m.size() > 1 ? m[1].str() : "";
}

TEST(HeldAnswers, AnswerIsServedOnceAtTheReplysPlace) {
  HeldAnswers held;
  const std::string text = R"({"ok":true,"value":[{"z":1,"a":"ação"}]})";
  const std::string first = path_of(held.hold("main", text));
  const std::string second = path_of(held.hold("main", "outro"));
  EXPECT_NE(first, second);
  EXPECT_EQ(held.take(first), text);
  EXPECT_EQ(held.take(first), std::nullopt);
  // Neither the bare prefix nor an id without its prefix finds anything, and the failed tries do
  // not use up the second answer, which is still served next.
  EXPECT_EQ(held.take("/.answer/"), std::nullopt);
  EXPECT_EQ(held.take(second.substr(std::string("/.answer/").size())), std::nullopt);
  EXPECT_EQ(held.take(second), "outro");
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldAnswers, AWindowsPageReloadingDropsOnlyWhatWasHeldForIt) {
  HeldAnswers held;
  const std::string main_path = path_of(held.hold("main", "a"));
  const std::string popup_path = path_of(held.hold("popup", "b"));
  held.drop_window("main");
  EXPECT_EQ(held.take(main_path), std::nullopt);
  EXPECT_EQ(held.take(popup_path), "b");
}

}  // namespace
}  // namespace norvo::webview
