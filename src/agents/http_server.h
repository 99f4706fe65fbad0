// The loopback HTTP side of the agents server: start and stop with the
// discovery file agentes.json, the accept thread, one thread per connection
// serving its requests one after another (keep-alive), the request reader
// with its limits, and the response writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agent_server.h"
#include "agents/mcp.h"
#include "core/json.h"

namespace norvo {

// The server's threads: the accept thread and one per connection, each
// counted from its start to its last use of what the server shares, and the
// sockets being served, so a stop can cut them and wait for every thread.
struct AgentServerThreads {
  std::mutex mu;
  std::condition_variable ended;
  int running = 0;
  std::set<int> serving;  // connection sockets, removed before they are closed
  bool stopping = false;
};

struct RunningAgentServer {
  std::filesystem::path info_file;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint16_t port = 0;
  int listener = -1;  // closed by the accept thread once it sees the flag
  std::shared_ptr<AgentServerThreads> threads;
};

namespace agents {

inline constexpr std::uint16_t kAgentPort = 47610;
inline constexpr std::uint16_t kIsolatedAgentPort = 47611;
inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kMaxHeadBytes = 32768;
inline constexpr std::size_t kMaxBodyBytes = 8u * 1024u * 1024u;
// How long a stop waits for calls still running (they are told to give up)
// and how long a refused request's unread bytes are read away, so the client
// gets the refusal before the close.
inline constexpr std::chrono::milliseconds kStopWait{2000};
inline constexpr std::chrono::milliseconds kDrainBeforeClose{2000};

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in ASCII lower case
  std::string body;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
};

// Reads requests one after another from a byte stream through a buffer of
// 8,192 bytes. `read` answers the bytes read (0 at the end of the stream)
// or a negative number on failure (the time limit included); it retries
// interrupted reads itself.
class RequestReader {
 public:
  enum class Outcome { Request, Closed, Bad };
  using ReadFn = std::function<long(char* into, std::size_t max)>;

  explicit RequestReader(ReadFn read) : read_(std::move(read)) {}
  Outcome next(HttpRequest& out);

 private:
  enum class Line { Ok, End, Failed, TooLong };
  Line read_line(std::string& line, std::size_t& head_bytes);
  bool fill();
  ReadFn read_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

struct HttpResponse {
  int status = 200;
  std::optional<json::Value> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Every byte of one response: status line, Content-Length, Cache-Control,
// Content-Type when there is a body, the extra headers, a blank line, the
// body written compact.
std::string agent_response_bytes(const HttpResponse& response);
json::Value agent_json_error_body(std::string_view message);

// What the server answers to one complete request, and whether the
// connection closes after it.
// `abandoned` reaches the calls it makes.
HttpResponse answer_agent_request(const HttpRequest& request, AgentHost& host, std::uint16_t port, bool& close,
                                  const AbandonCheck& abandoned = {});

// Serves one accepted connection until the client ends it, asks to close, a
// read fails or the stop flag is seen before the next request.
void handle_agent_connection(int fd, std::shared_ptr<AgentHost> host, std::shared_ptr<std::atomic<bool>> stop,
                             std::uint16_t port, std::chrono::milliseconds read_timeout);

// With enabled false: stops and answers no port. With true: the listening
// port, starting the listener when none runs. The application handle is
// the AgentServer state with what it was given at registration.
std::optional<std::uint16_t> start_agent_server(AgentServer& server, bool enabled);
// Cuts every connection, tells calls still running to give up and waits for
// them at most kStopWait: a call stuck past that is left to end on its own.
void stop_agent_server(AgentServer& server);
// The running port, or nothing.
std::optional<std::uint16_t> running_agent_port(AgentServer& server);

}  // namespace agents
}  // namespace norvo
