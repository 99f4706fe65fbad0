/*
 * Relays messages from an input stream to a local HTTP endpoint and writes the answers back,
 * strictly one at a time: the answer to a line is dealt with before the next line is read.
 * run_bridge hands each usable line to Bridge::send, which finds the port, posts through
 * LoopbackClient and sorts the reply into a body, an error or silence. The port, the open
 * connection and whether a start was already tried are remembered between lines. Failures on the
 * way become values, not exceptions, so one failed exchange does not end the relay.
 */
#include "agents/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "agents/http_server.h"
#include "core/json.h"
#include "core/text.h"

namespace norvo::agents {
namespace {

using json::Value;

// Limits a single wait for bytes, not the whole answer: read_more starts it anew each time.
constexpr int kRequestTimeoutMs = 300 * 1000;
constexpr auto kWaitLimit = std::chrono::seconds(29);
constexpr auto kWaitStep = std::chrono::milliseconds(500);

const char* const kNoAnswer =
    "O Norvo não respondeu. Abra o Norvo e confira se \"Permitir agentes neste computador\" está ligado em "
    "Configurações → Agentes.";
const char* const kUnreachable = "Não foi possível falar com o Norvo.";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One kept-alive connection to the endpoint, plain HTTP on 127.0.0.1 only.
class LoopbackClient {
 public:
  ~LoopbackClient() { drop(); }

  // None: no HTTP answer came.
  std::optional<HttpAnswer> post(std::uint16_t port, std::string_view body, const std::string& key) {
    // A kept connection is used again only for the same port and while it is quiet; otherwise
    // exchange opens a new one.
    if (fd_ >= 0 && (port_ != port || !idle())) drop();
    const bool reused = fd_ >= 0;
    if (auto answer = exchange(port, body, key)) return answer;
    // A kept connection the server had already closed says nothing about
    // the endpoint: one fresh connection decides.
    if (!reused || got_bytes_) return std::nullopt;
    drop();
    return exchange(port, body, key);
  }

 private:
  // When this returns none the connection is closed, so the next call starts from a fresh one.
  std::optional<HttpAnswer> exchange(std::uint16_t port, std::string_view body, const std::string& key) {
    got_bytes_ = false;
    if (fd_ < 0 && !open(port)) return std::nullopt;
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + key +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                          "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n";
    request.append(body);
    // A refusal the endpoint sent before reading everything (a request too
    // large) may stop the sending: it is still read before the connection
    // counts as broken.
    std::optional<HttpAnswer> answer;
    if (!send_all(request)) {
      answer = read_answer();
      if (!answer) drop();
      return answer;
    }
    answer = read_answer();
    if (!answer) drop();
    return answer;
  }

  // A kept connection with nothing to read: the server neither closed it
  // nor said anything unasked (as on its idle time-out).
  bool idle() const {
    pollfd p{fd_, POLLIN, 0};
    // A connection closed by the other side also polls as readable, so it fails this test. Bytes
    // left over in pending_ would be taken for the start of the next answer.
    return ::poll(&p, 1, 0) == 0 && pending_.empty();
  }

  bool open(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const sockaddr_in addr = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      drop();
      return false;
    }
    port_ = port;
    return true;
  }

  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and could end the
      // process; this way it is an ordinary failure. send may accept just a part, hence the loop.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // More bytes into pending_; false at the end, a failure or the time-out.
  bool read_more() {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, kRequestTimeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n;
    do {
      n = ::recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // Tells post that the endpoint did answer something, in which case the request is not sent a
    // second time.
    got_bytes_ = true;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<HttpAnswer> read_answer() {
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return std::nullopt;
    }
    // Lower-cased so that header names and values match however they were written. The body is
    // still untouched in pending_.
    const std::string head = to_lower_full(pending_.substr(0, head_end));
    HttpAnswer answer;
    const auto space = head.find(' ');
    if (head.rfind("http/1.", 0) != 0 || space == std::string::npos) return std::nullopt;
    // From "http/1.1 200 ok" this reads 200. Text that is not a number gives 0, which the next
    // check refuses.
    answer.status = std::atoi(head.c_str() + space + 1);
    if (answer.status < 100) return std::nullopt;
    std::optional<std::size_t> length;
    bool close_after = false;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // 15 is the length of "content-length:"; strtoull skips the blanks that follow it.
      if (line.rfind("content-length:", 0) == 0) length = std::strtoull(line.c_str() + 15, nullptr, 10);
      if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) close_after = true;
    }
    pending_.erase(0, head_end + 4);
    // With a length, exactly that many bytes are the body. Without one, 202 and 204 have no body,
    // and for other statuses the body runs until the connection ends, which rules out using it
    // again.
    if (length) {
      while (pending_.size() < *length) {
        if (!read_more()) return std::nullopt;
      }
      answer.body = pending_.substr(0, *length);
      pending_.erase(0, *length);
    } else if (answer.status != 202 && answer.status != 204) {
      while (read_more()) {
      }
      answer.body = std::exchange(pending_, {});
      close_after = true;
    }
    if (close_after) drop();
    return answer;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool got_bytes_ = false;
  std::string pending_;
};

// Both members empty means the message was accepted and there is nothing to write back.
struct SendResult {
  std::optional<std::string> body;   // a success body to write
  std::optional<std::string> error;  // an error text
};

class Bridge {
 public:
  // The hooks are held by reference and must outlive the bridge.
  Bridge(std::filesystem::path file, const BridgeHooks& hooks) : file_(std::move(file)), hooks_(hooks) {}

