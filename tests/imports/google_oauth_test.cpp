// The sign-in with the online calendar service over a loopback redirect and
// the reading of its calendars, against a fake browser that plays one
// scenario on the listener and a loopback fake of the service.
#include "imports/google_oauth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "fakes/loopback_server.h"
#include "imports/google_calendar.h"
#include "fixtures/tool_run.h"
#include "imports/google_flow.h"

namespace norvo::test {
namespace {

using namespace norvo::imports;

// Runs the callable and gives back the message of the CommandError it threw, or an empty string
// when it returned normally. The expected messages are not empty, so a call that succeeds by
// mistake fails the comparison. Exceptions of another type are not caught here.
std::string refusal(auto&& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.message;
  }
  return "";
}

// Sends one raw request to the listener and answers what came back.
std::string browse(int port, const std::string& raw) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // The marker text lets a failed connection show up as a wrong answer in the scenario's checks.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  // An empty request sends nothing and goes straight to reading, like a browser that connects and
  // stays silent.
  if (!raw.empty()) ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // The loop ends when the listener closes the connection (0) or on an error (-1), so the listener
  // must close after its answer for this function to return.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The key is matched as plain text at its first occurrence, so it must not also be the tail of an
// earlier parameter's name. A missing key gives an empty string, the same as an empty value.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return "";
  const auto end = url.find('&', at);
  // For "x?state=ab&y=1" and the key "state", at is 2 and end is 10, so the value starts at 8 and
  // has 10 - 2 - 5 - 1 = 2 characters, "ab". With no "&" after it, npos as the length takes the
  // rest of the address.
  return percent_decode_query(url.substr(at + key.size() + 1, end == std::string::npos ? end : end - at - key.size() - 1));
}

// Joins three parties: the flow under test on the test's thread, the fake service that answers its
// calls, and a browser thread that plays `scenario` against the flow's listener. A test sets the
// replies and the scenario first, runs the flow, joins `browser`, and only then reads `answers`.
class OAuthLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is reached through a free function and not through env, so a cancellation made by
    // one test would otherwise still stand in the next one.
    google_flow_cancel_flag() = false;
    auto& s = service.server();
    // The reply and its status are read when the request arrives, so a test can change them
    // between two flows without a new server. The handlers hold `mu` because they write fields
    // that belong to the test.
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      token_body = req.body;
      res.set_content(token_reply, "application/json");
      res.status = token_status;
    });
    s.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      revoked.push_back(req.body);
      res.status = 200;
    });
    s.Get(R"(/calendar/v3/users/me/calendarList)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // The page token is recorded decoded, so the first page, which has none, is noted with a
      // bare "?" at its end.
      gets.push_back(req.path + "?" + req.get_param_value("pageToken"));
      // Only the token from the default token_reply is accepted, so a flow that lost it or sent it
      // in another form gets no list. The cast to void allows the return inside a handler that has
      // no result.
      if (req.get_header_value("Authorization") != "Bearer tok") return void(res.status = 401);
      res.set_content(list_page(req.get_param_value("pageToken")), "application/json");
    });
    s.Get(R"(/calendar/v3/calendars/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // The raw target is kept, unlike the path above, so the percent-encoding of the calendar id
      // can be checked. Its query is cut off.
      gets.push_back(req.target.substr(0, req.target.find('?')));
      if (forbid_events) return void(res.status = 403);
      res.set_content(events_page(req.get_param_value("pageToken")), "application/json");
    });
    service.start();
    // The token, revocation and calendar addresses lead to the fake. The sign-in address is only
    // handed to open_browser, which picks values out of it and never loads it.
    env.endpoints = GoogleEndpoints{"https://accounts.example/o/oauth2/v2/auth", service.base_url() + "/token",
                                    service.base_url() + "/revoke", service.base_url() + "/calendar/v3",
                                    "123-abc.apps.example", "SEGREDO-de-teste"};
    env.transport = service.transport();
    env.turn = std::chrono::milliseconds(5);
    env.read_limit = std::chrono::milliseconds(200);
    env.open_browser = [this](const std::string& url) {
      opened = url;
      const int port = std::stoi(query_value(url, "redirect_uri").substr(std::string("http://127.0.0.1:").size()));
      const std::string state = query_value(url, "state");
      // The scenario gets its own thread so that this callback returns to the flow at once, while
      // browse blocks until it is answered. Assigning over a thread that is still joinable ends
      // the process, so a test must join `browser` before it starts another flow.
      browser = std::thread([this, port, state] {
        for (const std::string& step : scenario) {
          std::string raw = step;
          // The state is new to each flow, so a scenario writes the seven characters {state} and
          // the real value goes in here.
          for (std::size_t at; (at = raw.find("{state}")) != std::string::npos;) raw.replace(at, 7, state);
          // The list is filled without a lock. Joining the thread is what makes it fit to read.
          answers.push_back(browse(port, raw));
        }
      });
    };
  }
  void TearDown() override {
    // A test that stops early at a failed ASSERT leaves the thread joinable, and destroying it
    // like that would end the process.
    if (browser.joinable()) browser.join();
    service.stop();
  }
  static std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

  // Four entries: a complete one, one without an id, one named only by its override, and one with
  // no name whose primary mark is a text instead of a boolean.
  std::function<std::string(const std::string&)> list_page = [](const std::string&) {
    return R"({"items":[{"id":"a@x","summary":"Mesa","timeZone":"America/Sao_Paulo","primary":true},)"
           R"({"summary":"sem id"},{"id":"b@x","summaryOverride":"Outra"},{"id":"c@x","primary":"sim"}]})";
  };
  std::function<std::string(const std::string&)> events_page = [](const std::string&) {
    return R"({"items":[{"id":"e1","summary":"Sessão"}]})";
  };

  LoopbackServer service;
  GoogleFlowEnv env;
  std::vector<std::string> scenario;
  std::vector<std::string> answers;
  std::thread browser;
  std::string opened;
  std::mutex mu;
  // Holds the body of the latest exchange only. While it is empty, no exchange has taken place.
  std::string token_body, token_reply = R"({"access_token":"tok","token_type":"Bearer"})";
  int token_status = 200;
  bool forbid_events = false;
  std::vector<std::string> revoked, gets;
};

