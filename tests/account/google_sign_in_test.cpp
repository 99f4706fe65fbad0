// Signing in with the online calendar service: the authorization in the
// "browser" (a thread that follows the consent page's redirect), the
// service's fake signing the ID token, and the real server checking it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "account/profile_cache.h"
#include "account/sign_in.h"
#include "account_fixture.h"
#include "fakes/google_identity_fake.h"

namespace norvo::account::test {
namespace {

// Signs in through the loopback redirect, with a thread in the browser's place, then checks the
// account, the stored token, the cached profile and the access given back. Construction order
// carries the setup: the folder and its setting come first, `AccountWorld` is built on that
// folder, and `SetUp` starts the fake and points the flow at it. A test sets the token reply
// before calling `sign_in`, which has the browser thread started through `open_browser` and joins
// it before returning.
std::filesystem::path folder_with_setting(const norvo::test::GoogleIdentityFake& google) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-google-XXXXXX").string();
  // `mkdtemp` writes the real name over the six X's in place, so `tmpl` must be a writable string
  // and names the folder only after this call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no folder");
  google.write_server_setting(tmpl);
  return tmpl;
}

// Takes the first place where the key and "=" appear, so the key must not also be the end of an
// earlier parameter's name. A key that is absent gives an empty string.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return "";
  const auto end = url.find('&', at);
  // For "u?state=ab&x=1", `at` is 2 and `end` is 10, so the length is 10 - 2 - 5 - 1 = 2, giving
  // "ab". Without a following "&", npos takes the rest.
  return imports::percent_decode_query(url.substr(at + key.size() + 1, end == std::string::npos ? end : end - at - key.size() - 1));
}

// The user's browser: consents at once, so the service redirects to the
// loopback address with the code.
void consent(const std::string& url) {
  // `stoi` stops at the first character that is no digit, so a path behind the port does no harm.
  const int port = std::stoi(query_value(url, "redirect_uri").substr(std::string("http://127.0.0.1:").size()));
  const std::string raw = "GET /?state=" + query_value(url, "state") + "&code=ok HTTP/1.1\r\nHost: x\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    char buf[512];
    // Reads the answer to its end and drops it; closing with data still unread could reset the
    // connection.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
}

// Made before the server starts: its setting names the fake's keys.
struct GoogleService {
  GoogleService() : folder(folder_with_setting(google)) {}
  ~GoogleService() { std::filesystem::remove_all(folder); }
  // Has to stay declared before `folder`: members are built in declaration order, and `folder` is
  // made by a call that uses this object.
  norvo::test::GoogleIdentityFake google;
  std::filesystem::path folder;
};

// `GoogleService` stays the first base. It is built before `AccountWorld`, which receives its
// folder, and destroyed after it, so the folder is removed last.
class GoogleAccountWorld : private GoogleService, public AccountWorld {
 protected:
  GoogleAccountWorld() : GoogleService(), AccountWorld({.data_dir = folder, .access_token_seconds = std::nullopt, .test_switches = true}) {}
  void SetUp() override {
    AccountWorld::SetUp();
    google.start();
    // The consent address is never opened, as `consent` only reads its query. The token and revoke
    // addresses lead to the fake.
    env.endpoints = imports::GoogleEndpoints{"https://accounts.example/o/oauth2/v2/auth", google.token_address(),
                                             google.revoke_address(), "https://unused.example",
                                             norvo::test::GoogleIdentityFake::kClientId, "SEGREDO-de-teste"};
    env.transport = google.transport();
    env.turn = std::chrono::milliseconds(5);
    // The consent runs on its own thread because it blocks until it is answered, and the flow must
    // go on to answer it. Assigning over a thread not yet joined would end the program, so each
    // sign-in joins its own.
    env.open_browser = [this](const std::string& url) { browser = std::thread(consent, url); };
  }
  void TearDown() override {
    if (browser.joinable()) browser.join();
    AccountWorld::TearDown();
  }
  AccountDto sign_in() {
    // Joins on every way out of `sign_in`, also when the login throws, as the refusals below do.
    // The next sign-in then finds `browser` free.
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{browser};
    return account_login_google(*client, tdb.state(), env, clock);
  }
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  using GoogleService::google;
  imports::GoogleFlowEnv env;
  std::thread browser;
};

class AccountCommandsGoogle : public GoogleAccountWorld {};

TEST_F(AccountCommandsGoogle, TheServiceVouchesAndTheAccessGoesBackAtOnce) {
  google.set_token_reply({{"access_token", "g-acesso"},
                          {"id_token", google.sign(google.claims("g-77", "ana@example.com", now()))},
                          {"token_type", "Bearer"}});
  const AccountDto account = sign_in();
  EXPECT_TRUE(account.has_google);
  EXPECT_EQ(account.email, "ana@example.com");
  EXPECT_TRUE(stored_token());
  tdb.state().with_conn([&](sqlite3* conn) { EXPECT_EQ(read_cached_profile(conn), account); });
  const auto revoked = google.revoked();
  ASSERT_EQ(revoked.size(), 1u);
  // What goes back is the access token from the reply, exactly once.
  EXPECT_NE(revoked[0].find("g-acesso"), std::string::npos);
  EXPECT_EQ(log_text().find("g-acesso"), std::string::npos);

  // Only the identity, no access: nothing to give back, sign-in goes on.
  google.set_token_reply({{"id_token", google.sign(google.claims("g-77", "ana@example.com", now()))}});
  // The same subject, g-77, leads to the same account rather than a second one.
  EXPECT_EQ(sign_in().id, account.id);
  EXPECT_EQ(google.revoked().size(), 1u);
}

TEST_F(AccountCommandsGoogle, NoIdentityOrARefusedOneSignsNothingIn) {
  google.set_token_reply({{"access_token", "g-acesso"}, {"token_type", "Bearer"}});
  CommandError e = error_of([&] { sign_in(); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "O Google não devolveu a identidade. Tente de novo.");
  // This time an identity is present but refused, and the error carries another code than a
  // missing one.
  google.set_token_reply({{"id_token", google.sign(google.claims("g-78", "bia@example.com", now()), true)}});
  e = error_of([&] { sign_in(); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  // Looked at after both attempts, so a token or profile left behind by either would show.
  EXPECT_EQ(stored_token(), std::nullopt);
  tdb.state().with_conn([](sqlite3* conn) { EXPECT_EQ(read_cached_profile(conn), std::nullopt); });
}

}  // namespace
}  // namespace norvo::account::test
