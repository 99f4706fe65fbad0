// The reader texts the block and note records fail with, and the small
// steps those readers are built from.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace norvo::db {

std::string missing_field_text(std::string_view key);
// "invalid type: <found>, expected <expected>"
std::string invalid_type_text(const json::Value& found, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`"
std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> table);
std::string unknown_field_text(std::string_view got, std::span<const std::string_view> table);

namespace decode {

[[noreturn]] void fail(std::string text);
[[noreturn]] void missing(std::string_view key);
[[noreturn]] void wrong_type(const json::Value& found, std::string_view expected);

const std::string& as_string(const json::Value& v);
const json::Value* member(const json::Value& obj, std::string_view key);
// The member, or null when it is absent or JSON null.
const json::Value* non_null_member(const json::Value& obj, std::string_view key);

// A unit enumeration: its text, or (a form no writer produces) an object
// whose single key is the text and whose value is null. Answers the index.
size_t unit_enum(const json::Value& v, std::span<const std::string_view> table);
// The tag of an internally or adjacently tagged enumeration.
size_t tag(const json::Value& v, std::span<const std::string_view> table);

// Field checks fail the read with the display form of their command error.
template <typename F>
auto checked(F&& check) {
  try {
    return check();
  } catch (const CommandError& e) {
    fail(display_form(e));
  }
}

// Reads a record out of JSON text: syntax errors as the JSON reader gives
// them, the record's own errors followed by the position.
std::string position_suffix(std::string_view text);
template <typename F>
auto from_text(std::string_view text, F&& reader) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const json::ParseError& e) {
    fail(e.what());
  }
  try {
    return reader(v);
  } catch (const json::DecodeError& e) {
    fail(std::string(e.what()) + position_suffix(text));
  }
}

}  // namespace decode

}  // namespace norvo::db