// Adds nothing to the fixture. It gives the tests that run the whole fetch a group name of their
// own.
class CalendarFetch : public OAuthLoopback {};

TEST(OAuthLoopbackPieces, EncodingDecodingAndTheAddress) {
  // "%2B" becomes a plus and a bare "+" a space, while "%zz" is not hexadecimal and "%4" is cut
  // short, so both stay as written.
  EXPECT_EQ(percent_decode_query("a%2Bb+c%zz%4"), "a+b c%zz%4");
  // C3 A7 is the UTF-8 form of "ç". FF can't occur in UTF-8 and turns into the replacement
  // character U+FFFD.
  EXPECT_EQ(percent_decode_query("%C3%A7%FF"), "ç\xEF\xBF\xBD");
  EXPECT_EQ(percent_encode("a b/c:d.e~"), "a%20b%2Fc%3Ad.e~");
  FakeRandom random(7);
  const std::string verifier = pkce_verifier(random);
  EXPECT_EQ(verifier.size(), 64u);
  // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
  // needs 43.
  EXPECT_EQ(pkce_challenge(verifier).size(), 43u);
  // The known pair from RFC 7636 fixes the method itself, which the length check above can't do.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  GoogleEndpoints e{"https://auth.example/o/oauth2/v2/auth", "", "", "", "id-1", "s"};
  EXPECT_EQ(authorization_address(e, "http://127.0.0.1:8080", "a b", "CH", "st"),
            "https://auth.example/o/oauth2/v2/auth?client_id=id-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080&"
            "response_type=code&scope=a%20b&code_challenge=CH&code_challenge_method=S256&state=st&"
            "access_type=online&prompt=select_account");
  // The sizes are counted in bytes, so a change to either page that alters its length needs a new
  // number here.
  EXPECT_EQ(kLoopbackSuccessPage.size(), 312u);
  EXPECT_EQ(kLoopbackRefusalPage.size(), 301u);
}

