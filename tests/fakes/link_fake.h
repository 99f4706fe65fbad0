// A loopback fake of the servers that publish calendars by link. GET on
// any path:
//   /agenda.ics              200, a calendar
//   /pagina                  200, an HTML page
//   /status/N                status N with a short page
//   /bytes/N                 200, N bytes of a calendar padded with blanks
//   /corte                   200, a body that breaks off
//   /para                    200, a body that stalls after its first bytes
//   /redirect/N              N redirects, then the calendar
//   /para-http               a redirect to http://
//   anything given to serve()
// and 404 otherwise. Every request is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.h"

namespace norvo::test {

inline constexpr const char* kLinkFakeCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1@fake\r\nSUMMARY:Sessão\r\n"
    "DTSTART:20260301T200000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

class LinkFake {
 public:
  LinkFake();
  // Call before start().
  void serve(const std::string& path, const std::string& content_type, std::string body);
  void start() { server_.start(); }

  std::string url(const std::string& path) const { return server_.base_url() + path; }
  http::TransportSettings transport(std::chrono::milliseconds cap = std::chrono::seconds(10)) const {
    return server_.transport(cap);
  }
  std::vector<SeenRequest> seen() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  LoopbackServer server_;
  std::map<std::string, std::pair<std::string, std::string>> served_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace norvo::test
