#include "server/account/outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/json.h"
#include "core/log.h"

namespace norvo::server {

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
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace norvo::server
