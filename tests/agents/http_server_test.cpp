/*
 * Drives the agents' HTTP endpoint through raw loopback sockets and compares most answers byte for
 * byte, so header order and spelling count as much as the body. The fixture starts a server and
 * makes a key before its tests; requests are plain text sent through a RawClient, and the expected
 * text comes largely from json_response. The later tests turn to lifetime: a second start, and
 * stops with connections open, idle or held inside a call. The last one goes below the server and
 * runs the connection handler directly on an accepted socket.
 */
#include "agents/http_server.h"

#include <dirent.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_fixture.h"
#include "agents/tool_handlers.h"
#include "core/build_settings.h"
#include "notebooks/notebooks.h"
#include "notes/note_records.h"
#include "notes/notes.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

// Both make_key and server are inherited, so the base set-up has to run before either is used.
class AgentServerHttp : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    token = make_key();
    // value() throws when the start yields no port, which fails the test here instead of letting
    // it send requests to port 0.
    port = agents::start_agent_server(*server, true).value();
  }

  std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Carries its own line end, so it can be joined into a head as it is; the blank line that closes
  // the head must still follow.
  std::string auth() { return "Authorization: Bearer " + token + "\r\n"; }
  // The id is spliced in as raw JSON: the default gives {"jsonrpc":"2.0","id":1,"method":"ping"},
  // and a string id would have to bring its own quotes.
  std::string ping(std::string_view id = "1") {
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":"ping"})";
  }

  std::string token;
  std::uint16_t port = 0;
};

// The length counts bytes, not characters: {"error":"Pedido inválido."} has 28 characters but 29
// bytes, as á takes two in UTF-8. The extra headers go last, directly before the blank line, so
// they must end in their own line break or the head would not close.
std::string json_response(int status, std::string_view reason, std::string_view body,
                          std::string_view extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nContent-Type: application/json; charset=utf-8\r\n" + std::string(extra) +
         "\r\n" + std::string(body);
}

// Matches only a ping whose id is 1. The members come back in alphabetical order, whatever order
// the request used.
const std::string kPong = json_response(200, "OK", R"({"id":1,"jsonrpc":"2.0","result":{}})");
const std::string kBad =
    json_response(413, "Payload Too Large", R"({"error":"Pedido inválido."})", "Connection: close\r\n");

