/*
 * Answers JSON-RPC messages posted over HTTP/1.1 to a loopback port. Starting binds a listener,
 * records the port in agentes.json and launches an accept thread, which gives each connection a
 * detached thread of its own. That thread loops: RequestReader cuts a request out of the byte
 * stream, answer_agent_request vets and dispatches it, and agent_response_bytes turns the result
 * into bytes to send. An atomic stop flag and a mutex-guarded AgentServerThreads, both held
 * through shared pointers, let stopping wake the threads, cut their sockets and wait for a bounded
 * time.
 */
#include "agents/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "dispatch/dispatcher.h"
#include "store/mod.h"

namespace norvo::agents {
namespace {

using json::Value;


bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// An unsigned decimal number, or nothing (also on overflow).
std::optional<std::size_t> read_length(std::string_view text) {
  // Refused by hand, because the loop below would turn an empty text into 0.
  if (text.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so n never wraps. With a 64-bit size_t and n =
    // 1844674407370955161, a digit of 5 still fits exactly, while a digit of 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (SIZE_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
  }
  return "Error";
}

HttpResponse error_response(int status, std::string_view message) {
  return {status, agent_json_error_body(message), {}};
}

// A peer whose address cannot be read, or that is of another family, counts as not loopback.
bool peer_is_loopback(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// send may take part of the bytes, so the rest is sent again until nothing is left. MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE, which by default would end
// the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void name_this_thread(const char* name) {
  // Linux keeps 15 bytes of a thread's name.
  char cut[16] = {};
  // A longer name would make pthread_setname_np fail and leave the name unset. The zeroed array
  // keeps its terminator: "norvo-agente-conexao" becomes "norvo-agente-co".
  std::memcpy(cut, name, std::min(std::strlen(name), sizeof cut - 1));
  pthread_setname_np(pthread_self(), cut);
}

// A listener on 127.0.0.1 at `port`, or -1 with errno's text in `error`.
int bind_loopback(std::uint16_t port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // Lets the port be bound again after a restart while old connections on it are still in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Copied before close, which may overwrite errno.
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the system which port the socket really has, as binding to port 0 leaves the choice to it.
std::optional<std::uint16_t> bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

// Wakes an accept blocked on the port; the outcome does not matter.
void poke(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket does not block, so a connect still under way is given 300 ms at most and a stop
  // cannot hang here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 300);
  }
  ::close(fd);
}

// Declared ahead because run_agent_listener calls it before its definition in the second unnamed
// namespace.
void serve_agent_connection(int fd, const std::shared_ptr<AgentHost>& host, const std::shared_ptr<std::atomic<bool>>& stop,
                            std::uint16_t port, std::chrono::milliseconds read_timeout);

// After a refusal sent before the request was read whole: closing with
// unread bytes would reset the connection and could take the refusal with
// it from a client still sending, so the answer is ended and what the
// client still sends is read away, for a short while at most.
void drain_before_close(int fd, const std::atomic<bool>& stop) {
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kDrainBeforeClose;
  char sink[65536];
  while (!stop.load()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 100 ms so that a stop is noticed soon: with 250 ms left the
    // slices are about 100, 100 and 50.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    // Zero bytes mean the client has finished sending, and then closing no longer risks the
    // answer. EINTR and EAGAIN just go round again until the time is up.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

// This thread is done with everything the server shares.
void thread_ended(AgentServerThreads& threads) {
  // The count changes under the mutex, so stop_agent_server cannot check it, miss this wake-up and
  // then sleep.
  std::lock_guard lock(threads.mu);
  --threads.running;
  threads.ended.notify_all();
}

void run_agent_listener(int listener, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<AgentHost> host,
                        std::uint16_t port, std::chrono::milliseconds read_timeout,
                        std::shared_ptr<AgentServerThreads> threads) {
  name_this_thread("norvo-agentes");
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Looked at after each accept, failed or not, since a stop may wake the thread either by
    // shutting the listener down or by a poke. A connection accepted at that moment is closed
    // unserved.
    if (stop->load()) {
      if (fd >= 0) ::close(fd);
      ::close(listener);
      // This thread's hold on the host is dropped before the count falls, so a waiter that sees
      // zero knows the threads no longer keep it alive.
      host.reset();
      thread_ended(*threads);
      return;
    }
    if (fd < 0) continue;
    std::unique_lock lock(threads->mu);
    // The stop sets this under the same mutex before it sweeps the set. A connection is therefore
    // either registered in time to be cut by the sweep, or turned away here.
    if (threads->stopping) {
      lock.unlock();
      ::close(fd);
      continue;
    }
    threads->serving.insert(fd);
    // Counted before the thread exists, so a stop arriving in between still waits for it.
    ++threads->running;
    lock.unlock();
    try {
      // The captured shared pointers keep the host, the flag and the counters valid even if a stop
      // gives up waiting and the server object goes away first.
      std::thread([fd, host, stop, port, read_timeout, threads]() mutable {
        serve_agent_connection(fd, host, stop, port, read_timeout);
        host.reset();
        // Out of the set before the descriptor is closed: a stop never cuts
        // a number the system has handed to someone else meanwhile.
        {
          std::lock_guard guard(threads->mu);
          threads->serving.erase(fd);
          ::close(fd);
        }
        thread_ended(*threads);
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be created, so the registration above is undone here; otherwise a later
      // stop would wait its full time for a connection nobody serves.
      std::lock_guard guard(threads->mu);
      threads->serving.erase(fd);
      ::close(fd);
      --threads->running;
      threads->ended.notify_all();
    }
  }
}

// The cause goes to the log, while the caller gets a fixed message by exception. Close the
// listener before calling this, because control does not come back.
[[noreturn]] void start_failure(const std::string& cause) {
  write_log(LogLevel::Erro, "[Norvo Agentes] Não foi possível abrir a porta: " + cause);
  throw storage_error("Não foi possível abrir a porta dos agentes neste computador.");
}

}  // namespace

// The comparison is exact, and RequestReader::next stores names in lower case, so pass the name in
// lower case. With duplicates the first wins. The pointer is into this request's headers, and null
// means the header is absent.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Drops the bytes already consumed, then appends one read to what is left. Returns false at the
// end of the stream and throws on a failed read, which includes a receive timeout. Offsets into
// the buffer taken before the call no longer hold after it.
bool RequestReader::fill() {
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t have = buffer_.size();
  buffer_.resize(have + kReadBufferBytes);
  const long n = read_(buffer_.data() + have, kReadBufferBytes);
  // The buffer was grown by the full read size, so it is cut back to the bytes that really
  // arrived.
  buffer_.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) throw std::system_error(errno, std::generic_category());
  return n > 0;
}

// Returns a line with its line feed, over as many reads as it takes. head_bytes runs on across the
// lines of one head, so the limit covers the whole head and not each line. A last line without a
// line feed is still Ok; End means nothing at all was left.
RequestReader::Line RequestReader::read_line(std::string& line, std::size_t& head_bytes) {
  line.clear();
  for (;;) {
    const std::size_t lf = buffer_.find('\n', pos_);
    const std::size_t end = lf == std::string::npos ? buffer_.size() : lf + 1;
    // Copied out and stepped over before fill, which erases everything ahead of pos_.
    line.append(buffer_, pos_, end - pos_);
    head_bytes += end - pos_;
    pos_ = end;
    if (head_bytes > kMaxHeadBytes) return Line::TooLong;
    if (lf != std::string::npos) return Line::Ok;
    try {
      if (!fill()) return line.empty() ? Line::End : Line::Ok;
    } catch (const std::system_error&) {
      return Line::Failed;
    }
  }
}

// Reads one request and leaves any bytes after its body in the buffer, where the next call finds
// them. A client may thus send several requests without waiting for the answers.
RequestReader::Outcome RequestReader::next(HttpRequest& out) {
  out = {};
  std::size_t head_bytes = 0;
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    switch (read_line(line, head_bytes)) {
      case Line::End: return Outcome::Closed;
      case Line::Failed:
      case Line::TooLong: return Outcome::Bad;
      case Line::Ok: break;
    }
    if (!is_valid_utf8(line)) return Outcome::Bad;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      // Blank lines ahead of the request line are skipped, though their bytes count towards the
      // head limit. After the first real line, a blank one ends the head.
      if (lines.empty()) continue;
      break;
    }
    lines.push_back(line);
  }

