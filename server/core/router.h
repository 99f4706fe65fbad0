// Routes of the server: a method and a path pattern whose "{}" segments
// take one percent-encoded segment each, decoded once.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/core/api.h"

namespace norvo::server {

struct Call {
  const httplib::Request& request;
  std::vector<std::string> params;  // the "{}" segments, in order

  Body body() const { return Body(request.body); }
  // The bearer token, when the request carries one.
  std::optional<std::string> bearer() const;
};

using Handler = std::function<Reply(Call&)>;

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  // Runs before any route under the path prefix is looked for (and before
  // its body is read), known paths or not; it refuses by throwing.
  void guard(std::string prefix, std::function<void(const Call&)> check);
  // Unknown paths are refused as such; a route's ApiError is its answer.
  Reply dispatch(const httplib::Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, std::function<void(const Call&)>>> guards_;
};

// The raw path of the request target (before "?") split at "/", each
// segment percent-decoded once.
std::vector<std::string> path_segments(const std::string& target);

}  // namespace norvo::server