TEST_F(CalendarFetch, SignInIgnoresStrayRequestsThenReadsAndGivesTheAccessBack) {
  // The first four requests must not end the wait: an icon, a POST, a silent connection, and the
  // right state with neither code nor error. The fifth has the right state and a code, and it
  // counts although its path is not "/" and it has an extra parameter.
  scenario = {get("/favicon.ico"), "POST /?code=x HTTP/1.1\r\n\r\n", "", get("/?state={state}"),
              get("/callback?state={state}&code=c%2Fd&extra=1")};
  const auto calendars = google_calendar_fetch(env);
  browser.join();
  ASSERT_EQ(answers.size(), 5u);
  // Searching backwards from position 0 can match only at the start, so this checks the first line
  // of the answer.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i].rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << i;
  EXPECT_NE(answers[4].find("Pronto!"), std::string::npos);
  EXPECT_NE(answers[4].find("Cache-Control: no-store\r\n"), std::string::npos);
  // The exchange sends the six fields in order, the verifier matching the challenge.
  const std::string challenge = query_value(opened, "code_challenge");
  // "code_verifier=" has 14 characters and is the last field, so everything after it is the
  // verifier.
  const auto v_at = token_body.find("code_verifier=");
  ASSERT_NE(v_at, std::string::npos);
  EXPECT_EQ(pkce_challenge(token_body.substr(v_at + 14)), challenge);
  // The code arrives as "c%2Fd", is decoded to "c/d" and must be encoded again for the exchange.
  // The comparison stops before the port, which differs from run to run.
  EXPECT_EQ(token_body.rfind("code=c%2Fd&client_id=123-abc.apps.example&client_secret=SEGREDO-de-teste&"
                             "redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                             0),
            0u);
  EXPECT_NE(token_body.find("&grant_type=authorization_code&code_verifier="), std::string::npos);
  // The entry without an id is dropped, so four listed calendars give three.
  ASSERT_EQ(calendars.size(), 3u);
  EXPECT_EQ(json::write(calendars[0].to_json()),
            R"({"id":"a@x","summary":"Mesa","timeZone":"America/Sao_Paulo","primary":true,"events":[{"id":"e1","summary":"Sessão"}]})");
  EXPECT_EQ(calendars[1].summary, "Outra");
  // With neither a summary nor an override, the id serves as the name.
  EXPECT_EQ(calendars[2].summary, "c@x");
  EXPECT_EQ(calendars[2].time_zone, std::nullopt);
  // The text "sim" is not a boolean, so the calendar does not count as primary.
  EXPECT_FALSE(calendars[2].primary);
  // The first request was the list, so this one reads the first calendar's events. The "@" of its
  // id must travel as "%40" in the path.
  EXPECT_EQ(gets[1], "/calendar/v3/calendars/a%40x/events");
  EXPECT_EQ(revoked, std::vector<std::string>{"token=tok"});
  EXPECT_FALSE(google_flow_busy());
}

TEST_F(OAuthLoopback, RefusalsAndWrongStatesEndWithTheirMessages) {
  struct Case {
    std::string request;
    const char* message;
  } cases[] = {
      {get("/?state={state}&error=access_denied"), "O Google não liberou o acesso. Nada foi importado."},
      {get("/?state=outro&code=x"), "O Google não liberou o acesso. Nada foi importado."},
      {get("/?state={state}&code=x&error=e"), "O Google não liberou o acesso. Nada foi importado."},
  };
  // The cases are a denial, a code under a foreign state, and a code that comes together with an
  // error. Each one ends the flow at once, and the browser still gets a page that says nothing was
  // imported.
  for (const Case& k : cases) {
    scenario = {k.request};
    answers.clear();
    EXPECT_EQ(refusal([&] { google_oauth_authorize("s", env); }), k.message) << k.request;
    browser.join();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("<h1>Nada foi importado</h1>"), std::string::npos);
  }
  // None of the three may reach the exchange, not even those that brought a code.
  EXPECT_TRUE(token_body.empty());
}

