/*
 * Checks how a profile picture is recognised, and then how it is stored, served, replaced and
 * deleted. The first test hands text straight to server::read_picture, while the second goes
 * through /me/avatar with the session of a new account. The samples are a genuine file signature
 * followed by filler, which is enough because the type is judged from the leading bytes.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/account/rules.h"

namespace norvo::test {
namespace {

using json::Value;

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length macro counts the terminating zero that libsodium writes, so the last character is
  // dropped to leave just the text.
  out.pop_back();
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
// The length is given because the literal holds zero bytes; without it the string would end at the
// first one, after five bytes.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "webp body";

TEST(NorvoServerPicture, TheTypeComesFromTheBytes) {
  struct Case {
    std::string image;
    const char* type;  // nullptr: refused
  };
  // The refused rows include a RIFF file that is not WEBP, a data URL without ";base64", and good
  // Base64 with a line break after it. The last row is 13 bytes over 1 MiB. That limit applies to
  // the decoded bytes, not to the longer Base64 text.
  const Case cases[] = {
      {b64(kPng), "image/png"},
      {b64(kJpeg), "image/jpeg"},
      {b64(kWebp), "image/webp"},
      {"data:image/jpeg;base64," + b64(kJpeg), "image/jpeg"},
      // The declared type does not decide.
      {"data:image/png;base64," + b64(kJpeg), "image/jpeg"},
      {b64("GIF89a gif body"), nullptr},
      {b64(std::string("RIFF\x10\0\0\0WAVE", 12)), nullptr},
      {"", nullptr},
      {"não é base64", nullptr},
      {"data:image/png," + b64(kPng), nullptr},
      {b64(kPng) + "\n", nullptr},
      {b64(kJpeg + std::string(1024 * 1024, 'x')), nullptr},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters because one image is more than a megabyte of text.
    SCOPED_TRACE(c.image.substr(0, 40));
    if (c.type == nullptr) {
      try {
        server::read_picture(c.image);
        // Reaching this line means that no exception was thrown. The catch is written out so that
        // both the code and the status can be checked.
        ADD_FAILURE() << "accepted";
      } catch (const server::ApiError& e) {
        EXPECT_EQ(e.code, "INVALID_IMAGE");
        EXPECT_EQ(e.status, 400);
      }
    } else {
      EXPECT_EQ(server::read_picture(c.image).content_type, c.type);
    }
  }
  // Exactly 1 MiB is still taken.
  EXPECT_EQ(server::read_picture(b64(kPng + std::string(1024 * 1024 - kPng.size(), 'x'))).bytes.size(), 1024u * 1024);
}

TEST(NorvoServerPicture, IsKeptServedAndRemoved) {
  NorvoServer server;
  auto s = server.sign_up("ana");
  auto get = [&] { return server.call("GET", "/me/avatar", std::nullopt, s.access_token); };
  EXPECT_EQ(get().status, 404);

  auto put = server.call("PUT", "/me/avatar", json::write(Value{{"image", "data:image/webp;base64," + b64(kWebp)}}),
                         s.access_token);
  ASSERT_EQ(put.status, 200) << put.text;
  const auto stamp = put.body["avatarUpdatedAt"];
  ASSERT_TRUE(stamp.is_string());
  auto got = get();
  ASSERT_EQ(got.status, 200);
  // The picture was sent as a data URL but comes back as a separate type and bare Base64.
  EXPECT_EQ(got.body["contentType"], "image/webp");
  EXPECT_EQ(got.body["image"], b64(kWebp));
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).body["avatarUpdatedAt"], stamp);

  // Each new picture gets a new stamp, however quick.
  auto again = server.call("PUT", "/me/avatar", json::write(Value{{"image", b64(kPng)}}), s.access_token);
  // The stamps are compared as text, so their format must sort in order of time.
  EXPECT_GT(again.body["avatarUpdatedAt"].get<std::string>(), stamp.get<std::string>());
  // A refused picture leaves the last one.
  auto refused = server.call("PUT", "/me/avatar", json::write(Value{{"image", b64("GIF89a")}}), s.access_token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(get().body["contentType"], "image/png");

  auto removed = server.call("DELETE", "/me/avatar", std::nullopt, s.access_token);
  ASSERT_EQ(removed.status, 200);
  EXPECT_TRUE(removed.body["avatarUpdatedAt"].is_null());
  EXPECT_EQ(get().status, 404);
  EXPECT_EQ(server.call("GET", "/me/avatar").status, 401);
}

}  // namespace
}  // namespace norvo::test
