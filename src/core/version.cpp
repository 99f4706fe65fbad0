/*
 * Orders two version texts by splitting each into dotted numbers and a pre-release text, then
 * comparing the numbers from left to right. The pre-release texts decide only when all numbers
 * agree.
 */
#include "core/version.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace norvo {

namespace {

// The numeric parts of "1.2.3" and the pre-release text after "-".
struct Version {
  std::vector<long long> numbers;
  std::string pre;
};

Version split_version(std::string_view v) {
  Version out;
  // Only the first dash splits, so "1.2.3-a-b" keeps "a-b" as its pre-release text. Without a
  // dash, substr takes the whole text.
  const auto dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos) out.pre = std::string(v.substr(dash + 1));
  while (!core.empty()) {
    const auto dot = core.find('.');
    long long n = 0;
    for (char c : core.substr(0, dot))
      if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    out.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  while (out.numbers.size() < 3) out.numbers.push_back(0);
  return out;
}

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Dot-separated identifiers, numbers compared as numbers.
int compare_pre(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string x, y;
  for (;;) {
    const bool ha = static_cast<bool>(std::getline(sa, x, '.'));
    const bool hb = static_cast<bool>(std::getline(sb, y, '.'));
    // The text that runs out of identifiers first sorts lower: "teste" comes before "teste.4".
    if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
    const bool nx = all_digits(x), ny = all_digits(y);
    // Compared as numbers, "4" sorts below "10", which as text would come after it. A number
    // against a word sorts lower.
    if (nx && ny) {
      const long long p = std::stoll(x), q = std::stoll(y);
      if (p != q) return p < q ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const Version x = split_version(a), y = split_version(b);
  for (std::size_t i = 0; i < std::max(x.numbers.size(), y.numbers.size()); ++i) {
    const long long p = i < x.numbers.size() ? x.numbers[i] : 0, q = i < y.numbers.size() ? y.numbers[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  if (x.pre.empty() || y.pre.empty()) return x.pre.empty() == y.pre.empty() ? 0 : (x.pre.empty() ? 1 : -1);
  return compare_pre(x.pre, y.pre);
}

}  // namespace norvo
