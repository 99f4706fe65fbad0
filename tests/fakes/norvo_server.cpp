/*
 * Runs the real norvo-server as a child process for tests and talks to it over its HTTP interface.
 * The constructor starts it and reads one JSON line from its standard output, which gives the
 * address, CA file and mail file that the other methods rely on. From then on a thread may drain
 * the pipe, while requests, fault switches and the mail file are used from the test's side. pid_
 * is positive only while a child is waiting to be reaped, and the ways of ending the server all
 * finish in stop(), which may be called repeatedly.
 */
#include "fakes/norvo_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace norvo::test {

namespace fs = std::filesystem;

fs::path norvo_server_executable() {
#ifdef NORVO_SERVER_PATH
  return NORVO_SERVER_PATH;
#else
  return "norvo-server";
#endif
}

namespace {

fs::path new_temp_dir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "norvo-servidor-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("norvo-server fixture: no temporary folder");
  return tmpl;
}

// Runs argv with standard output on a pipe; answers the pid and the pipe.
std::pair<pid_t, int> spawn(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child and of any other process started
  // meanwhile; the dup2 below gives the child a copy as standard output that survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("norvo-server fixture: pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // The pointers lead into `args`, which must stay unchanged until posix_spawn has returned.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or reading would never reach end of file after the
  // child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("norvo-server fixture: cannot start " + args[0]);
  }
  return {pid, fds[0]};
}

// One line from the pipe, waiting at most `most`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds most) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + most;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the remaining time is worked out
    // afresh from the fixed deadline.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // Reads a single byte at a time so that nothing after the newline is swallowed; the rest stays
    // in the pipe for the drain thread.
    const auto n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

NorvoServer::NorvoServer() : NorvoServer(Options{}) {}

NorvoServer::NorvoServer(Options options) : options_(std::move(options)) {
  // Only a folder made here is deleted by the destructor; one given by the test stays, with the
  // server's data in it.
  if (options_.data_dir.empty()) {
    data_dir_ = new_temp_dir();
    own_dir_ = true;
  } else {
    data_dir_ = options_.data_dir;
  }
  start();
}

NorvoServer::~NorvoServer() {
  stop();
  if (own_dir_) {
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }
}

