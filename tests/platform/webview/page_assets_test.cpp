// The page the program carries: every chunk the page may ask for (the first
// one, each area loaded later, their style sheets) is in the table and
// served as itself, with its own type, never as the fallback page.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/webview/assets.h"

namespace norvo::webview {
namespace {

TEST(PageAssets, EveryChunkThePageNamesIsServedAsItselfWithItsType) {
  const auto table = embedded_assets();
  if (table.empty()) GTEST_SKIP() << "built without a page";
  std::set<std::string> paths;
  for (const EmbeddedAsset& a : table) paths.emplace(a.path);

  // By their path from the root, or (a chunk importing another) beside it.
  const std::regex named(R"(assets/[A-Za-z0-9_.-]+\.(js|css))");
  const std::regex beside(R"re("\./([A-Za-z0-9_.-]+\.js)")re");
  std::set<std::string> wanted;
  std::size_t scripts = 0;
  for (const EmbeddedAsset& a : table) {
    const auto served = serve_asset(table, a.path);
    ASSERT_TRUE(served) << a.path;
    EXPECT_EQ(served->path, a.path);
    EXPECT_EQ(served->mime, mime_for_path(a.path)) << a.path;
    if (a.mime != "text/javascript" && a.mime != "text/html") continue;
    scripts += a.mime == "text/javascript";
    for (std::sregex_iterator it(served->body.begin(), served->body.end(), named), end; it != end; ++it)
      wanted.insert("/" + it->str());
    for (std::sregex_iterator it(served->body.begin(), served->body.end(), beside), end; it != end; ++it)
      wanted.insert("/assets/" + (*it)[1].str());
  }
  // Split by area: more than the first chunk.
  EXPECT_GT(scripts, 1u);
  for (const std::string& path : wanted) {
    EXPECT_TRUE(paths.count(path)) << path << " is named by the page but not carried";
    const auto served = serve_asset(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->mime, path.ends_with(".js") ? "text/javascript" : "text/css") << path;
  }
}

}  // namespace
}  // namespace norvo::webview
