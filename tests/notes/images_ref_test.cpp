/*
 * Checks how image kinds are told from leading bytes and how an asset reference is split into id
 * and extension. The two meet in the extension, which sniffing reports and the MIME lookup must
 * give back.
 */
#include "notes/images_ref.h"

#include <gtest/gtest.h>

namespace norvo::db {
namespace {

using namespace std::string_literals;

TEST(ImagesRef, SniffsTheFourKindsBySignatureOnly) {
  struct Case {
    std::string bytes;
    const char* mime;  // nullptr: no kind
  };
  // The s suffix keeps zero bytes inside a literal; without it the RIFF case would end after four
  // bytes. Truncated signatures must give no kind.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"s + "rest", "image/png"},
      {"\x89PNG\r\n\x1a"s, nullptr},
      {"\xff\xd8\xff"s, "image/jpeg"},
      {"\xff\xd8\xff\x00\x01"s, "image/jpeg"},
      {"\xff\xd8"s, nullptr},
      {"GIF87a", "image/gif"},
      {"GIF89a...", "image/gif"},
      {"GIF88a", nullptr},
      {"RIFF\x00\x00\x00\x00WEBP"s, "image/webp"},
      {"RIFFabcdWEB", nullptr},
      {"RIFFabcdWAVE", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto kind = sniff_image_mime(c.bytes);
    if (!c.mime) {
      EXPECT_FALSE(kind) << c.bytes;
      continue;
    }
    ASSERT_TRUE(kind) << c.mime;
    EXPECT_EQ(kind->mime, c.mime);
    EXPECT_EQ(image_extension_for_mime(kind->mime), kind->extension);
  }
  // An unknown MIME type falls back to webp, and upper case counts as unknown.
  EXPECT_EQ(image_extension_for_mime("image/svg+xml"), "webp");
  EXPECT_EQ(image_extension_for_mime("IMAGE/PNG"), "webp");
}

TEST(ImagesRef, ReferenceIsAVersion4IdAndOneKnownExtension) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(parse_asset_ref(id + ".png"), id);
  // Hyphens are optional, and the id comes back as written.
  EXPECT_EQ(parse_asset_ref("0F8FAD5BD9CB469FA16570867728950E.webp"), "0F8FAD5BD9CB469FA16570867728950E");
  const std::string bad_refs[] = {id + ".PNG", id + ".jpeg", id, id + ".png.png", id + ".", ".png",
                                 "017f22e2-79b0-7cc3-98c4-dc0c0c07398f.png", "x.gif"};
  for (const auto& bad : bad_refs) {
    EXPECT_FALSE(parse_asset_ref(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvo::db
