/*
 * Finds the handler for a request by its method and path segments; routes are tried in the order
 * they were added, so the first match wins. Patterns and request paths go through the same split,
 * which keeps their segments comparable. Guards run before the search and end it by throwing.
 */
#include "server/core/router.h"

#include "server/core/tokens.h"
#include "core/text.h"

namespace norvo::server {

namespace {

// One leading slash is dropped and empty segments are kept: "/a/b" gives "a", "b", but "/a/" gives
// "a", "" and so does not match the pattern "/a".
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> Call::bearer() const {
  if (!request.has_header("Authorization")) return std::nullopt;
  return bearer_token(request.get_header_value("Authorization"));
}

std::vector<std::string> path_segments(const std::string& target) {
  auto q = target.find('?');
  auto raw = split(std::string_view(target).substr(0, q));
  // Decoding comes after the split, so an encoded slash stays inside its segment: "a%2Fb" becomes
  // "a/b", not two segments.
  for (auto& s : raw) s = percent_decoded(s);
  return raw;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), split(pattern), std::move(handler)});
}

void Router::guard(std::string prefix, std::function<void(const Call&)> check) {
  guards_.emplace_back(std::move(prefix), std::move(check));
}

Reply Router::dispatch(const httplib::Request& request) const {
  const auto target = request.target.empty() ? request.path : request.target;
  auto q = target.find('?');
  const std::string path = target.substr(0, q);
  for (const auto& [prefix, check] : guards_) {
    // The prefix is compared as text, not by segment: "/a" also covers "/ab". Params are empty
    // because no route is chosen yet.
    if (path.rfind(prefix, 0) == 0) check(Call{request, {}});
  }
  auto raw = split(std::string_view(target).substr(0, q));
  for (const auto& route : routes_) {
    if (route.method != request.method || route.segments.size() != raw.size()) continue;
    std::vector<std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < raw.size() && match; ++i) {
      if (route.segments[i] == "{}") {
        params.push_back(percent_decoded(raw[i]));
      } else {
        // Fixed segments are compared undecoded, so a percent-encoded spelling of one does not
        // match.
        match = route.segments[i] == raw[i];
      }
    }
    if (!match) continue;
    Call call{request, std::move(params)};
    return route.handler(call);
  }
  throw not_found_path();
}

}  // namespace norvo::server