void NorvoServer::start() {
  // Passes port 0 and takes the actual port from the ready line, so a restart may well end up with
  // a different address.
  std::vector<std::string> args = {norvo_server_executable().string(), "--data", data_dir_.string(), "--port", "0"};
  if (options_.access_token_seconds) {
    args.push_back("--access-token-seconds");
    args.push_back(std::to_string(*options_.access_token_seconds));
  }
  if (options_.quota_bytes) {
    args.push_back("--quota-bytes");
    args.push_back(std::to_string(*options_.quota_bytes));
  }
  if (options_.test_switches) args.push_back("--test-faults");
  auto [pid, fd] = spawn(args);
  pid_ = pid;
  out_fd_ = fd;
  auto ready = read_line(out_fd_, std::chrono::seconds(30));
  if (!ready) {
    // The constructor may be the caller, and then no destructor would run after the throw, so the
    // child and the pipe are cleaned up here.
    stop();
    throw std::runtime_error("norvo-server fixture: the server did not get ready");
  }
  auto info = json::parse(*ready);
  base_ = info.at("base").get<std::string>();
  port_ = info.at("porta").get<int>();
  ca_file_ = info.at("ca").get<std::string>();
  mail_file_ = info.at("correio").get<std::string>();
  // The server prints every mail; its pipe must never fill up.
  if (options_.read_output) drain_ = std::thread([fd = out_fd_] {
    char buf[4096];
    // Ends when the pipe reports end of file, that is, once the child has gone and its output has
    // been read.
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
}

// Asks with SIGTERM, polls for about 5 seconds (500 times 10 ms), then falls back to SIGKILL and a
// blocking wait.
void NorvoServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the pid may be reused by the system, so it is forgotten at once and no
        // later signal can hit another process.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  // The descriptor is closed only after the drain thread has ended; otherwise its number could be
  // reused while that thread still reads from it.
  if (drain_.joinable()) drain_.join();
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

// True only if the server exits on SIGTERM within the limit. Either way the child is gone and the
// pipe closed on return; a server that was already stopped gives false.
bool NorvoServer::terminate_within(std::chrono::seconds most) {
  bool ended = false;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + most;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  kill_now();
  return ended;
}

void NorvoServer::kill_now() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // With pid_ already cleared, this sends no signal and just joins the drain thread and closes the
  // pipe.
  stop();
}

// Keeps the options and the data folder, but the address is read anew, so values taken earlier
// from env() or call addresses may be stale.
void NorvoServer::restart() {
  stop();
  start();
}

std::vector<std::pair<std::string, std::string>> NorvoServer::env() const {
  return {{"NORVO_SERVER_URL", base_}, {"NORVO_SERVER_CA", ca_file_.string()}};
}

http::TransportSettings NorvoServer::transport() const {
  http::TransportSettings t;
  t.ca_file = ca_file_;
  t.time_limit_cap = std::chrono::seconds(60);
  return t;
}

// Reads the whole file again on each call, one JSON document per line, so new mail shows up; a
// file that cannot be opened gives an empty list.
std::vector<json::Value> NorvoServer::mails() const {
  std::vector<json::Value> out;
  std::ifstream in(mail_file_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

std::optional<std::string> NorvoServer::last_code(const std::string& address) const {
  std::optional<std::string> code;
  for (const auto& m : mails()) {
    // Later matches overwrite earlier ones, so the last in file order wins; a mail to the address
    // without a text code leaves the previous code standing.
    if (m.at("para") == address && m.at("codigo").is_string()) code = m.at("codigo").get<std::string>();
  }
  return code;
}

NorvoServer::Answer NorvoServer::call(const std::string& method, const std::string& path,
                                      const std::optional<std::string>& body,
                                      const std::optional<std::string>& bearer) const {
  http::Client client(transport());
  http::Request req;
  req.method = method;
  // Test routes sit beside the API's base, not under it, so the last three characters of base_ are
  // cut off first. With a base ending in "/v1", "/_test/clock" goes to the root of the server. A
  // base with a suffix of another length would break this.
  req.url = path.rfind("/_test/", 0) == 0 ? base_.substr(0, base_.size() - 3) + path : base_ + path;
  if (body) {
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  auto outcome = client.send(req);
  Answer a;
  // Without an answer from the server the Answer goes back untouched, so callers that need success
  // compare the status with 200.
  if (!outcome.answered()) return a;
  a.status = outcome.response->status;
  a.text = outcome.response->body;
  try {
    a.body = json::parse(a.text);
  } catch (const std::exception&) {
    // A reply that is not JSON is no error here: the body becomes null and the raw reply stays in
    // `text`.
    a.body = nullptr;
  }
  return a;
}

// Throws on anything but 200, so a fault or clock change that was not accepted stops the test at
// once instead of letting it run without it.
NorvoServer::Answer NorvoServer::switch_call(const std::string& path, const json::Value& body) const {
  auto a = call("POST", path, json::write(body));
  if (a.status != 200) throw std::runtime_error("norvo-server fixture: " + path + " answered " + a.text);
  return a;
}

void NorvoServer::fault_status(const std::string& path, int status, const json::Value& body, int count) {
  switch_call("/_test/faults", {{"path", path}, {"kind", "status"}, {"status", status}, {"body", body}, {"count", count}});
}

void NorvoServer::fault_status_text(const std::string& path, int status, const std::string& text, int count) {
  // The text travels as a JSON string in the same field where fault_status() puts any JSON value.
  fault_status(path, status, json::Value(text), count);
}

void NorvoServer::fault_stall(const std::string& path, int seconds, int count) {
  switch_call("/_test/faults", {{"path", path}, {"kind", "stall"}, {"seconds", seconds}, {"count", count}});
}

void NorvoServer::fault_cut(const std::string& path, int count) {
  switch_call("/_test/faults", {{"path", path}, {"kind", "cut"}, {"count", count}});
}

void NorvoServer::fault_close(const std::string& path, int count) {
  switch_call("/_test/faults", {{"path", path}, {"kind", "close"}, {"count", count}});
}

void NorvoServer::advance_clock(std::int64_t seconds) {
  switch_call("/_test/clock", {{"advanceSeconds", seconds}});
}

std::int64_t NorvoServer::requests(const std::string& path) const {
  // The path goes as one query value.
  auto a = call("GET", "/_test/requests?" + http::form_encode({{"path", path}}));
  if (a.status != 200) throw std::runtime_error("norvo-server fixture: /_test/requests answered " + a.text);
  return a.body.at("count").get<std::int64_t>();
}

// Runs the same executable a second time on this server's data folder, with the words as its
// command, and waits for it without a time limit.
NorvoServer::AdminResult NorvoServer::admin(const std::vector<std::string>& words) const {
  std::vector<std::string> args = {norvo_server_executable().string(), "--data", data_dir_.string()};
  args.insert(args.end(), words.begin(), words.end());
  auto [pid, fd] = spawn(args);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  // All output is read before waitpid; waiting first could hang, since a child with a full pipe
  // cannot exit.
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  AdminResult r;
  // A child ended by a signal has no exit code and is reported as -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!all.empty() && all.back() == '\n') all.pop_back();
  const auto nl = all.rfind('\n');
  // With trailing newlines already removed, "one\ntwo\n" gives "two", output of a single line
  // gives that line, and no output gives an empty string.
  r.last_line = nl == std::string::npos ? all : all.substr(nl + 1);
  return r;
}

NorvoServer::Session NorvoServer::sign_up(const std::string& username, const std::string& device_name) const {
  json::Value body = {{"username", username},       {"email", username + "@example.com"},
                      {"phone", "(11) 98765-4321"}, {"password", "segredo123"},
                      {"displayName", username},    {"deviceName", device_name}};
  auto a = call("POST", "/auth/register", json::write(body));
  if (a.status != 200) throw std::runtime_error("norvo-server fixture: sign-up answered " + a.text);
  return Session{a.body.at("accessToken").get<std::string>(), a.body.at("refreshToken").get<std::string>(),
                 a.body.at("account")};
}

}  // namespace norvo::test