  // The loop above ends normally only with at least one line, so front() is valid. Missing words
  // leave the method or target empty, and answer_agent_request refuses both.
  const std::vector<std::string_view> words = split_white_space(lines.front());
  if (!words.empty()) out.method = std::string(words[0]);
  if (words.size() > 1) out.target = std::string(words[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    // Split at the first colon, so values may hold more of them: "Host: localhost:8123" gives
    // "host" and "localhost:8123".
    out.headers.emplace_back(ascii_lower(trim_white_space(std::string_view(l).substr(0, colon))),
                             std::string(trim_white_space(std::string_view(l).substr(colon + 1))));
  }
  // A body in pieces would be read as the requests that follow it.
  if (out.header("transfer-encoding") != nullptr) return Outcome::Bad;

  std::size_t length = 0;
  if (const std::string* cl = out.header("content-length")) length = read_length(*cl).value_or(0);
  // Checked before any reading, so an oversized body is never gathered in memory.
  if (length > kMaxBodyBytes) return Outcome::Bad;
  // Counts the unread bytes afresh each time, because fill moves pos_ back to 0. A stream that
  // ends early is Bad, and the partial body is not handed on.
  while (buffer_.size() - pos_ < length) {
    try {
      if (!fill()) return Outcome::Bad;
    } catch (const std::system_error&) {
      return Outcome::Bad;
    }
  }
  out.body.assign(buffer_, pos_, length);
  // With pos_ at 200, 320 bytes buffered and a length of 100, no read is needed: pos_ becomes 300
  // and the last 20 bytes begin the next request.
  pos_ += length;
  return Outcome::Request;
}

Value agent_json_error_body(std::string_view message) { return Value{{"error", message}}; }

// Content-Length is sent even when it is 0, since on a connection that stays open it tells the
// client where the answer ends. It counts the bytes of the written JSON, not its characters.
std::string agent_response_bytes(const HttpResponse& response) {
  const std::string body = response.body ? json::write(*response.body) : std::string();
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n";
  if (response.body) out += "Content-Type: application/json; charset=utf-8\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// Runs the checks in order: host, origin, path, method, key, then JSON. The close flag is set
// first so that it holds for whichever answer is returned. A refusal can leave the connection
// open, because the reader has already taken the whole body. An empty optional body means a bare
// status.
HttpResponse answer_agent_request(const HttpRequest& request, AgentHost& host, std::uint16_t port, bool& close,
                                  const AbandonCheck& abandoned) {
  const std::string* connection = request.header("connection");
  close = connection != nullptr && equals_ignoring_ascii_case(*connection, "close");

  const std::string* host_header = request.header("host");
  bool host_ok = false;
  if (host_header != nullptr) {
    const std::string h = ascii_lower(*host_header);
    const std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
      host_ok = host_ok || h == name || h == std::string(name) + suffix;
    }
  }
  if (!host_ok) return error_response(403, "Host não permitido.");
  // Browsers add this header to cross-origin posts, so its mere presence is enough to refuse,
  // whatever its value.
  if (request.header("origin") != nullptr) return error_response(403, "Pedido de página da web recusado.");

  // Without a question mark find gives npos and the whole target is kept; "/mcp?x=1" becomes
  // "/mcp".
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (path != "/mcp" && path != "/mcp/") return error_response(404, "Use o endereço /mcp.");
  if (request.method != "POST") return {405, std::nullopt, {{"Allow", "POST"}}};

  std::string key_text;
  if (const std::string* auth = request.header("authorization")) {
    std::string_view a = *auth;
    // rfind at position 0 is a prefix test, and 7 is the length of "Bearer " with its space.
    // Without such a header the key text stays empty and is still put to the host.
    if (a.rfind("Bearer ", 0) == 0 || a.rfind("bearer ", 0) == 0) key_text = std::string(trim_white_space(a.substr(7)));
  }
  // Comes before parsing, so a body sent without an accepted key is never parsed.
  const std::optional<StoredKey> key = host.verify_agent_key(key_text);
  if (!key) return error_response(401, "Chave inválida, revogada, ou agentes desligados em Configurações → Agentes.");

  Value message;
  try {
    message = json::parse(request.body);
  } catch (const std::exception&) {
    return {400, jsonrpc_error_response(nullptr, JsonRpcError{-32700, "JSON inválido."}), {}};
  }
  if (message.is_array()) {
    // An empty batch gets a single error object, not an array, and still status 200.
    if (message.empty()) return {200, jsonrpc_error_response(nullptr, invalid_jsonrpc_request()), {}};
    Value replies = Value::array();
    for (const auto& item : message) {
      // A message that yields no reply adds nothing: three items of which one yields none give an
      // array of two, in the order they came. If none yields a reply, the answer is a 202 without
      // a body.
      if (auto reply = dispatch_jsonrpc_message(item, host, *key, abandoned)) replies.push_back(std::move(*reply));
    }
    if (replies.empty()) return {202, std::nullopt, {}};
    return {200, std::move(replies), {}};
  }
  auto reply = dispatch_jsonrpc_message(message, host, *key, abandoned);
  if (!reply) return {202, std::nullopt, {}};
  return {200, std::move(*reply), {}};
}

// Takes over the descriptor and closes it once the connection has been served.
void handle_agent_connection(int fd, std::shared_ptr<AgentHost> host, std::shared_ptr<std::atomic<bool>> stop,
                             std::uint16_t port, std::chrono::milliseconds read_timeout) {
  serve_agent_connection(fd, host, stop, port, read_timeout);
  ::close(fd);
}

namespace {

// handle_agent_connection but for closing `fd`, which is the caller's.
void serve_agent_connection(int fd, const std::shared_ptr<AgentHost>& host, const std::shared_ptr<std::atomic<bool>>& stop,
                            std::uint16_t port, std::chrono::milliseconds read_timeout) {
  name_this_thread("norvo-agente-conexao");
  if (!peer_is_loopback(fd)) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
  // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 µs. A total of zero would
  // mean no timeout at all.
  tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A second descriptor for the same socket, used for writing. Closing it at the end does not end
  // the connection, because the caller's fd is still open.
  const int out = ::dup(fd);
  if (out < 0) return;
  RequestReader reader([fd](char* into, std::size_t max) -> long {
    for (;;) {
      const ssize_t n = ::recv(fd, into, max, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  });
  // Asked by long work: the server is stopping, or the client closed its
  // side (as one that gave up waiting does), so nobody will read the answer.
  const AbandonCheck abandoned = [fd, stop] {
    if (stop->load()) return true;
    pollfd p{fd, POLLRDHUP, 0};
    // A timeout of 0 makes this a quick look that never blocks. Input waiting to be read is not
    // asked for, so a further request already sent does not count as giving up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
  while (!stop->load()) {
    HttpRequest request;
    const auto outcome = reader.next(request);
    if (outcome == RequestReader::Outcome::Closed) break;
    bool close = true;
    HttpResponse response;
    if (outcome == RequestReader::Outcome::Bad) {
      // After a Bad outcome it is unknown where the next request would begin, so the connection
      // has to end with this answer.
      response = error_response(413, "Pedido inválido.");
      response.headers.emplace_back("Connection", "close");
      if (write_all(out, agent_response_bytes(response))) drain_before_close(fd, *stop);
      break;
    }
    try {
      response = answer_agent_request(request, *host, port, close, abandoned);
    } catch (const std::exception& e) {
      // A message the endpoint could not answer ends the connection, not the server.
      write_log(LogLevel::Erro, std::string("[Norvo Agentes] Pedido não respondido: ") + e.what());
      break;
    }
    if (!write_all(out, agent_response_bytes(response)) || close) break;
  }
  ::close(out);
}

}  // namespace

// Returns the port in use, and calling it again while running changes nothing. Passing false stops
// the server. The clock and random pointers must be set when enabled, and a failed start throws
// with the listener closed.
std::optional<std::uint16_t> start_agent_server(AgentServer& server, bool enabled) {
  if (!enabled) {
    stop_agent_server(server);
    return std::nullopt;
  }
  const DataFolder folder = server.data_folder ? server.data_folder() : data_folder();
  auto states = server.states.lock();
  std::shared_ptr<db::DbState> db = states ? states->find<db::DbState>() : nullptr;
  auto host = std::make_shared<AppAgentHost>(ToolHost(db, server.states, server.emit, *server.clock, *server.random),
                                             build::kVersionText);
  const std::filesystem::path info_file = folder.path / "agentes.json";

  // Held from the check to the assignment at the end, so two starts at once cannot both open a
  // listener.
  std::lock_guard lock(server.mu);
  if (server.running) return server.running->port;

  const std::uint16_t first =
      server.first_port ? *server.first_port : (folder.isolated_profile ? kIsolatedAgentPort : kAgentPort);
  std::string error;
  int listener = bind_loopback(first, error);
  // If the preferred port cannot be had, port 0 lets the system pick a free one. That is why the
  // real port is read back and written to the file.
  if (listener < 0) listener = bind_loopback(0, error);
  if (listener < 0) start_failure(error);
  const std::optional<std::uint16_t> port = bound_port(listener);
  if (!port) {
    const std::string cause = std::strerror(errno);
    ::close(listener);
    start_failure(cause);
  }
  ensure_data_dir(folder.path);
  Value info = Value::object();
  info["pid"] = static_cast<std::uint32_t>(::getpid());
  info["porta"] = *port;
  info["versao"] = build::kVersionText;
  // The socket is already listening, so a client that reads the file before the accept thread runs
  // waits in the queue instead of being refused.
  if (auto failed = write_file_atomically(info_file, json::write(info))) {
    ::close(listener);
    start_failure(failed->message);
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto threads = std::make_shared<AgentServerThreads>();
  // Stands for the accept thread itself, which takes it off through thread_ended.
  threads->running = 1;
  try {
    // From here on the accept thread owns the listener and closes it; the copy kept in
    // server.running serves to shut it down.
    std::thread(run_agent_listener, listener, stop, host, *port, server.read_timeout, threads).detach();
  } catch (const std::system_error& e) {
    ::close(listener);
    // The file would name a port nobody serves. The error code form keeps a failed removal from
    // throwing over the real cause.
    std::error_code ec;
    std::filesystem::remove(info_file, ec);
    start_failure(e.what());
  }
  server.running = std::make_shared<RunningAgentServer>(RunningAgentServer{info_file, stop, *port, listener, threads});
  return *port;
}

// Does nothing if the server is not running. The running state is taken out under server.mu, so of
// two stops at once just one does the work.
void stop_agent_server(AgentServer& server) {
  std::shared_ptr<RunningAgentServer> running;
  {
    std::lock_guard lock(server.mu);
    running = std::move(server.running);
    server.running.reset();
    if (!running) return;
    // Refuses new connections at once; the accept thread, woken, closes the
    // listener only after it sees the flag, so the descriptor is still ours.
    ::shutdown(running->listener, SHUT_RDWR);
    // Raised before the poke, so an accept woken by it finds the flag set and does not go back to
    // waiting.
    running->stop->store(true);
    poke(running->port);
    std::error_code ec;
    // Done while server.mu is still held, so a start on another thread cannot have its new file
    // deleted.
    std::filesystem::remove(running->info_file, ec);
  }
  // Connections waiting for their next request are cut; one being answered
  // ends after its answer, its work told to give up by the flag. Waited for
  // outside the state's lock, which a request may need, so what the caller
  // closes next (the database, say) is no longer used by any of them; but
  // not for long: a call stuck elsewhere must not hold the program's exit.
  AgentServerThreads& threads = *running->threads;
  std::unique_lock lock(threads.mu);
  threads.stopping = true;
  // A thread blocked in recv wakes with an end of stream, which its reader reports as Closed or
  // Bad, and its loop ends.
  for (const int fd : threads.serving) ::shutdown(fd, SHUT_RDWR);
  // The count includes the accept thread. If the time runs out, the threads left carry on with
  // their own shared pointers.
  threads.ended.wait_for(lock, kStopWait, [&] { return threads.running == 0; });
}

// Gives the port really bound, which may differ from the preferred one, or nothing when the server
// is stopped.
std::optional<std::uint16_t> running_agent_port(AgentServer& server) {
  std::lock_guard lock(server.mu);
  if (!server.running) return std::nullopt;
  return server.running->port;
}

}  // namespace norvo::agents