  SendResult send(std::string_view line) {
    // The first attempt trusts the port that last answered. If the post fails, that port is
    // forgotten and the second attempt looks it up again, which covers a program restarted on
    // another port.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      std::uint16_t port = last_port_;
      if (attempt > 1 || !known_port_) {
        auto found = look_up();
        if (!found) return {std::nullopt, kNoAnswer};
        port = *found;
      }
      auto answer = client_.post(port, line, hooks_.key);
      if (!answer) {
        known_port_ = false;
        continue;
      }
      known_port_ = true;
      last_port_ = port;
      if (answer->status == 202) return {};
      if (answer->status < 400) {
        // The output is a JSON text stream, so a body that is not UTF-8 is reported as an error
        // instead of being passed on.
        if (!is_valid_utf8(answer->body)) return {std::nullopt, "A resposta do Norvo não é texto UTF-8."};
        return {std::move(answer->body), std::nullopt};
      }
      // A refusal normally carries its reason as a text in "error". A body that does not parse or
      // has another shape falls through to the general message with the status number.
      try {
        const Value v = json::parse(answer->body);
        if (v.is_object() && v.contains("error") && v["error"].is_string()) {
          return {std::nullopt, v["error"].get<std::string>()};
        }
      } catch (const std::exception&) {
      }
      return {std::nullopt, "O Norvo recusou o pedido (" + std::to_string(answer->status) + ")."};
    }
    return {std::nullopt, kUnreachable};
  }

 private:
  std::optional<std::uint16_t> answering_port() {
    // The file may name a port nobody listens on any more, so its number counts only once a
    // connection opens. It is read anew at each try, because the program may write it while being
    // waited for.
    auto port = read_agent_port(file_);
    if (port && agent_port_answers(*port)) return port;
    return std::nullopt;
  }

  std::optional<std::uint16_t> look_up() {
    if (auto port = answering_port()) return port;
    // The start hook runs in the first failed look-up at most; later look-ups still wait, but do
    // not start the program again.
    if (!started_ && hooks_.start_program) hooks_.start_program();
    const auto since = hooks_.clock->monotonic();
    std::optional<std::uint16_t> port;
    // The elapsed time is cut to whole seconds before comparing: 29.9 s counts as 29 and the loop
    // goes on, so it ends once 30 s have passed.
    while (std::chrono::duration_cast<std::chrono::seconds>(hooks_.clock->monotonic() - since) <= kWaitLimit) {
      if (hooks_.sleep) hooks_.sleep(kWaitStep);
      if ((port = answering_port())) break;
    }
    started_ = true;
    return port;
  }

  std::filesystem::path file_;
  const BridgeHooks& hooks_;
  LoopbackClient client_;
  std::uint16_t last_port_ = 0;
  bool known_port_ = false;
  bool started_ = false;
};

// A line break inside the text would split one message into two lines. Valid JSON has raw breaks
// only between tokens, where a space means the same.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::optional<std::uint16_t> read_agent_port(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  try {
    const Value v = json::parse(bytes.str());
    if (!v.is_object() || !v.contains("porta")) return std::nullopt;
    const Value& porta = v["porta"];
    // A value past the 16 bits names no port rather than a wrapped one.
    if (!porta.is_number_integer() || porta.is_number_float()) return std::nullopt;
    // Unsigned values are compared as such, because a very large one would turn negative as int64.
    // 65536 gives none instead of wrapping to 0.
    if (porta.is_number_unsigned() ? porta.get<std::uint64_t>() > 65535
                                   : porta.get<std::int64_t>() < 0 || porta.get<std::int64_t>() > 65535) {
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(porta.get<std::int64_t>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool agent_port_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    // The connect goes on in the background. The socket turns writable on success and on refusal
    // alike, so SO_ERROR has to tell which it was.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 500) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

void start_program_in_background() {
  char self[4096];
  // readlink writes no terminator, so one byte is kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  // Two forks, so the program belongs to no one here and leaves no zombie.
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // The bridge's own output carries protocol lines; the started program must not write into it.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    char* const argv[] = {self, nullptr};
    ::execv(self, argv);
    ::_exit(127);
  }
  int status = 0;
  // Reaps the first child, which exits right after its fork, so this wait is short.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

int run_bridge(const std::filesystem::path& discovery_file, std::istream& in, std::ostream& out,
               const BridgeHooks& hooks) {
  Bridge bridge(discovery_file, hooks);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Input that is not UTF-8 ends the bridge, with the same exit code as the end of the input.
    if (!is_valid_utf8(line)) return 0;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;

    // Read just to address an error answer. A line that does not parse is still sent on, and the
    // endpoint judges it.
    Value id = nullptr;
    try {
      const Value message = json::parse(trimmed);
      if (message.is_object() && message.contains("id")) id = message["id"];
    } catch (const std::exception&) {
    }

    // The endpoint takes no body past its limit; such a line is refused here
    // with the endpoint's own text, without sending it.
    const SendResult result =
        trimmed.size() > kMaxBodyBytes ? SendResult{std::nullopt, "Pedido inválido."} : bridge.send(trimmed);
    std::string text;
    if (result.body) {
      text = *result.body;
    } else if (result.error && !id.is_null()) {
      // A message without an id is a notification in JSON-RPC and gets no reply, so its errors are
      // dropped.
      Value answer = Value::object();
      answer["error"] = Value{{"code", -32000}, {"message", *result.error}};
      answer["id"] = id;
      answer["jsonrpc"] = "2.0";
      text = json::write(answer);
    } else {
      continue;
    }
    out << one_line(std::move(text)) << '\n';
    // The host waits for this line before it goes on, so it must not stay in the buffer.
    out.flush();
    if (!out) return 0;
  }
  return 0;
}

}  // namespace norvo::agents
