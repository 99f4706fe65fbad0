/*
 * Drives the HTTP client against a loopback server in the same process and checks what each
 * exchange is reported as. The fixture registers the routes, starts the server and hands out
 * clients; a test builds a Request, sends it and reads the Outcome. An Outcome is either answered,
 * with a response whose body_state tells how the body ended, or not, with a failure that tells
 * why. Tests about certificates, plain http and a vanished server start further servers of their
 * own.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/build_settings.h"
#include "fakes/loopback_server.h"

namespace norvo::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Routes every test below uses: an echo of what arrived, statuses, redirect
// chains, bodies of a given size, and bodies that break off or stall.
void add_routes(LoopbackServer& fake) {
  // Writes the method, five headers in a fixed order and the raw body as one text, so a test can
  // compare a whole request at once. A header that did not arrive gives an empty value, such as
  // "Authorization=", which also exposes one that should not have been sent.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string out = req.method + "\n";
    for (const char* name : {"User-Agent", "Accept", "Content-Type", "X-Teste", "Authorization"}) {
      out += std::string(name) + "=" + req.get_header_value(name) + "\n";
    }
    out += req.body;
    res.set_header("X-Resposta", "sim");
    res.set_content(out, "text/plain");
  };
  auto& s = fake.server();
  s.Get("/eco", echo);
  s.Post("/eco", echo);
  s.Put("/eco", echo);
  s.Delete("/eco", echo);
  s.Patch("/eco", echo);
  s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("corpo " + std::string(req.matches[1]), "text/plain");
  });
  // Counts down one redirect at a time, so n is the exact number of redirects before the final
  // "fim": /r/2 goes to /r/1, then to /r/0. The Location is relative, which leaves the client to
  // resolve it.
  s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("fim", "text/plain");
    } else {
      res.set_redirect("/r/" + std::to_string(n - 1));
    }
  });
  // The port is read when a request arrives, not when the route is registered, because
  // registration happens before the server starts.
  s.Get("/para-http", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(fake.port()) + "/r/0");
  });
  s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  s.Get("/corte", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes but delivers 10. The provider is called again with offset 10, and
    // returning false then ends the connection.
    res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection closes short of the length
      sink.write("0123456789", 10);
      return true;
    });
  });
  s.Get("/para-no-corpo", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [&fake](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends ten bytes; the second, at offset 10, holds
                               // far longer than the 2 s the fixture's transport allows, so the
                               // client sees a started body go silent.
                               if (offset > 0) {
                                 fake.hold(30s);
                                 return false;
                               }
                               sink.write("0123456789", 10);
                               return true;
                             });
  });
  s.Get("/para-antes", [&fake](const httplib::Request&, httplib::Response& res) {
    // The hold comes before the handler returns, so not even a status line has gone out when the
    // client's time runs out.
    fake.hold(30s);
    res.set_content("tarde", "text/plain");
  });
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes go in before the server starts, so the route table does not change while requests are
    // being served.
    add_routes(fake);
    fake.start();
  }
  // Builds a new client on each call, so a cap or redirect limit set in one place does not carry
  // over to the next. The 2 s given to the transport caps the time of a request even when the
  // request asks for more.
  Client client() const {
    Client c(fake.transport(2s));
    set_product_user_agent(c);
    return c;
  }
  Request get(const std::string& path) const {
    Request r;
    r.url = fake.base_url() + path;
    return r;
  }

  // Some route handlers hold a reference to this object, so it has to live as long as they can
  // run.
  LoopbackServer fake;
};

TEST_F(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string content_type;
    std::string seen_body;
  };
  const Case cases[] = {
      {"GET", std::nullopt, "", ""},
      {"POST", R"({"a":1})", "application/json", R"({"a":1})"},
      {"PUT", "texto", "text/plain", "texto"},
      {"PATCH", "x=1", "text/plain", "x=1"},
      {"DELETE", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    Request r = get("/eco");
    r.method = c.method;
    r.body = c.body;
    r.headers = {{"Accept", "text/calendar, */*"}, {"X-Teste", "1 2"}};
    // Cases without a content type send none, and the echo must then show "Content-Type=" with
    // nothing after it: the client may not add one of its own.
    if (!c.content_type.empty()) r.headers.emplace_back("Content-Type", c.content_type);
    const Outcome o = client().send(r);
    ASSERT_TRUE(o.answered()) << c.method << ": " << o.detail;
    EXPECT_EQ(o.response->status, 200);
    EXPECT_EQ(o.response->body_state, BodyState::Complete);
    // The server sends X-Resposta; the odd casing here checks that the lookup ignores case.
    EXPECT_EQ(find_header(o.response->headers, "x-RESPOSTA"), "sim");
    EXPECT_EQ(o.response->body, c.method + "\nUser-Agent=Norvo/" + build::kVersionText +
                                    "\nAccept=text/calendar, */*\nContent-Type=" + c.content_type +
                                    "\nX-Teste=1 2\nAuthorization=\n" + c.seen_body);
  }
}

