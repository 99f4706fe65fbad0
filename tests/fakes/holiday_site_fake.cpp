/*
 * Serves an in-memory set of files over loopback GET and can spoil the answers path by path. Tests
 * change the files, faults and outage flag from their own thread while handle() reads them on
 * server threads, so all of that state sits behind one mutex. A request is recorded first, then
 * the municipal outage is checked, then the path's fault, and last whether the file exists.
 */
#include "fakes/holiday_site_fake.h"

#include <algorithm>

namespace norvo::test {

namespace {

constexpr std::string_view kPrefix = "/feriados/v1/";

}  // namespace

HolidaySiteFake::HolidaySiteFake() {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

void HolidaySiteFake::put(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(body);
}

void HolidaySiteFake::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  files_.erase(path);
}

// Replaces any earlier fault of the path and stays in force for every later request until replaced
// or cleared; `bytes` matters only to Oversize.
void HolidaySiteFake::fault(const std::string& path, Fault fault, std::size_t bytes) {
  std::lock_guard lock(mu_);
  faults_[path] = {fault, bytes};
}

// Also ends the municipal outage, but leaves the files and the request counts as they are.
void HolidaySiteFake::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  municipal_down_ = false;
}

void HolidaySiteFake::set_municipal_down(bool down) {
  std::lock_guard lock(mu_);
  municipal_down_ = down;
}

// Counts exact matches among all recorded requests, including those answered with a fault, 404 or
// 503.
int HolidaySiteFake::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count(seen_.begin(), seen_.end(), path));
}

int HolidaySiteFake::total_requests() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(seen_.size());
}

int HolidaySiteFake::municipal_requests() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(seen_.begin(), seen_.end(), [](const std::string& p) { return p.starts_with("municipios/"); }));
}

std::vector<std::string> HolidaySiteFake::request_paths() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::string HolidaySiteFake::last_user_agent() const {
  std::lock_guard lock(mu_);
  return user_agent_;
}

// Forgets the paths only; last_user_agent() keeps its value.
void HolidaySiteFake::reset_counts() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

void HolidaySiteFake::handle(const httplib::Request& req, httplib::Response& res) {
  // A path outside the prefix is refused before it is recorded, so it shows up in no count.
  if (!req.path.starts_with(kPrefix)) {
    res.status = 404;
    return;
  }
  const std::string path = req.path.substr(kPrefix.size());
  std::string body;
  std::pair<Fault, std::size_t> fault{Fault::None, 0};
  bool found = false, down = false;
  {
    // Copies what the answer needs under the lock, so the response is built without holding it and
    // a test can go on changing files meanwhile.
    std::lock_guard lock(mu_);
    seen_.push_back(path);
    user_agent_ = req.get_header_value("User-Agent");
    if (auto it = files_.find(path); it != files_.end()) {
      body = it->second;
      found = true;
    }
    if (auto it = faults_.find(path); it != faults_.end()) fault = it->second;
    down = municipal_down_ && path.starts_with("municipios/");
  }
  if (down) {
    res.status = 503;
    res.set_content("fora do ar", "text/plain");
    return;
  }
  switch (fault.first) {
    case Fault::NotFound: res.status = 404; res.set_content("não há", "text/plain"); return;
    case Fault::ServerError: res.status = 500; res.set_content("erro", "text/plain"); return;
    case Fault::Stall:
      // Promises 1000 bytes more than the body has, sends at most 8, and on the next call waits
      // for the server to stop or 60 seconds; returning false then ends the response unfinished.
      res.set_content_provider(body.size() + 1000, "application/json",
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   server_.hold(std::chrono::seconds(60));
                                   return false;
                                 }
                                 sink.write(body.data(), std::min<std::size_t>(body.size(), 8));
                                 return true;
                               });
      return;
    case Fault::Tamper:
      // Flips the lowest bit of the middle byte, so the length stays the same: "abcd" becomes
      // "abbd".
      if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
      break;
    case Fault::Oversize:
      // Blanks after a JSON document leave it parseable, so only the size is wrong; a body already
      // at least that long goes out unchanged.
      if (body.size() < fault.second) body.resize(fault.second, ' ');
      break;
    case Fault::None: break;
  }
  if (!found) {
    res.status = 404;
    res.set_content("não há", "text/plain");
    return;
  }
  res.set_content(body, "application/json");
}

}  // namespace norvo::test
