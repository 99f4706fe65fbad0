// The server's mail: each mail is one JSON line appended to
// DIR/correio.jsonl and printed on standard output, nothing is sent.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "server/core/server_clock.h"

namespace norvo::server {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
  std::optional<std::string> code;  // the six digits a mail carries
};

class Outbox {
 public:
  Outbox(std::filesystem::path file, const ServerClock& clock) : file_(std::move(file)), clock_(clock) {}
  void send(const Mail& mail);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  const ServerClock& clock_;
  std::mutex mu_;
};

}  // namespace norvo::server
