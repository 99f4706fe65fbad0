/*
 * Checks how a request path is turned into an embedded file and how its compressed body is
 * unpacked. Table builds entries with real Brotli streams, serve_asset looks a request up in its
 * span, and the tests compare the path, type and text that come back. The entries point into
 * storage that Table owns, so a table must outlive the use of its span.
 */
#include "platform/webview/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace norvo::webview {
namespace {

// A table like the generated one, built from plain texts.
class Table {
 public:
  // Compresses the body and records both its packed and its original size, the second being what
  // the unpacked stream is held against.
  void add(std::string path, std::string body) {
    auto& packed = packed_.emplace_back(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    // Goes in as the room available and comes out as the bytes written, to which the buffer is
    // then cut. Shrinking a vector does not move its data, so the pointer stored in the entry
    // stays good.
    std::size_t n = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const std::uint8_t*>(body.data()), &n,
                                      packed.data()));
    packed.resize(n);
    auto& p = paths_.emplace_back(std::move(path));
    entries_.push_back({p, mime_for_path(p), packed.data(), packed.size(), body.size()});
  }
  std::span<const EmbeddedAsset> span() const { return entries_; }
  std::vector<EmbeddedAsset>& entries() { return entries_; }

 private:
  // Deques, because adding at the end leaves the existing elements where they are. In a vector of
  // strings a growth would move short texts and leave the earlier entries pointing at freed
  // memory.
  std::deque<std::vector<std::uint8_t>> packed_;
  std::deque<std::string> paths_;
  std::vector<EmbeddedAsset> entries_;
};

// An exact path is served as itself, /about finds /about.html, and /docs, with or without its last
// slash, finds /docs/index.html. An unknown path gets the main page with the page's type, even
// when it ends in .js.
TEST(ServeAsset, FollowsTheLookupOrder) {
  Table t;
  t.add("/index.html", "<main>");
  t.add("/assets/index-X.js", "export {}");
  t.add("/about.html", "<about>");
  t.add("/docs/index.html", "<docs>");
  t.add("/logo.png", "PNG");

  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/assets/index-X.js", "/assets/index-X.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/no/such/thing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(t.span(), c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.key) << c.request;
    EXPECT_EQ(a->mime, c.mime) << c.request;
    EXPECT_EQ(a->is_html, std::string_view(c.mime) == "text/html") << c.request;
  }
  EXPECT_EQ(serve_asset(t.span(), "/about")->body, "<about>");
}

TEST(ServeAsset, EmptyTableOrDamagedStreamAnswersNothing) {
  EXPECT_FALSE(serve_asset({}, "/index.html"));

  Table t;
  t.add("/index.html", std::string(1000, 'x'));
  // The entry now covers half of the stream, so decompression runs out of input and the answer
  // must be nothing, not a partial text.
  t.entries()[0].size /= 2;  // truncated stream
  EXPECT_FALSE(serve_asset(t.span(), "/index.html"));

  Table longer;
  longer.add("/index.html", "abcdef");
  // The stream unpacks to six bytes against a stated three. The mismatch must give no answer
  // instead of a body cut to abc.
  longer.entries()[0].inflated_size = 3;  // stream holds more than the table says
  EXPECT_FALSE(serve_asset(longer.span(), "/index.html"));
}

}  // namespace
}  // namespace norvo::webview
