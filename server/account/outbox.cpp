#include "server/account/outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "core/log.h"

namespace norvo::server {

namespace {

// Prints mails on standard output from a thread of its own: a launcher
// that stops reading must not hold up the request that sent the mail. What
// does not fit while it is stuck is not printed (the outbox file is the
// record).
class Printer {
 public:
  static Printer& get() {
    // Never destroyed: its thread may be stuck in a write at exit.
    static Printer* printer = new Printer();
    return *printer;
  }
  void print(std::string text) {
    {
      std::lock_guard lock(mu_);
      if (queued_bytes_ + text.size() > kMaxQueuedBytes) return;
      queued_bytes_ += text.size();
      lines_.push_back(std::move(text));
    }
    cv_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxQueuedBytes = 4u * 1024 * 1024;
  Printer() {
    std::thread([this] { run(); }).detach();
  }
  void run() {
    for (;;) {
      std::string text;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !lines_.empty(); });
        text = std::move(lines_.front());
        lines_.pop_front();
        queued_bytes_ -= text.size();
      }
      write_out(text);
    }
  }
  // Straight to the descriptor, never through stdio: a write stuck on a
  // full pipe would hold the stream's lock, and the exit's flush of the
  // stream would wait on it for ever.
  static void write_out(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody reads any more: the outbox file is the record
      done += static_cast<std::size_t>(n);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace

void Outbox::send(const Mail& mail) {
  json::Ordered line = json::Ordered::object();
  line["em"] = clock_.now_text();
  line["para"] = mail.to;
  line["assunto"] = mail.subject;
  line["texto"] = mail.text;
  line["codigo"] = mail.code ? json::Ordered(*mail.code) : json::Ordered(nullptr);
  std::string text = json::write(line) + "\n";
  std::lock_guard lock(mu_);
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    write_log(LogLevel::Erro, "[Norvo Servidor] Não foi possível escrever no correio: " + file_.string());
  }
  if (fd >= 0) ::close(fd);
  Printer::get().print(std::move(text));
}

}  // namespace norvo::server