// The refused requests here break one rule and are sound otherwise, so the answer can only come
// from the rule under test.
TEST_F(AgentServerHttp, RequestsAreCheckedInOrderWithExactAnswers) {
  const std::string p = std::to_string(port);
  const std::string ok_body = ping();
  // Takes a head that ends in a line break but has no blank line yet, and adds the length, the
  // blank line and the ping. The GET case carries this body too.
  const auto req = [&](std::string head) {
    return head + "Content-Length: " + std::to_string(ok_body.size()) + "\r\n\r\n" + ok_body;
  };
  const std::string a = auth();
  struct Case {
    std::string request;
    std::string answer;
  };
  // Where letter case and spacing matter: host and header names match in either case, the path and
  // the method do not, and the scheme passes as Bearer or bearer but not as BEARER. A host may
  // leave out the port, but a wrong one is refused. A query or a closing slash on the path is let
  // through, as are spaces around the token, spaces before a header's colon and empty lines ahead
  // of the request line. The 405 answers have no body and so no content type.
  const std::vector<Case> cases = {
      {req("POST /mcp HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n" + a), kPong},
      {req("POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + a), kPong},
      {req("POST /mcp HTTP/1.1\r\nHost: [::1]:" + p + "\r\n" + a), kPong},
      {req("POST /mcp HTTP/1.1\r\nHost: localhost:9999\r\n" + a),
       json_response(403, "Forbidden", R"({"error":"Host não permitido."})")},
      {req("POST /mcp HTTP/1.1\r\n" + a), json_response(403, "Forbidden", R"({"error":"Host não permitido."})")},
      {req("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n" + a),
       json_response(403, "Forbidden", R"({"error":"Pedido de página da web recusado."})")},
      {req("POST /MCP HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a),
       json_response(404, "Not Found", R"({"error":"Use o endereço /mcp."})")},
      {req("POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a), kPong},
      {req("POST /mcp/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a), kPong},
      {req("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a),
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nCache-Control: no-store\r\nAllow: POST\r\n\r\n"},
      {req("post /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a),
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nCache-Control: no-store\r\nAllow: POST\r\n\r\n"},
      {req("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: BEARER " + token + "\r\n"),
       json_response(401, "Unauthorized",
                     R"({"error":"Chave inválida, revogada, ou agentes desligados em Configurações → Agentes."})")},
      {req("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: bearer   " + token + "  \r\n"), kPong},
      {req("\r\n\r\nPOST /mcp HTTP/1.1\r\nhOsT :  127.0.0.1  \r\n" + a), kPong},
  };
  // One connection serves them all: refusals after a whole request keep it open.
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  // A refused request must still have its body read off the connection. If those bytes stayed
  // behind, they would be taken for the start of the next request and the later answers would no
  // longer match.
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(k.request));
    EXPECT_EQ(c.response(), k.answer) << k.request;
  }
}

TEST_F(AgentServerHttp, BodiesJsonAndBatches) {
  RawClient c(port);
  // Shares the one connection, so the answer to a body must be read before the next is sent, or
  // the pairs would slip.
  const auto send = [&](std::string_view body) {
    EXPECT_TRUE(c.send(post(body, auth(), port)));
    return c.response();
  };
  // Text that does not parse is an HTTP 400 with code -32700. An empty batch does parse, so it
  // gets HTTP 200 with -32600 inside, as a single object and not an array. The id is null in both,
  // since there was none to read.
  EXPECT_EQ(send("{nope"),
            json_response(400, "Bad Request", R"({"error":{"code":-32700,"message":"JSON inválido."},"id":null,"jsonrpc":"2.0"})"));
  EXPECT_EQ(send("[]"), json_response(200, "OK",
                                      R"({"error":{"code":-32600,"message":"Pedido JSON-RPC inválido."},"id":null,"jsonrpc":"2.0"})"));
  const std::string accepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n";
  // Neither entry has an id, so both are notifications and there is nothing to answer: 202 with an
  // empty body.
  EXPECT_EQ(send(R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"method":"ping"}])"), accepted);
  // Three entries give two answers: the ping with id 1, and an error with a null id for 5, which
  // is not an object. The last has no id and stays unanswered.
  EXPECT_EQ(send(R"([{"id":1,"method":"ping"},5,{"method":"x"}])"),
            json_response(200, "OK",
                          R"([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32600,"message":"Pedido JSON-RPC inválido."},"id":null,"jsonrpc":"2.0"}])"));

  // A length that does not read is 0: what follows the head is the next request.
  const std::string next = post(ping(), auth(), port);
  // Both requests go out in one send. The first is answered as an empty body that does not parse;
  // the second answer shows that the bytes after its head were kept and not thrown away.
  EXPECT_TRUE(c.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() + "Content-Length: abc\r\n\r\n" + next));
  EXPECT_EQ(c.response(), json_response(400, "Bad Request",
                                        R"({"error":{"code":-32700,"message":"JSON inválido."},"id":null,"jsonrpc":"2.0"})"));
  EXPECT_EQ(c.response(), kPong);

  // The largest body is read whole.
  std::string big(agents::kMaxBodyBytes - ping().size(), ' ');
  EXPECT_EQ(send(big + ping()), kPong);
}

TEST_F(AgentServerHttp, MalformedRequestsGet413AndTheConnectionCloses) {
  const std::string a = auth();
  // In order: a length one byte over 8 MiB (8 * 1024 * 1024 = 8388608), refused with no body sent;
  // a header value that alone fills the head limit; header bytes that are not UTF-8; and a chunked
  // body. The second has no key and still gets 413, not 401.
  const std::vector<std::string> cases = {
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a + "Content-Length: 8388609\r\n\r\n",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(agents::kMaxHeadBytes, 'a') + "\r\n\r\n",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bad: \xff\xfe\r\n" + a + "Content-Length: 2\r\n\r\n{}",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
  };
  for (const auto& request : cases) {
    // A new connection for each case, since the server closes it after the refusal.
    RawClient c(port);
    ASSERT_TRUE(c.send(request));
    EXPECT_EQ(c.response(), kBad) << request.substr(0, 120);
    EXPECT_TRUE(c.closed_by_server()) << request.substr(0, 120);
  }
  // A body cut short by the client.
  RawClient cut(port);
  ASSERT_TRUE(cut.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + a + "Content-Length: 100\r\n\r\n{\"id\":"));
  // Only 6 of the 100 promised bytes were sent. Ending the sending side tells the server that no
  // more will come, while the client can still read its answer.
  cut.end_sending();
  EXPECT_EQ(cut.response(), kBad);
  // A client that asks to close gets its answer, then the end.
  RawClient closing(port);
  // The capitals show that the value is matched without regard to case. The answer is the usual
  // pong, without the Connection header that refusals of malformed requests carry.
  ASSERT_TRUE(closing.send(post(ping(), a + "Connection: CLOSE\r\n", port)));
  EXPECT_EQ(closing.response(), kPong);
  EXPECT_TRUE(closing.closed_by_server());
  // A client that ends between requests gets no answer at all.
  RawClient quiet(port);
  ASSERT_TRUE(quiet.send(post(ping(), a, port)));
  EXPECT_EQ(quiet.response(), kPong);
  quiet.end_sending();
  EXPECT_TRUE(quiet.closed_by_server());
  EXPECT_EQ(quiet.response(), "");
}

TEST_F(AgentServerHttp, AStalledClientTimesOutWhileOthersAreServed) {
  agents::stop_agent_server(*server);
  // Set between the stop and the start, so that the connections of the new run use it. The port is
  // taken again too, as a new start may get another.
  server->read_timeout = std::chrono::milliseconds(300);
  port = agents::start_agent_server(*server, true).value();
  // One client sends nothing at all and the other stops before the blank line that ends its head.
  RawClient idle(port), stalled(port);
  ASSERT_TRUE(stalled.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  {
    RawClient busy(port);
    ASSERT_TRUE(busy.send(post(ping(), auth(), port)));
    EXPECT_EQ(busy.response(), kPong);
  }
  EXPECT_EQ(stalled.response(), kBad);
  EXPECT_TRUE(stalled.closed_by_server());
  // Running out of time is answered even when no byte was sent, unlike a client that closes its
  // side between requests, which gets nothing.
  EXPECT_EQ(idle.response(), kBad);
  EXPECT_TRUE(idle.closed_by_server());
}

TEST_F(AgentServerHttp, StartStopAndTheDiscoveryFile) {
  const fs::path info = dir.path() / "agentes.json";
  const std::string written = file_text(info);
  // Compared as exact text, with no spaces and in this member order. The server runs inside the
  // test, so the pid is the test's own, and the file is already there when the start returns.
  EXPECT_EQ(written, "{\"pid\":" + std::to_string(::getpid()) + ",\"porta\":" + std::to_string(port) +
                         ",\"versao\":\"" + build::kVersionText + "\"}");
  // With the file gone, a second start that wrote it again would show in the check below.
  fs::remove(info);
  EXPECT_EQ(agents::start_agent_server(*server, true), port) << "a second start keeps the listener";
  EXPECT_FALSE(fs::exists(info)) << "and does not rewrite the file";

  // A start with false works as a stop: no port is returned, none is reported as running, and a
  // connection is refused.
  EXPECT_EQ(agents::start_agent_server(*server, false), std::nullopt);
  EXPECT_EQ(agents::running_agent_port(*server), std::nullopt);
  EXPECT_FALSE(RawClient(port).connected());

  // The first port taken: the system chooses one.
  server->first_port = port;
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds only if the stop has released the port, as no address reuse is asked for.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  const std::uint16_t other = agents::start_agent_server(*server, true).value();
  EXPECT_NE(other, port);
  // The comma closes the number; without it, port 4312 would also be found inside 43125.
  EXPECT_NE(file_text(info).find("\"porta\":" + std::to_string(other) + ","), std::string::npos);
  ::close(taken);
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this read. Its name then comes out empty and
    // matches nothing.
    std::ifstream in(e.path() / "comm");
    std::string n;
    std::getline(in, n);
    names.push_back(n);
  }
  return names;
}

int accept_threads() {
  int n = 0;
  // Linux keeps 15 characters of a thread name and this one has 13, so the comparison sees all of
  // it. A match adds 1.
  for (const auto& name : thread_names()) n += name == "norvo-agentes";
  return n;
}

TEST_F(AgentServerHttp, StartsAndStopsWithOpenConnectionsLeaveNoListener) {
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 100; ++i) {
    // In the first round the server from SetUp is still running, so this start keeps it and
    // returns its port. The later rounds follow a stop and open a new listener.
    const std::uint16_t p = agents::start_agent_server(*server, true).value();
    open.push_back(std::make_unique<RawClient>(p));
    // The answer is not read, so the stop may arrive at whatever point the request has reached.
    // The clients stay in the vector, so their ends remain open through all the rounds.
    ASSERT_TRUE(open.back()->send(post(ping(), auth(), p)));
    agents::stop_agent_server(*server);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "agentes.json"));
  // Accept threads end on their own once woken; give them the time to.
  for (int spins = 0; spins < 500 && accept_threads() > 0; ++spins) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(accept_threads(), 0);
}

// A stop returns only once no thread of the server holds what it was given
// (the database among it): connections idle between requests are cut, not
// left to their time limit to outlive the database or the process.
TEST_F(AgentServerHttp, AStopCutsIdleConnectionsAndWaitsForTheirThreads) {
  // A second server beside the fixture's, whose own references stay put.
  AgentServer other;
  other.states = states;
  other.clock = &clock;
  other.first_port = 0;
  // A folder of its own keeps this server's files apart from those of the fixture's server.
  other.data_folder = [d = dir.path() / "outro"] { return DataFolder{d, true}; };
  // Counts the owners of the shared database before the start; the stop must bring the number back
  // to this.
  const long unused = db.use_count();
  port = agents::start_agent_server(other, true).value();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->send(post(ping(), auth(), port)));
    // Reading the answer leaves the connection idle between requests, which is the state the stop
    // has to cut.
    EXPECT_EQ(clients.back()->response(), kPong);
  }
  // Shows that the running server does hold the database; otherwise the equality after the stop
  // would prove nothing.
  ASSERT_GT(db.use_count(), unused);
  agents::stop_agent_server(other);
  // Checked at once, without a waiting loop, because the threads must already have let go when the
  // stop returns.
  EXPECT_EQ(db.use_count(), unused);
  for (auto& c : clients) EXPECT_TRUE(c->closed_by_server());
}


// A client that sends the whole of a request too large reads the refusal,
// not a reset, and may send its next request on a new connection.
TEST_F(AgentServerHttp, AClientStillSendingAnOversizedBodyReadsItsRefusal) {
  const std::string body(agents::kMaxBodyBytes + 1, ' ');
  for (int i = 0; i < 3; ++i) {
    RawClient c(port);
    // Closing a socket with unread input makes TCP send a reset, which can destroy an answer the
    // client has not read yet. So the server has to take in the body even though its length alone,
    // one byte over the limit, already decides the refusal.
    ASSERT_TRUE(c.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
        << "the sending was cut";
    EXPECT_EQ(c.response(), kBad);
    EXPECT_TRUE(c.closed_by_server());
  }
  RawClient next(port);
  ASSERT_TRUE(next.send(post(ping(), auth(), port)));
  EXPECT_EQ(next.response(), kPong);
}

// A stop does not wait beyond its short bound on a call that cannot go on
// (here one held inside a tool); the call ends once it can.
TEST_F(AgentServerHttp, AStopDoesNotWaitOnAStuckCall) {
  const std::string writer = make_key(perms(true, false, false));
  db->with_conn([&](sqlite3* c) { db::create_notebook(c, ids.workspace_id, "Caderno"); });
  const auto note = db->with_conn([&](sqlite3* c) {
    return db::create_note_in_default_notebook(c, ids.workspace_id,
                                               db::read_create_note_payload(json::parse(R"({"title":"Nota"})")), clock);
  });
  // The hook reports through one promise and is held by the other. A shared_future can be copied
  // into the hook, where a plain future could only be moved.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // Installed after the note is created, so that this first save does not run into it. A promise
  // can be set once only, so the hook is good for a single save.
  agents::set_note_save_hook([&, released] {
    entered.set_value();
    released.wait();
  });
  RawClient c(port);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"update_note","arguments":{"space":")" +
                           ids.workspace_id + R"(","note_id":")" + note.id + R"(","title":"Outra"}}})";
  ASSERT_TRUE(c.send(post(call, "Authorization: Bearer " + writer + "\r\n", port)));
  // Without this wait the stop could come before the call has begun, and nothing would be stuck.
  entered.get_future().wait();
  // Runs on a thread of its own, so that the test can still release the call if the stop does wait
  // for it.
  auto stopped = std::async(std::launch::async, [&] { agents::stop_agent_server(*server); });
  const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The result is taken before this and the stop is joined after it: released earlier, the call
  // would no longer be stuck; joined earlier, a stop that waits would never return.
  release.set_value();
  stopped.get();
  EXPECT_TRUE(returned) << "the stop waited for the stuck call";
  EXPECT_TRUE(c.closed_by_server());
  // The call ends on its own once it is let go.
  for (int spins = 0; spins < 2000 && db.use_count() > 2; ++spins) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The hook refers to a promise local to this test, so it is taken out before that goes out of
  // scope.
  agents::set_note_save_hook(nullptr);
}

