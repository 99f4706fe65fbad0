/*
 * Tests the outer layer of the server: how requests are read and refused, who may reach which
 * path, what is left on disk, and how the process starts and stops. Most tests start a server of
 * their own and talk to it through its call helper, where status 0 means that no answer came.
 * Where a well-behaved client would get in the way, the test opens a TLS connection itself and
 * writes the bytes by hand. The data folder is also read directly, to compare it with what the
 * server says.
 */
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

// An answer without an error object gives an empty string, so text or empty bodies can be passed
// in as well.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

// Binary mode keeps the bytes as they are on disk, which the comparisons and searches below depend
// on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(NorvoServerFront, RefusesBodiesThatAreNotWhatTheRouteReads) {
  NorvoServer server;
  // Completes the heads that end in a comma, and the lone brace. For example {"login":1, becomes a
  // whole object whose only flaw is the number, while [] is sent as it stands.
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
  // With the account in place, a head that was wrongly accepted could really sign in, and would
  // show up as something other than 400.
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
  // A known path with a method it doesn't have is answered like an unknown path, with 404.
  EXPECT_EQ(server.call("DELETE", "/me").status, 404);
}

TEST(NorvoServerFront, ABodyOver64MiBIsRefusedWhole) {
  NorvoServer server;
  // 67,108,865 bytes, one more than the limit. They are all spaces, which is no JSON either, so
  // the code also shows that the size is judged before the content.
  auto a = server.call("POST", "/auth/login", std::string(64u * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(error_code(a), "TOO_LARGE");
}

TEST(NorvoServerFront, TestSwitchesFaultCountAndAreClosedWithoutTheFlag) {
  NorvoServer server;
  auto s = server.sign_up("ana");
  // Faults are set on the full path with /v1, which call adds by itself. The count of 2 is used up
  // by the loop, and the third request gets the real answer.
  server.fault_status("/v1/me", 503, Value{{"error", {{"code", "X"}, {"message", "fora"}}}}, 2);
  for (int i = 0; i < 2; ++i) {
    auto a = server.call("GET", "/me", std::nullopt, s.access_token);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["error"]["code"], "X");
  }
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 200);
  // No count is given from here on: each fault is met by the request right after it.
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
  // Depending on how much arrived before the cut, the client sees no answer at all or one whose
  // body can't be parsed.
  EXPECT_TRUE(cut.status == 0 || cut.body.is_null()) << cut.text;
  server.fault_stall("/v1/me", 1);
  // A stall only delays: the real answer still comes.
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 200);
  // Two with 503, the first good one, then 502, 500, closed, cut and stalled: 8. Requests that met
  // a fault are counted too.
  EXPECT_EQ(server.requests("/v1/me"), 8);
  EXPECT_EQ(server.requests("/v1/sync/push"), 0);

  // The last option leaves the test switches off, so the routes that move the clock and count
  // requests must look like unknown addresses.
  NorvoServer plain(NorvoServer::Options{{}, {}, false});
  EXPECT_EQ(plain.call("POST", "/_test/clock", R"({"advanceSeconds":60})").status, 404);
  EXPECT_EQ(plain.call("GET", "/_test/requests?path=%2Fv1%2Fme").status, 404);
}

TEST(NorvoServerFront, ASecondServerOnAFolderInUseChangesNothingThere) {
  NorvoServer server;
  server.sign_up("ana");
  // Takes the name and content of what is in the folder. The database and the files SQLite keeps
  // beside it are left out, because the first server is running and may change them by itself.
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
  // 401 is the normal answer without a token; a server that had gone down would give 0.
  EXPECT_EQ(server.call("GET", "/me").status, 401);  // the first one still serves
}

TEST(NorvoServerFront, AnUnknownAdminWordIsRefusedWithItsReason) {
  NorvoServer server;
  auto r = server.admin({"nada", "ana"});
  EXPECT_EQ(r.exit_code, 1);
  // The reason has to be the last line printed, since that is where the caller of the command
  // looks for it.
  EXPECT_EQ(r.last_line, "Palavra desconhecida: nada");
}