TEST_F(HttpClient, FormBodiesArePercentEncoded) {
  Request r = get("/eco");
  r.method = "POST";
  // Covers a space (%20, not +), separators inside a value, an empty value that keeps its
  // "vazio=", and a non-ASCII key encoded by its UTF-8 bytes, ç becoming %C3%A7, while ~ stays as
  // it is.
  r.form({{"code", "a b&c=d"}, {"redirect_uri", "http://127.0.0.1:5/"}, {"vazio", ""}, {"ç", "~ok"}});
  const Outcome o = client().send(r);
  ASSERT_TRUE(o.answered()) << o.detail;
  EXPECT_NE(o.response->body.find("Content-Type=application/x-www-form-urlencoded\n"), std::string::npos);
  EXPECT_TRUE(o.response->body.ends_with(
      "code=a%20b%26c%3Dd&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F&vazio=&%C3%A7=~ok"))
      << o.response->body;
}

TEST_F(HttpClient, ErrorStatusesAreAnswersWithTheirBodies) {
  // answered() means that a response arrived, not that it reports success, so callers have to look
  // at the status themselves.
  for (int status : {401, 404, 410, 500, 503}) {
    const Outcome o = client().send(get("/status/" + std::to_string(status)));
    ASSERT_TRUE(o.answered()) << status;
    EXPECT_EQ(o.response->status, status);
    EXPECT_EQ(o.response->body, "corpo " + std::to_string(status));
  }
}

TEST_F(HttpClient, RedirectsFollowThePolicyAndNeverLeaveHttps) {
  Client c = client();

  // Not following: the redirect itself is the answer.
  Outcome o = c.send(get("/r/1"));
  ASSERT_TRUE(o.answered());
  EXPECT_EQ(o.response->status, 302);
  EXPECT_EQ(find_header(o.response->headers, "location"), "/r/0");

  // The limit is inclusive: /r/5 needs five redirects and passes, while /r/6 needs a sixth and
  // ends without a response.
  c.set_max_redirects(5);
  o = c.send(get("/r/5"));
  ASSERT_TRUE(o.answered()) << o.detail;
  EXPECT_EQ(o.response->status, 200);
  EXPECT_EQ(o.response->body, "fim");
  EXPECT_EQ(o.response->final_url, fake.base_url() + "/r/0");

  o = c.send(get("/r/6"));
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::TooManyRedirects);

  // A request may ask for its own policy.
  Request one = get("/r/2");
  one.max_redirects = 1;
  EXPECT_EQ(c.send(one).failure, Failure::TooManyRedirects);

  // This is a single hop under a limit of five, so the failure comes from the http target and not
  // from the count.
  o = c.send(get("/para-http"));
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::InsecureRedirect);
}

