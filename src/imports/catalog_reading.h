// How the holiday catalog files are read: strictly, unlike the records
// that cross the command boundary. Every declared key is required and may
// come only once, any other key makes the file unreadable, a record must be
// an object (not the array form), rows must have exactly their number of
// elements, and nothing may follow the value. The reader's texts become the
// refusal reasons in the log.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace norvo::imports::catalog {

// A record's fields: all required, unknown keys refused.
inline json::Fields strict_record(json::Node node, std::string_view expected) {
  if (!node.is_object()) node.invalid_type(expected);
  json::Fields fields(node, expected);
  fields.deny_unknown();
  return fields;
}

// An object whose keys are data (the years of an index): each key once.
inline void each_member(json::Node node, std::string_view expected,
                        const std::function<void(std::string_view, json::Node)>& f) {
  if (!node.is_object()) node.invalid_type(expected);
  std::set<std::string, std::less<>> seen;
  node.members([&](const json::Node::Member& m) {
    if (!seen.emplace(m.key).second) m.fail("duplicate field `" + std::string(m.key) + "`");
    f(m.key, m.value);
  });
}

// A row written as an array of exactly `count` elements.
inline void each_row_element(json::Node row, std::size_t count, const std::function<void(std::size_t, json::Node)>& f) {
  if (!row.is_array()) row.invalid_type("an array of " + std::to_string(count) + " elements");
  if (row.size() != count) {
    row.fail("invalid length " + std::to_string(row.size()) + ", expected an array of " + std::to_string(count) +
             " elements");
  }
  std::size_t i = 0;
  row.each([&](json::Node item) { f(i++, item); });
}

// A member key of `anos`: exactly four ASCII digits; answers the year or -1.
inline int index_year_key(std::string_view key) {
  if (key.size() != 4) return -1;
  int year = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return -1;
    year = year * 10 + (c - '0');
  }
  return year;
}

}  // namespace norvo::imports::catalog
