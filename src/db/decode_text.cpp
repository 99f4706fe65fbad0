/*
 * Words the errors of the JSON record readers and supplies the small steps those readers are built
 * from. The functions at the top only compose strings; the ones in decode inspect a value and,
 * when it does not fit, pass such a string to fail, which throws DecodeError. A step that returns
 * has therefore succeeded, and its caller has no status to check. An absent member is the
 * exception: member and non_null_member answer null and leave the decision to the caller.
 * Enumeration names are looked up in a table and answered as an index, so the table's order
 * carries the meaning.
 */
#include "db/decode_text.h"

namespace norvo::db {

namespace {

// Exactly two names are joined with "or"; other sizes become a comma list after "one of". The
// table {"USER", "AGENT"} gives "`USER` or `AGENT`", while three names a, b, c give "one of `a`,
// `b`, `c`".
std::string expected_list(std::span<const std::string_view> table) {
  if (table.size() == 2) return "`" + std::string(table[0]) + "` or `" + std::string(table[1]) + "`";
  std::string out = "one of ";
  for (size_t i = 0; i < table.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(table[i]) + "`";
  }
  return out;
}

// Scalars are shown with their value, arrays and objects by kind alone, which keeps the message
// short however large the value is. Strings and numbers go back through the JSON writer, so a
// string appears with its quotes and escapes.
std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
      return "integer `" + json::write(v) + "`";
    case json::Value::value_t::number_float:
      return "floating point `" + json::write(v) + "`";
    case json::Value::value_t::string:
      return "string " + json::write(v);
    case json::Value::value_t::array:
      return "sequence";
    // Objects land here, together with whatever type the cases above do not list.
    default:
      return "map";
  }
}

}  // namespace

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// The value 5 where text was wanted gives "invalid type: integer `5`, expected a string".
std::string invalid_type_text(const json::Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> table) {
  return "unknown variant `" + std::string(got) + "`, expected " + expected_list(table);
}

std::string unknown_field_text(std::string_view got, std::span<const std::string_view> table) {
  return "unknown field `" + std::string(got) + "`, expected " + expected_list(table);
}

namespace decode {

// The single place in this group that throws. from_text catches the DecodeError and throws it
// again with the position added.
void fail(std::string text) { throw json::DecodeError(std::move(text)); }
void missing(std::string_view key) { fail(missing_field_text(key)); }
void wrong_type(const json::Value& found, std::string_view expected) { fail(invalid_type_text(found, expected)); }

// The reference points into v, so v must outlive its use.
const std::string& as_string(const json::Value& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get_ref<const std::string&>();
}

// The pointer leads into obj and is valid only while obj stays alive and unchanged. A member
// holding JSON null counts as present here.
const json::Value* member(const json::Value& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// For optional fields, where {"title": null} and {} should mean the same.
const json::Value* non_null_member(const json::Value& obj, std::string_view key) {
  const auto* v = member(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

namespace {
// The comparison is exact and respects case: "user" is not found in a table that holds "USER".
std::optional<size_t> index_of(std::span<const std::string_view> table, std::string_view s) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == s) return i;
  }
  return std::nullopt;
}
}  // namespace

// With the table {"manualSave", "noteSwitch"}, both "noteSwitch" and {"noteSwitch": null} answer
// 1. The caller casts the index to its enumeration, so the table must list the names in the order
// of the enumerators.
size_t unit_enum(const json::Value& v, std::span<const std::string_view> table) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1) {
    name = &v.begin().key();
  } else if (v.is_object()) {
    // The empty object ends here too, because its size is 0 and not 1.
    fail("invalid value: map, expected map with a single key");
  } else {
    wrong_type(v, "string or map");
  }
  // name is set by now: the two branches that leave it null end in calls that do not return.
  auto idx = index_of(table, *name);
  if (!idx) fail(unknown_variant_text(*name, table));
  // The attached value is checked after the name, so {"bogus": 5} is reported as an unknown
  // variant, and only a known name such as {"noteSwitch": 5} as "invalid type: integer `5`,
  // expected unit variant".
  if (v.is_object() && !v.begin().value().is_null()) wrong_type(v.begin().value(), "unit variant");
  return *idx;
}

// Stricter than unit_enum: only a plain string is accepted, not the object form.
size_t tag(const json::Value& v, std::span<const std::string_view> table) {
  if (!v.is_string()) wrong_type(v, "variant identifier");
  const auto& s = v.get_ref<const std::string&>();
  auto idx = index_of(table, s);
  if (!idx) fail(unknown_variant_text(s, table));
  return *idx;
}

// The reader stops at the end of the top-level value.
std::string position_suffix(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    --end;
  }
  size_t line = 1, col = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace decode

}  // namespace norvo::db
