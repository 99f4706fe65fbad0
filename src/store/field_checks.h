// Field checks run while a record is read: a refused check fails the read
// at that field with the check's display form ("[CODE] message"), or with
// the message alone for the few checks that answer that way.
#pragma once

#include <string>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/validators.h"

namespace norvo::db {

template <class Check>
auto check_field(json::Node field, Check&& check, bool message_only = false) -> decltype(check()) {
  try {
    return check();
  } catch (const CommandError& e) {
    field.fail(message_only ? e.message : display_form(e));
  }
}

// The string, passed through a check that answers what the record keeps.
template <class Check>
std::string checked_string(json::Node field, Check&& check) {
  const std::string s = field.string();
  return check_field(field, [&] { return check(s); });
}

// Identifiers are kept as given once they pass.
inline std::string read_block_id(json::Node field) {
  return checked_string(field, [](const std::string& s) {
    validate_block_id(s);
    return s;
  });
}

inline std::string read_uuid_v4_text(json::Node field) {
  return checked_string(field, [](const std::string& s) {
    parse_uuid_v4(s);
    return s;
  });
}

}  // namespace norvo::db
