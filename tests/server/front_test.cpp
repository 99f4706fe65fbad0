#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;
namespace fs = std::filesystem;

std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(NorvoServerFront, RefusesBodiesThatAreNotWhatTheRouteReads) {
  NorvoServer server;
  const std::string good_tail = R"("password":"segredo123","deviceName":"PC"})";
  const char* cases[] = {
      "{",
      "[]",
      "\"ana\"",
      R"({"login":"ana","login":"ana",)",
      R"({"login":1,)",
      R"({"login":null,)",
      R"({"login":["ana"],)",
      R"({)",  // the login missing
      "{\"login\":\"ana\"} trailing",
  };
  server.sign_up("ana");
  for (const char* head : cases) {
    std::string body = head;
    if (body.back() == ',' || body == "{") body += good_tail;
    auto a = server.call("POST", "/auth/login", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(error_code(a), "INVALID_REQUEST") << body;
    EXPECT_EQ(a.body["error"]["message"], "Pedido inválido.");
  }
  // Unknown keys are skipped.
  EXPECT_EQ(server.call("POST", "/auth/login", R"({"login":"ana","extra":[1],)" + good_tail).status, 200);
  auto unknown = server.call("GET", "/nada/aqui");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"]["message"], "Endereço desconhecido.");
  EXPECT_EQ(server.call("DELETE", "/me").status, 404);
}

TEST(NorvoServerFront, ABodyOver64MiBIsRefusedWhole) {
  NorvoServer server;
  auto a = server.call("POST", "/auth/login", std::string(64u * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(error_code(a), "TOO_LARGE");
}

TEST(NorvoServerFront, TestSwitchesFaultCountAndAreClosedWithoutTheFlag) {
  NorvoServer server;
  auto s = server.sign_up("ana");
  server.fault_status("/v1/me", 503, Value{{"error", {{"code", "X"}, {"message", "fora"}}}}, 2);
  for (int i = 0; i < 2; ++i) {
    auto a = server.call("GET", "/me", std::nullopt, s.access_token);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["error"]["code"], "X");
  }
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 200);
  server.fault_status_text("/v1/me", 502, "<html>gateway</html>");
  auto text = server.call("GET", "/me", std::nullopt, s.access_token);
  EXPECT_EQ(text.status, 502);
  EXPECT_EQ(text.text, "<html>gateway</html>");

  server.fault_status("/v1/me", 500, nullptr);
  auto bare = server.call("GET", "/me", std::nullopt, s.access_token);
  EXPECT_EQ(bare.status, 500);
  EXPECT_EQ(bare.text, "");
  server.fault_close("/v1/me");
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 0);
  server.fault_cut("/v1/me");
  auto cut = server.call("GET", "/me", std::nullopt, s.access_token);
  EXPECT_TRUE(cut.status == 0 || cut.body.is_null()) << cut.text;
  server.fault_stall("/v1/me", 1);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 200);
  EXPECT_EQ(server.requests("/v1/me"), 8);
  EXPECT_EQ(server.requests("/v1/sync/push"), 0);

  NorvoServer plain(NorvoServer::Options{{}, {}, false});
  EXPECT_EQ(plain.call("POST", "/_test/clock", R"({"advanceSeconds":60})").status, 404);
  EXPECT_EQ(plain.call("GET", "/_test/requests?path=%2Fv1%2Fme").status, 404);
}

TEST(NorvoServerFront, ASecondServerOnAFolderInUseChangesNothingThere) {
  NorvoServer server;
  server.sign_up("ana");
  auto snapshot = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(server.data_dir())) {
      if (e.path().filename().string().rfind("servidor.db", 0) == 0) continue;
      all += e.path().filename().string() + ":" + read_file(e.path()) + "\n";
    }
    return all;
  };
  const auto before = snapshot();
  // The same executable and folder, without a word: a second server.
  EXPECT_EQ(server.admin({"--port", "0"}).exit_code, 1);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(server.call("GET", "/me").status, 401);  // the first one still serves
}

TEST(NorvoServerFront, AnUnknownAdminWordIsRefusedWithItsReason) {
  NorvoServer server;
  auto r = server.admin({"nada", "ana"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.last_line, "Palavra desconhecida: nada");
}

TEST(NorvoServerFront, NoTokenOrCodeTextReachesTheDatabase) {
  NorvoServer server;
  auto s = server.sign_up("ana");
  auto r = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", s.refresh_token}}));
  ASSERT_EQ(r.status, 200);
  server.call("POST", "/auth/password/forgot", json::write(Value{{"email", "ana@example.com"}}));
  std::vector<std::string> secrets = {s.access_token, s.refresh_token, r.body["accessToken"].get<std::string>(),
                                      r.body["refreshToken"].get<std::string>()};
  for (const auto& m : server.mails()) secrets.push_back(m["codigo"].get<std::string>());
  std::string stored;
  for (const auto& e : fs::directory_iterator(server.data_dir())) {
    if (e.path().filename().string().rfind("servidor.db", 0) == 0) stored += read_file(e.path());
  }
  ASSERT_FALSE(stored.empty());
  for (const auto& secret : secrets) {
    // Codes are short: look for them only as text the database would hold.
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
  // The password is kept only as its hash.
  EXPECT_EQ(stored.find("segredo123"), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
}

// A client that sends half a request and then nothing is dropped.
TEST(NorvoServerFront, AStalledClientIsDropped) {
  NorvoServer server;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const std::string half = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"lo";
  ASSERT_EQ(SSL_write(ssl, half.data(), static_cast<int>(half.size())), static_cast<int>(half.size()));
  // The server gives up on its own; the bound only keeps a server that
  // never does from hanging the suite.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 120'000), 1) << "the stalled client is still held";
  char buf[512];
  const int n = SSL_read(ssl, buf, sizeof buf);
  const std::string answer = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  EXPECT_TRUE(n <= 0 || answer.find(" 400 ") != std::string::npos || answer.find(" 408 ") != std::string::npos)
      << answer;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
}

}  // namespace
}  // namespace norvo::test
