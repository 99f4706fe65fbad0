// Clients that send their bytes one at a time, during the TLS handshake or
// in the request itself, neither freeze the server for everyone else nor
// keep their connection past the request deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The server closed its side of the connection.
bool dropped(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

struct Trickler {
  int fd = -1;
  SSL* ssl = nullptr;  // set once the handshake is done: the request trickles
  bool gone = false;
};

TEST(NorvoServerSlowClients, TricklingClientsFreezeNobodyAndAreDroppedAtTheDeadline) {
  ::signal(SIGPIPE, SIG_IGN);
  NorvoServer server;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::vector<Trickler> clients(60);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Trickler& c = clients[i];
    c.fd = connect_to(server.port());
    ASSERT_GE(c.fd, 0) << i;
    if (i % 2 == 0) {
      // A TLS record that announces a long ClientHello, of which one byte
      // comes now and then.
      const unsigned char header[] = {0x16, 0x03, 0x01, 0x02, 0x00};
      ASSERT_EQ(send(c.fd, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
    } else {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, c.fd);
      ASSERT_EQ(SSL_connect(c.ssl), 1) << i;
      const std::string line = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      ASSERT_GT(SSL_write(c.ssl, line.data(), static_cast<int>(line.size())), 0);
    }
  }
  const auto trickle = [&] {
    std::size_t left = 0;
    for (Trickler& c : clients) {
      if (c.gone) continue;
      if (dropped(c.fd)) {
        c.gone = true;
        continue;
      }
      ++left;
      const char byte = 'a';
      if (c.ssl != nullptr) {
        SSL_write(c.ssl, &byte, 1);
      } else {
        send(c.fd, &byte, 1, MSG_NOSIGNAL);
      }
    }
    return left;
  };
  for (int i = 0; i < 3; ++i) {
    trickle();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  // Everyone else is still answered; the bound only keeps a frozen server
  // from hanging the suite.
  http::TransportSettings impatient = server.transport();
  impatient.time_limit_cap = std::chrono::seconds(10);
  http::Client client(impatient);
  http::Request req;
  req.method = "GET";
  req.url = server.base() + "/me";
  auto outcome = client.send(req);
  ASSERT_TRUE(outcome.answered()) << "a normal request was not answered while slow clients trickled";
  EXPECT_EQ(outcome.response->status, 401);

  // However steadily they trickle, none outlives the request deadline by
  // much; the bound is far past it.
  std::size_t left = clients.size();
  for (int second = 0; second < 90 && left > 0; ++second) {
    left = trickle();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(left, 0u) << "slow clients still held";
  for (Trickler& c : clients) {
    if (c.ssl != nullptr) SSL_free(c.ssl);
    close(c.fd);
  }
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace norvo::test