TEST_F(HttpClient, BodiesStopAtTheCap) {
  Client c = client();
  // The cap is inclusive too. One byte over it still gives an answered outcome with its status,
  // but the body is kept to the first 100000 bytes and marked TooLarge.
  c.set_max_body_bytes(100'000);
  Outcome o = c.send(get("/bytes/100000"));
  ASSERT_TRUE(o.answered());
  EXPECT_EQ(o.response->body_state, BodyState::Complete);
  EXPECT_EQ(o.response->body.size(), 100'000u);

  o = c.send(get("/bytes/100001"));
  ASSERT_TRUE(o.answered());
  EXPECT_EQ(o.response->status, 200);
  EXPECT_EQ(o.response->body_state, BodyState::TooLarge);
  EXPECT_EQ(o.response->body.size(), 100'000u);

  Request small = get("/bytes/11");
  // The request's cap of 10 takes precedence over the client's 100000.
  small.max_body_bytes = 10;
  EXPECT_EQ(c.send(small).response->body_state, BodyState::TooLarge);
}

TEST_F(HttpClient, ABodyThatBreaksOffOrStallsIsCut) {
  Outcome o = client().send(get("/corte"));
  ASSERT_TRUE(o.answered());
  EXPECT_EQ(o.response->status, 200);
  EXPECT_EQ(o.response->body_state, BodyState::Cut);
  EXPECT_EQ(o.response->cut_by, Failure::Dropped);

  // The 20 s bound checked below lies under both the server's 30 s hold and the 60 s asked for, so
  // meeting it shows that the transport's cap ended the wait, with room for a slow machine.
  const auto began = std::chrono::steady_clock::now();
  Request stall = get("/para-no-corpo");
  stall.time_limit = 60s;  // the test transport cuts it to 2 s
  o = client().send(stall);
  ASSERT_TRUE(o.answered());
  EXPECT_EQ(o.response->body_state, BodyState::Cut);
  EXPECT_EQ(o.response->cut_by, Failure::Timeout);
  EXPECT_EQ(o.response->body, "0123456789");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

TEST_F(HttpClient, NoAnswerBeforeTheTimeLimitOrAfterACancel) {
  Outcome o = client().send(get("/para-antes"));
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Timeout);

  // The request keeps a pointer to this flag, so the flag has to outlive send(). It is atomic
  // because another thread sets it while send() is waiting.
  std::atomic<bool> cancel{false};
  Request r = get("/para-antes");
  r.cancel = &cancel;
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  // With 20 s allowed, the cancel at 200 ms comes long before any timeout, so the two causes
  // cannot be confused.
  Client patient(fake.transport(20s));
  o = patient.send(r);
  later.join();
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Cancelled);
}

TEST_F(HttpClient, CertificatesAreVerified) {
  // The system's authorities do not know the fake's CA.
  http::TransportSettings system_authorities;
  system_authorities.time_limit_cap = 5s;
  Client system(system_authorities);
  Outcome o = system.send(get("/eco"));
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Tls);

  // A certificate that names another host.
  LoopbackServer other(LoopbackServer::Mode::Tls, nullptr, {"outro.exemplo"}, {});
  other.server().Get("/eco", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  other.start();
  Request r;
  r.url = other.base_url() + "/eco";
  // The transport comes from the server itself, as in the tests that connect, so what differs here
  // is the host name in the certificate.
  o = Client(other.transport(5s)).send(r);
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Tls);
}

TEST_F(HttpClient, OnlyHttpsAddressesAreAsked) {
  LoopbackServer plain(LoopbackServer::Mode::Plain);
  // Counts handler runs, to show that a refused address is turned down before a request reaches
  // the server.
  std::atomic<int> hits{0};
  plain.server().Get("/eco", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  plain.server().Get("/volta", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/eco");
  });
  plain.start();

  struct Case {
    std::string url;
    bool loopback_http;
  };
  const Case refused[] = {
      {plain.base_url() + "/eco", false},  // the program's own clients never speak http
      {"http://exemplo.com.br/eco", true},  // tests may, but only to this computer
      {"ftp://127.0.0.1/eco", true},
      {"file:///etc/passwd", true},
      {"não é endereço", true},
  };
  for (const auto& c : refused) {
    http::TransportSettings t;
    t.allow_loopback_http = c.loopback_http;
    Request r;
    r.url = c.url;
    const Outcome o = Client(t).send(r);
    EXPECT_FALSE(o.answered()) << c.url;
    EXPECT_EQ(o.failure, Failure::InvalidAddress) << c.url;
  }
  EXPECT_EQ(hits.load(), 0);

  // The same address now succeeds with the server's own transport, which shows that the zero above
  // was not due to a dead server.
  Client test_client(plain.transport(5s));
  Request r;
  r.url = plain.base_url() + "/eco";
  EXPECT_TRUE(test_client.send(r).answered());
  EXPECT_EQ(hits.load(), 1);
  // Redirects stay on https even where a test allows http.
  test_client.set_max_redirects(5);
  r.url = plain.base_url() + "/volta";
  EXPECT_EQ(test_client.send(r).failure, Failure::InsecureRedirect);
}

TEST_F(HttpClient, RefusesWhatCannotBeSentAndReportsNoConnection) {
  Request bad = get("/eco");
  // Sent as it stands, the line break would end this header and start a second one, so the request
  // has to be refused whole.
  bad.headers = {{"X-Teste", "a\r\nX-Injetado: 1"}};
  Outcome o = client().send(bad);
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Other);

  int port = 0;
  {
    // Starting a server and destroying it yields a port that was just released, so connecting to
    // it is refused. The number is copied out before the block ends.
    LoopbackServer gone;
    gone.start();
    port = gone.port();
  }
  Request r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/eco";
  o = client().send(r);
  EXPECT_FALSE(o.answered());
  EXPECT_EQ(o.failure, Failure::Connect);
  EXPECT_FALSE(failure_name(o.failure).empty());
}

}  // namespace
}  // namespace norvo::http
