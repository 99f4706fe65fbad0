/*
 * Checks that the style text naming the page's fonts lists the installed families in a fixed order
 * of preference and ends each list with its generic family.
 */
#include "platform/webview/font_stacks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norvo::webview {
namespace {

TEST(FontStacks, KeepsTheInstalledFamiliesInOrderBeforeTheGenericOne) {
  struct Case {
    std::set<std::string> installed;
    std::string css;
  };
  // The order comes from the code under test, not from the installed set: Roboto and Inter give
  // Inter first. DejaVu Sans is installed in the last case but left out, and with nothing
  // installed just the generic names remain.
  const Case cases[] = {
      {{}, ":root{--norvo-font-sans:sans-serif;--norvo-font-mono:monospace;}"},
      {{"Roboto", "Inter", "Fira Code"},
       ":root{--norvo-font-sans:\"Inter\",\"Roboto\",sans-serif;--norvo-font-mono:\"Fira Code\",monospace;}"},
      {{"Segoe UI", "-apple-system", "JetBrains Mono", "Cascadia Code", "DejaVu Sans"},
       ":root{--norvo-font-sans:\"-apple-system\",\"Segoe UI\",sans-serif;"
       "--norvo-font-mono:\"JetBrains Mono\",\"Cascadia Code\",monospace;}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_stacks_css([&](std::string_view f) { return c.installed.count(std::string(f)) > 0; }), c.css);
  }
}

}  // namespace
}  // namespace norvo::webview
