// The picture's decisions before any request, and what of a picture reply
// makes a data URL.
#include "account/avatar.h"

#include <gtest/gtest.h>

namespace norvo::account {
namespace {

// The stamp comes from the account record and is set against the one kept with the picture. Only
// an equal stamp answers from the cache. No stamp means the account has no picture, so a kept one
// is removed rather than shown.
TEST(AvatarPlan, CachedStampDecidesWhetherToAsk) {
  const CachedAvatar kept{"t1", "data:image/png;base64,AA=="};
  struct Case {
    std::optional<std::string> stamp;
    std::optional<CachedAvatar> cached;
    AvatarStep step;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, AvatarStep::AnswerNull},
      {std::nullopt, kept, AvatarStep::RemoveThenNull},
      {"t1", kept, AvatarStep::AnswerCached},
      {"t2", kept, AvatarStep::Fetch},
      {"T1", kept, AvatarStep::Fetch},  // compared byte for byte
      {"t1", std::nullopt, AvatarStep::Fetch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatar_step(c.stamp, c.cached), c.step) << c.stamp.value_or("<none>") << " " << c.cached.has_value();
  }
}

TEST(AvatarPlan, OnlyAKnownTypeInPlainBase64IsAPicture) {
  struct Case {
    std::uint16_t status;
    const char* body;
    // Empty means that the reply holds no picture; it is an answer, not an error.
    std::optional<std::string> url;
  };
  // Types are matched exactly, so image/PNG and image/jpg are refused. Missing padding is
  // accepted, as in UklGRg, but spaces, line breaks and the - and _ of the URL alphabet are not.
  // The \n sits in a raw string, so it is the JSON parser that turns it into a real line break.
  const Case cases[] = {
      {200, R"({"contentType":"image/png","image":"iVBORw0KGgo="})", "data:image/png;base64,iVBORw0KGgo="},
      {200, R"({"contentType":"image/jpeg","image":"/9j/+A==","x":1})", "data:image/jpeg;base64,/9j/+A=="},
      {200, R"({"contentType":"image/webp","image":"UklGRg"})", "data:image/webp;base64,UklGRg"},
      {404, R"({"error":{"code":"NOT_FOUND"}})", std::nullopt},
      {200, R"({"contentType":"image/gif","image":"R0lGOD=="})", std::nullopt},
      {200, R"({"contentType":"image/PNG","image":"iVBO"})", std::nullopt},
      {200, R"({"contentType":"image/jpg","image":"iVBO"})", std::nullopt},
      {200, R"({"contentType":"image/png","image":""})", std::nullopt},
      {200, R"({"contentType":"image/png","image":"iVBO\nRw0"})", std::nullopt},
      {200, R"({"contentType":"image/png","image":"iVBO-Rw_0"})", std::nullopt},
      {200, R"({"contentType":"image/png","image":"iV BO"})", std::nullopt},
      {200, R"({"contentType":"image/png"})", std::nullopt},
      {200, R"({"contentType":"image/png","image":5})", std::nullopt},
      {200, "null", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatar_data_url(ServerReply{c.status, json::parse(c.body)}), c.url) << c.body;
  }
  // A 404 is the one refusal in this test that means no picture. A 500 or a 401 is raised, so a
  // caller can tell a failure from an account without one.
  EXPECT_THROW(avatar_data_url(ServerReply{500, nullptr}), CommandError);
  EXPECT_THROW(avatar_data_url(ServerReply{401, nullptr}), CommandError);
}

}  // namespace
}  // namespace norvo::account
