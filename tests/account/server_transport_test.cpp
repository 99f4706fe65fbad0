// The transport's choice of time limit and its reading of reply texts.
#include "account/server_transport.h"

#include <gtest/gtest.h>


namespace norvo::account {
namespace {

// The path is looked at first: waiting gets 40 and assets get 180 even for a tiny body. Otherwise
// size decides, and only above 1,048,576 bytes, so exactly that many still gets 20. "/sync/wait/x"
// is not the waiting path.
TEST(AccountClientTransport, TimeLimitFollowsTheRequest) {
  const std::string base = "https://127.0.0.1:4430/v1";
  EXPECT_EQ(server_time_limit(base + "/sync/wait", 20).count(), 40);
  EXPECT_EQ(server_time_limit(base + "/sync/assets/w/a", 10).count(), 180);
  EXPECT_EQ(server_time_limit(base + "/sync/push", 1'048'577).count(), 180);
  EXPECT_EQ(server_time_limit(base + "/sync/push", 1'048'576).count(), 20);
  EXPECT_EQ(server_time_limit(base + "/sync/wait/x", 0).count(), 20);
  EXPECT_EQ(server_time_limit(base + "/me", 0).count(), 20);
}

TEST(AccountClientTransport, BlankOrForeignReplyTextIsNull) {
  EXPECT_TRUE(reply_body("").is_null());
  EXPECT_TRUE(reply_body(" \r\n\t").is_null());
  EXPECT_TRUE(reply_body("<html><body>erro</body></html>").is_null());
  // Repeating a key makes the whole text unreadable, instead of letting one of the two values win.
  EXPECT_TRUE(reply_body(R"({"a":1,"a":2})").is_null());
  EXPECT_EQ(json::write(reply_body(" {\"ok\":true}\n")), R"({"ok":true})");
}

}  // namespace
}  // namespace norvo::account