TEST(NorvoServerFront, NoTokenOrCodeTextReachesTheDatabase) {
  NorvoServer server;
  auto s = server.sign_up("ana");
  // Refreshing gives a second pair of tokens, so both the replaced ones and those in force are
  // searched for.
  auto r = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", s.refresh_token}}));
  ASSERT_EQ(r.status, 200);
  // Makes the server issue a reset code; the code itself is read from the mails below.
  server.call("POST", "/auth/password/forgot", json::write(Value{{"email", "ana@example.com"}}));
  std::vector<std::string> secrets = {s.access_token, s.refresh_token, r.body["accessToken"].get<std::string>(),
                                      r.body["refreshToken"].get<std::string>()};
  for (const auto& m : server.mails()) secrets.push_back(m["codigo"].get<std::string>());
  std::string stored;
  for (const auto& e : fs::directory_iterator(server.data_dir())) {
    // Matches by prefix to take in SQLite's side files as well, where recent writes may be before
    // they reach the main file.
    if (e.path().filename().string().rfind("servidor.db", 0) == 0) stored += read_file(e.path());
  }
  // Searching an empty string would find no secret and prove nothing.
  ASSERT_FALSE(stored.empty());
  for (const auto& secret : secrets) {
    // Codes are short: look for them only as text the database would hold.
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  }
  // The password is kept only as its hash.
  EXPECT_EQ(stored.find("segredo123"), std::string::npos);
  // The mark of an Argon2id hash must be there, which also shows that the bytes searched do hold
  // the account's row.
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
  // States 100 bytes of body and sends 4, so the request can't be complete and the server is left
  // waiting for the rest.
  const std::string half = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"lo";
  ASSERT_EQ(SSL_write(ssl, half.data(), static_cast<int>(half.size())), static_cast<int>(half.size()));
  // The server gives up on its own; the bound only keeps a server that
  // never does from hanging the suite.
  pollfd p{fd, POLLIN, 0};
  // The socket becomes readable both when an answer arrives and when the other side closes, so
  // either way of giving up ends the wait.
  ASSERT_EQ(poll(&p, 1, 120'000), 1) << "the stalled client is still held";
  char buf[512];
  const int n = SSL_read(ssl, buf, sizeof buf);
  const std::string answer = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  // Closing without a word is accepted, and so is an answer of 400 or 408; anything else would
  // mean that half a request was taken for a whole one.
  EXPECT_TRUE(n <= 0 || answer.find(" 400 ") != std::string::npos || answer.find(" 408 ") != std::string::npos)
      << answer;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
}

// One request written as given over TLS; the status and the body of the
// answer (the connection closes after it). Status 0: no answer, or none
// before the connection had been silent for `most`.
std::pair<int, std::string> raw_request(const NorvoServer& server, const std::string& request,
                                        std::chrono::seconds most = std::chrono::seconds(120)) {
  // Works below the usual client so that the headers go out exactly as written, even with lengths
  // that no proper client would send.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {0, ""};
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string answer;
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // OpenSSL may already hold decrypted bytes, and then the socket has nothing new to show:
      // polling without asking first could wait for data that has already come. The limit applies
      // to each silence and not to the whole exchange.
      if (SSL_pending(ssl) == 0 && poll(&p, 1, static_cast<int>(most.count() * 1000)) != 1) {
        // Drops what had arrived, so an answer whose connection is left open counts as none and
        // comes back as status 0.
        answer.clear();
        break;
      }
      const int n = SSL_read(ssl, buf, sizeof buf);
      // Zero or less means that the connection ended, which is how the end of the answer is known;
      // its own Content-Length is not looked at.
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  // From "HTTP/1.1 401 ..." the three characters after the first space are the status. The body
  // begins 4 characters after the start of the blank line's \r\n\r\n.
  const auto space = answer.find(' ');
  const auto body = answer.find("\r\n\r\n");
  if (space == std::string::npos || body == std::string::npos) return {0, answer};
  return {std::stoi(answer.substr(space + 1, 3)), answer.substr(body + 4)};
}

TEST(NorvoServerFront, EveryBodyIsReadAsJsonWhateverItsType) {
  NorvoServer server;
  server.sign_up("ana");
  // A body past 8 KiB, sent with the type a command-line client gives by default.
  const std::string body = json::write(
      Value{{"login", "ana"}, {"password", "errada"}, {"deviceName", "PC"}, {"sobra", std::string(20'000, 'x')}});
  for (const char* type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain"}) {
    SCOPED_TRACE(type);
    const auto [status, text] = raw_request(
        server, "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " +
                    std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // 401 proves that the body was read and the wrong password compared: a body taken for a form,
    // or cut short, would not have got past the reading of the request.
    EXPECT_EQ(status, 401) << text;
    EXPECT_NE(text.find("INVALID_CREDENTIALS"), std::string::npos) << text;
  }
}

// A stated length the server will never read is answered as soon as the
// headers are in, not after the body it would wait for. The silence
// allowed is well below the 30 s a request has to arrive whole, after
// which any server would answer or close.
TEST(NorvoServerFront, AStatedLengthOverTheLimitOrNoNumberIsAnsweredAtOnce) {
  NorvoServer server;
  server.sign_up("ana");
  struct Case {
    const char* lengths;  // the Content-Length lines
    const char* body;
    int status;
    const char* code;
  };
  // The first three are 100 MiB, one byte over the limit, and 2^64 + 1, which would wrap round to
  // 1 in a 64-bit number and look small. The others are not plain decimal numbers, or state two
  // lengths that disagree.
  const Case cases[] = {
      {"Content-Length: 104857600\r\n", "", 413, "TOO_LARGE"},
      {"Content-Length: 67108865\r\n", "{", 413, "TOO_LARGE"},
      {"Content-Length: 18446744073709551617\r\n", "", 413, "TOO_LARGE"},
      {"Content-Length: -1\r\n", "{}", 400, "INVALID_REQUEST"},
      {"Content-Length: 2x\r\n", "{}", 400, "INVALID_REQUEST"},
      {"Content-Length: 0x10\r\n", "{}", 400, "INVALID_REQUEST"},
      {"Content-Length: 2\r\nContent-Length: 20\r\n", "{}", 400, "INVALID_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths);
    // These requests don't ask for the connection to be closed. The server has to close it after
    // refusing, or the 15 s of silence turn the result into status 0.
    const auto [status, text] = raw_request(
        server,
        std::string("POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n") + c.lengths + "\r\n" + c.body,
        std::chrono::seconds(15));
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(text.find(std::string(R"("code":")") + c.code + "\""), std::string::npos) << text;
  }
  // Lengths within the limit, leading zeros too, are read as before.
  const std::string body = json::write(Value{{"login", "ana"}, {"password", "errada"}, {"deviceName", "PC"}});
  // Three zeros before the real size must still be read as decimal. The 401 shows that the whole
  // body was taken and the password checked.
  const auto [status, text] = raw_request(
      server, "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 000" +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(status, 401) << text;
}

TEST(NorvoServerFront, LongPhonesAndComputerNamesAndPathsInPictureNames) {
  NorvoServer server;
  const std::string letters(100'000, 'a');
  // The number starts with plausible digits and goes on with 100,000 letters. It must be refused
  // as a phone, not cut down to the part that looks right.
  const auto long_phone = server.call(
      "POST", "/auth/register",
      json::write(Value{{"username", "ana"}, {"email", "ana@example.com"}, {"phone", "11987654321" + letters},
                        {"password", "segredo123"}, {"displayName", "Ana"}, {"deviceName", "PC"}}));
  EXPECT_EQ(long_phone.status, 400);
  EXPECT_EQ(error_code(long_phone), "INVALID_PHONE");

  // Computer names are treated the other way: a name that is too long is accepted and shortened,
  // so signing in never fails because of it.
  auto ana = server.sign_up("ana", "Norvo no " + letters);
  const auto login = server.call("POST", "/auth/login",
                                 json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", letters}}));
  ASSERT_EQ(login.status, 200);
  const auto devices = server.call("GET", "/me/devices", std::nullopt, ana.access_token);
  ASSERT_EQ(devices.body["devices"].size(), 2u);
  // "Norvo no " has 9 characters, and 91 letters fill it up to 100; the bare letters below are cut
  // at the same length.
  EXPECT_EQ(devices.body["devices"][0]["deviceName"], "Norvo no " + std::string(91, 'a'));
  EXPECT_EQ(devices.body["devices"][1]["deviceName"], std::string(100, 'a'));

  // A PNG header is picture enough.
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  // The same picture under a Unix path, a Windows path and a relative one that climbs out of its
  // folder. Only the part after the last slash or backslash may be kept.
  const Value images = Value::array({Value{{"dataBase64", png}, {"name", "/home/ana/Imagens/tela 1.png"}},
                                     Value{{"dataBase64", png}, {"name", "C:\\Users\\ana\\tela 2.png"}},
                                     Value{{"dataBase64", png}, {"name", "../../tela 3.png"}}});
  ASSERT_EQ(server.call("POST", "/feedback",
                        json::write(Value{{"appVersion", "1"}, {"images", images}, {"kind", "problema"}, {"text", "Tela"}}),
                        ana.access_token)
                .status,
            200);
  // The report is read back as staff, since its sender can't open the moderation pages.
  auto bia = server.sign_up("bia");
  ASSERT_EQ(server.admin({"equipe", "bia"}).exit_code, 0);
  const auto list = server.call("GET", "/moderacao/relatos?estado=aberto", std::nullopt, bia.access_token);
  ASSERT_EQ(list.body.size(), 1u) << list.text;
  const auto report =
      server.call("GET", "/moderacao/relatos/" + list.body[0]["id"].get<std::string>(), std::nullopt, bia.access_token);
  ASSERT_EQ(report.body["imagens"].size(), 3u) << report.text;
  // The pictures come back in the order they were sent, which is what ties each index to its name.
  EXPECT_EQ(report.body["imagens"][0]["nome"], "tela 1.png");
  EXPECT_EQ(report.body["imagens"][1]["nome"], "tela 2.png");
  EXPECT_EQ(report.body["imagens"][2]["nome"], "tela 3.png");
}

TEST(NorvoServerFront, ModerationPathsAreClosedToOthersBeforeAnythingElse) {
  NorvoServer server;
  auto ana = server.sign_up("ana");
  auto bia = server.sign_up("bia");
  ASSERT_EQ(server.admin({"equipe", "bia"}).exit_code, 0);
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> body;
  } cases[] = {
      {"POST", "/moderacao/relatos/x/estado", std::string("{")},
      {"POST", "/moderacao/avisos", std::string(R"({"titulo":1})")},
      {"GET", "/moderacao/nada", std::nullopt},
      {"PUT", "/moderacao/relatos", std::string("{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto a = server.call(c.method, c.path, c.body, ana.access_token);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(error_code(a), "FORBIDDEN");
    // Without a token the same requests stop one step earlier, at 401.
    EXPECT_EQ(server.call(c.method, c.path, c.body).status, 401);
  }
  // Staff meets the body's and the path's own refusals.
  EXPECT_EQ(server.call("POST", "/moderacao/relatos/x/estado", std::string("{"), bia.access_token).status, 400);
  EXPECT_EQ(server.call("GET", "/moderacao/nada", std::nullopt, bia.access_token).status, 404);
}

// A launcher that stops reading what the server prints does not stop the
// server: the mails still go to the outbox file, and a stop ends it with
// its output still stuck, leaving the folder to the next server.
TEST(NorvoServerFront, MailsAndTheStopNeverWaitForWhoeverReadsTheServersOutput) {
  NorvoServer::Options quiet;
  // Nobody empties the pipe that the server prints to, so it fills up as the mails are printed.
  quiet.read_output = false;
  NorvoServer server(quiet);
  auto ana = server.sign_up("ana");
  // Sets up what an invitation needs: the keys of the account first, then a workspace that it
  // owns. A failure here stops the test before the loop.
  ASSERT_EQ(server.call("PUT", "/sync/keys", std::string(R"({"publicKey":"ESIzRFVmd4iZqrvM3e7/ABEiM0RVZneImaq7zN3u/wA=","recoveryBlob":")") +
                                                  std::string("AQ") + std::string(98, 'A') + R"("})",
                        ana.access_token)
                .status,
            200);
  const std::string space = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  ASSERT_EQ(server.call("POST", "/sync/workspaces",
                        R"({"deliveredKey":")" + std::string(140, 'A') + R"(","workspaceId":")" + space + R"("})",
                        ana.access_token)
                .status,
            200);
  // Each invitation to an address without an account is one mail: far
  // more than a pipe holds.
  for (int i = 0; i < 350; ++i) {
    // The number in the address makes each target a new one, so no invitation repeats another. The
    // check inside the loop names the first one that gets stuck.
    const auto a = server.call("POST", "/sync/workspaces/" + space + "/invites",
                               json::write(Value{{"role", "EDITOR"}, {"target", "pessoa" + std::to_string(i) + "@example.com"}}),
                               ana.access_token);
    ASSERT_EQ(a.status, 200) << "invitation " << i << ": " << a.text;
  }
  // The 350 invitations and one mail from the steps before the loop. They are read while the pipe
  // is stuck, so none of them may depend on having been printed.
  EXPECT_EQ(server.mails().size(), 351u);

  // "Within seconds" with room for a loaded machine; a stop that waits on
  // the pipe never ends by itself.
  EXPECT_TRUE(server.terminate_within(std::chrono::seconds(20)));
  // Opens the same folder again, which works only once the first server has ended, because a
  // folder in use is refused.
  NorvoServer::Options same;
  same.data_dir = server.data_dir();
  NorvoServer next(same);
  // The same number after the restart: no mail was lost with the stuck output and none was sent
  // again.
  EXPECT_EQ(next.mails().size(), 351u);
  // The account survived as well, so the stop left a database that the next server can use.
  EXPECT_EQ(next.call("POST", "/auth/login",
                      json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", "PC"}}))
                .status,
            200);
}

}  // namespace
}  // namespace norvo::test
