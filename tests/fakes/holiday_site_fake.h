// A loopback fake of the maker's site as far as the holiday catalogs go:
// GET under /feriados/v1/ of the files a test put there (the national
// "indice.json" and "{YYYY}.json", the municipal "municipios/indice.json",
// "municipios/cidades.json" and "municipios/{YYYY}.json"), 404 for anything
// else. It counts the requests per path and, per test, spoils what one path
// answers: one byte changed, 404 or 500, a body longer than asked, or a
// stall after the first bytes; it can also take every municipal path down.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.h"

namespace norvo::test {

class HolidaySiteFake {
 public:
  enum class Fault {
    None,
    Tamper,       // the file with one byte changed
    NotFound,     // 404
    ServerError,  // 500
    Oversize,     // the file padded with blanks to `bytes`
    Stall,        // the first bytes, then nothing until the server stops
  };

  HolidaySiteFake();
  void start() { server_.start(); }

  // A file under /feriados/v1/, by its path below it ("municipios/2026.json").
  void put(const std::string& path, std::string body);
  void remove(const std::string& path);
  void fault(const std::string& path, Fault fault, std::size_t bytes = 0);
  void clear_faults();
  // Every path under municipios/ answers 503 while down.
  void set_municipal_down(bool down);

  // "https://127.0.0.1:PORT/feriados/v1/"
  std::string base() const { return server_.base_url() + "/feriados/v1/"; }
  http::TransportSettings transport() const { return server_.transport(); }

  // Requests seen, by path below /feriados/v1/.
  int requests(const std::string& path) const;
  int total_requests() const;
  int municipal_requests() const;
  std::vector<std::string> request_paths() const;
  std::string last_user_agent() const;
  void reset_counts();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  LoopbackServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::pair<Fault, std::size_t>> faults_;
  bool municipal_down_ = false;
  std::vector<std::string> seen_;
  std::string user_agent_;
};

}  // namespace norvo::test