TEST_F(OAuthLoopback, CancelTimeOutBusyAndAMissingRegistration) {
  // Cancelled while waiting; a second flow is refused meanwhile.
  env.open_browser = [](const std::string&) {};
  // This flow runs on its own thread because it blocks until the flag is set below. Its browser
  // does nothing, so no request ever arrives.
  std::thread waiting([&] { EXPECT_EQ(refusal([&] { google_oauth_authorize("s", env); }), "Conexão com o Google cancelada."); });
  while (!google_flow_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(refusal([&] { google_oauth_authorize("s", env); }), "Já há uma conexão com o Google em andamento.");
  // Thirty milliseconds are about six turns of 5 ms, which gives the first flow time to be in its
  // wait when the flag is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  google_flow_cancel_flag() = true;
  waiting.join();

  // Exactly 300 s still waits; one more turn is too late.
  FakeClock clock;
  // From here on time passes only through env.sleep, so five minutes of waiting take no real time.
  // The cancel flag was left set above, and this flow must still end by time and not as cancelled.
  env.clock = &clock;
  int turns = 0;
  env.turn = std::chrono::milliseconds(150);
  env.sleep = [&](std::chrono::milliseconds d) {
    ++turns;
    clock.advance(d);
  };
  EXPECT_EQ(refusal([&] { google_oauth_authorize("s", env); }), "O tempo para entrar na conta Google acabou. Tente de novo.");
  // 300 s at 150 ms a turn are 2000 turns. At exactly 300,000 ms the flow waits once more, and
  // turn 2001 brings it to 300,150 ms and ends it.
  EXPECT_EQ(turns, 2001);

  bool opened_browser = false;
  env.open_browser = [&](const std::string&) { opened_browser = true; };
  // The secret alone is removed here. The client id is still present, and the flow must refuse all
  // the same.
  env.endpoints.client_secret.clear();
  EXPECT_EQ(refusal([&] { google_oauth_authorize("s", env); }),
            "Esta cópia do Norvo não pode se conectar ao Google: ela foi gerada sem o registro do Norvo no Google.");
  EXPECT_FALSE(opened_browser);
  EXPECT_FALSE(google_flow_busy());
}

TEST_F(CalendarFetch, LimitsPagingForbiddenAndNoTokenNoRevocation) {
  // 60 calendars over two pages give 50; 20001 events give 20000.
  list_page = [](const std::string& page) {
    std::string items;
    const int first = page.empty() ? 0 : 30;
    // The first page gives c0 to c29 and the second c30 to c59.
    for (int i = first; i < first + 30; ++i) items += std::string(items.empty() ? "" : ",") + R"({"id":"c)" + std::to_string(i) + R"("})";
    // The page token has a space and a slash, so it comes back unchanged only if the request
    // encodes it.
    return R"({"items":[)" + items + "]" + (page.empty() ? R"(,"nextPageToken":"p q/2")" : "") + "}";
  };
  events_page = [](const std::string& page) {
    // The first page already reaches the limit and still names a next page. The single event there
    // is the one too many.
    const int n = page.empty() ? 20000 : 1;
    std::string items;
    items.reserve(n * 12);
    for (int i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"id":"e"})";
    return R"({"items":[)" + items + "]" + (page.empty() ? R"(,"nextPageToken":"n")" : "") + "}";
  };
  scenario = {get("/?state={state}&code=ok")};
  auto calendars = google_calendar_fetch(env);
  browser.join();
  ASSERT_EQ(calendars.size(), 50u);
  // The last id shows that the first 50 were kept in the order of the list.
  EXPECT_EQ(calendars[49].id, "c49");
  EXPECT_EQ(calendars[0].events.size(), 20000u);
  // The second request is the second page of the list, so paging goes on before the first
  // calendar's events are read.
  EXPECT_EQ(gets[1], "/calendar/v3/users/me/calendarList?p q/2");

  // Reading forbidden: its message, and the access is still given back.
  forbid_events = true;
  revoked.clear();
  scenario = {get("/?state={state}&code=ok")};
  EXPECT_EQ(refusal([&] { google_calendar_fetch(env); }),
            "O Google não liberou a leitura da agenda. Na tela do Google, marque a permissão de ver as agendas e "
            "tente de novo.");
  browser.join();
  EXPECT_EQ(revoked.size(), 1u);

  // The exchange succeeds with status 200 but brings no access token. The flow reports that as a
  // failed talk with the service and has nothing to revoke.
  token_reply = R"({"token_type":"Bearer"})";
  revoked.clear();
  scenario = {get("/?state={state}&code=ok")};
  EXPECT_EQ(refusal([&] { google_calendar_fetch(env); }),
            "Não foi possível falar com o Google. Confira a conexão com a internet e tente de novo.");
  browser.join();
  EXPECT_TRUE(revoked.empty());
}

// A build without the service's registration fails at once, before any
// port is bound or browser opened. The registration is given here: the
// build under test may well have one.
TEST(CalendarFetchThroughTheTool, WithoutAClientIdItFailsAtOnce) {
  GoogleFlowEnv env;
  // Here the client id is empty and the secret is set, the reverse of the case in the loopback
  // tests.
  env.endpoints = GoogleEndpoints{"https://auth.example/", "https://token.example/", "https://revoke.example/",
                                  "https://api.example/", "", "segredo"};
  bool opened_browser = false;
  env.open_browser = [&](const std::string&) { opened_browser = true; };
  // Any wait at all is a failure, since the refusal has to come before the flow starts to listen.
  env.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "the sign-in waited"; };
  try {
    google_calendar_fetch(env);
    ADD_FAILURE() << "the fetch went on";
  } catch (const CommandError& e) {
    // Not the network's fault: the build has no registration.
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message,
              "Esta cópia do Norvo não pode se conectar ao Google: ela foi gerada sem o registro do Norvo no Google.");
  }
  EXPECT_FALSE(opened_browser);
  EXPECT_FALSE(google_flow_busy());

  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string dir = (std::filesystem::temp_directory_path() / ("norvo-g-" + std::to_string(getpid()))).string();
  // The tool's other two calls: the sign-in is offered only to a build with a registration.
  const bool registered = !GoogleEndpoints::from_build().client_id.empty();
  // The expected answer follows the build, so the test holds with and without a registration.
  EXPECT_EQ(invoke({"--data", dir, "google_calendar_available", "{}"}).out, registered ? "true\n" : "false\n");
  // Cancelling with no flow under way is accepted and answers null.
  EXPECT_EQ(invoke({"--data", dir, "google_calendar_cancel", "{}"}).out, "null\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvo::test
