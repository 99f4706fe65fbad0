/*
 * Decodes and encodes Base64 in two variants, the padded standard alphabet and the unpadded
 * web-safe one. Decoding is strict, and each variant refuses the other's form.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace norvo {
namespace {

// Failure is nullopt, distinct from the empty string that empty text decodes to. The byte 0xff
// ends "ab\xff" in six set bits, value 63, which is "/" in one alphabet and "_" in the other.
TEST(Base64, TakesTheWholeTextOrNothing) {
  struct Case {
    const char* text;
    Base64 variant;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", Base64::Original, ""},
      {"YWL/", Base64::Original, "ab\xff"},
      {"YQ==", Base64::Original, "a"},
      {"YQ", Base64::Original, std::nullopt},      // padding is required
      {"YQ== ", Base64::Original, std::nullopt},   // trailing text
      {"Y Q==", Base64::Original, std::nullopt},   // a space inside
      {"YWL_", Base64::Original, std::nullopt},    // the web-safe alphabet
      {"YWL_", Base64::UrlSafeUnpadded, "ab\xff"},
      {"YQ", Base64::UrlSafeUnpadded, "a"},
      {"YWL/", Base64::UrlSafeUnpadded, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text, c.variant), c.bytes) << c.text;
}

TEST(Base64, WritesWhatItReads) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths leave remainders 0, 1 and 2 when divided by three, covering each padding case; 256
  // includes every byte value.
  for (std::size_t n : {0u, 1u, 2u, 3u, 255u, 256u}) {
    const std::string bytes = all.substr(0, n);
    for (Base64 v : {Base64::Original, Base64::UrlSafeUnpadded}) {
      EXPECT_EQ(decode_base64(encode_base64(bytes, v), v), bytes) << n;
    }
  }
  EXPECT_EQ(encode_base64("ab\xff"), "YWL/");
  EXPECT_EQ(encode_base64("a", Base64::UrlSafeUnpadded), "YQ");
}

}  // namespace
}  // namespace norvo