// The endpoint's own side of one connection, over a host whose calls run
// until they are told nobody waits for them.
class Patient final : public agents::AgentHost {
 public:
  // Accepts whatever key it is given, so the test can post without an Authorization header.
  std::optional<agents::StoredKey> verify_agent_key(std::string_view) override { return agents::StoredKey{}; }
  agents::McpOutcome handle_mcp_request(const agents::StoredKey&, std::string_view, const json::Value&,
                                        const agents::AbandonCheck& abandoned) override {
    started.set_value();
    while (!abandoned()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gave_up.set_value();
    return json::Value::object();
  }
  std::promise<void> started, gave_up;
};

TEST(AgentServerCalls, ACallWhoseClientWentAwayIsAbandoned) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays zero, which lets the system pick a free one; getsockname then reads back which.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);

  // The first round ends the call by the client leaving, the second by the stop flag.
  for (const bool by_stop : {false, true}) {
    auto host = std::make_shared<Patient>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The connection completes in the listener's backlog, so one thread can connect first and
    // accept afterwards.
    auto client = std::make_unique<RawClient>(port);
    const int fd = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    // The 300-second limit is far beyond the 60 seconds waited below, so a call given up in time
    // was not ended by the limit. Capturing by reference holds because the thread is joined within
    // the same round.
    std::thread served([&] { agents::handle_agent_connection(fd, host, stop, port, std::chrono::seconds(300)); });
    ASSERT_TRUE(client->send(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})", "", port)));
    // The client must leave, or the flag be raised, while the call is running, not before it.
    host->started.get_future().wait();
    if (by_stop) {
      // The client stays connected here, so only the flag can end the call.
      stop->store(true);
    } else {
      client.reset();  // the client gives up and closes
    }
    EXPECT_EQ(host->gave_up.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << (by_stop ? "on a stop" : "when the client went away");
    served.join();
  }
  ::close(listener);
}

}  // namespace
}  // namespace norvo::test
