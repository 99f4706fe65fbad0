/*
 * Answers calendar-link requests over loopback, choosing the behaviour from the path alone, so a
 * test picks a case just by the URL it hands to the client. Each request is recorded under the
 * mutex before it is answered, whatever the answer. Bodies registered through serve() are looked
 * up first and so override the built-in paths.
 */
#include "fakes/link_fake.h"

namespace norvo::test {

namespace {

// Accepts a path only if everything after the prefix is read as a number: "/status/404" gives 404,
// while "/status/", "/status/40x" and a value too large for the type give false.
bool number_after(const std::string& path, const std::string& prefix, unsigned long& n) {
  if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size()) return false;
  try {
    std::size_t used = 0;
    n = std::stoul(path.substr(prefix.size()), &used);
    return used == path.size() - prefix.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

LinkFake::LinkFake() {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

// Takes no lock, and handle() reads served_ without one too, which is why registration has to be
// over before the server thread exists.
void LinkFake::serve(const std::string& path, const std::string& content_type, std::string body) {
  served_[path] = {content_type, std::move(body)};
}

std::vector<SeenRequest> LinkFake::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void LinkFake::handle(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    seen_.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
  }
  const std::string& path = req.path;
  unsigned long n = 0;
  if (auto it = served_.find(path); it != served_.end()) {
    res.set_content(it->second.second, it->second.first);
  } else if (path == "/agenda.ics") {
    res.set_content(kLinkFakeCalendar, "text/calendar");
  } else if (path == "/pagina") {
    res.set_content("<!doctype html><html><body>Entrar</body></html>", "text/html");
  } else if (number_after(path, "/status/", n)) {
    res.status = static_cast<int>(n);
    res.set_content("<html>erro</html>", "text/html");
  } else if (number_after(path, "/bytes/", n)) {
    std::string body = "BEGIN:VCALENDAR\r\n";
    // The header line is 17 bytes long: n = 5 leaves "BEGIN", and n = 20 keeps the line and adds 3
    // blanks.
    if (n < body.size()) body.resize(n);
    body.resize(n, ' ');
    res.set_content(body, "text/calendar");
  } else if (path == "/corte") {
    // Declares 5000 bytes but gives up after the first 17, so the client sees the connection end
    // in the middle of the body.
    res.set_content_provider(5000, "text/calendar", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("BEGIN:VCALENDAR\r\n", 17);
      return true;
    });
  } else if (path == "/para") {
    res.set_content_provider(5000, "text/calendar", [this](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        server_.hold(std::chrono::seconds(60));
        return false;
      }
      sink.write("BEGIN:VCALENDAR\r\n", 17);
      return true;
    });
  } else if (number_after(path, "/redirect/", n)) {
    if (n == 0) {
      res.set_content(kLinkFakeCalendar, "text/calendar");
    } else {
      // Counts down by one per hop: /redirect/2 leads to /redirect/1, then /redirect/0, which
      // serves the calendar after two redirects.
      res.set_redirect(server_.base_url() + "/redirect/" + std::to_string(n - 1));
    }
  } else if (path == "/para-http") {
    res.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/agenda.ics");
  } else {
    res.status = 404;
    res.set_content("não há", "text/plain");
  }
}

}  // namespace norvo::test
