/*
 * Builds the refusals and replies that routes give, and reads JSON bodies with strict types. A
 * Body either owns the value it parsed or points into another one; value() hides the difference,
 * and the typed getters go through member(), so a missing key and a wrong type both end as the
 * same 400 bad request.
 */
#include "server/core/api.h"

namespace norvo::server {

ApiError bad_request() { return {400, "INVALID_REQUEST", "Pedido inválido."}; }
ApiError unauthorized() { return {401, "UNAUTHORIZED", "Sessão expirada. Entre de novo."}; }
ApiError not_found_path() { return {404, "NOT_FOUND", "Endereço desconhecido."}; }
ApiError too_large() { return {413, "TOO_LARGE", "Pedido grande demais."}; }
ApiError internal_failure() {
  return {500, "INTERNAL", "O servidor do Norvo teve um problema. Tente de novo."};
}
ApiError forbidden() { return {403, "FORBIDDEN", "Você não tem permissão para isso."}; }

// Built through the JSON writer, so quotes and other special characters in the message are
// escaped.
std::string error_body(std::string_view code, std::string_view message) {
  json::Ordered inner = json::Ordered::object();
  inner["code"] = std::string(code);
  inner["message"] = std::string(message);
  json::Ordered outer = json::Ordered::object();
  outer["error"] = std::move(inner);
  return json::write(outer);
}

Reply Reply::json(const json::Ordered& value, int status) {
  Reply r;
  r.status = status;
  r.body = json::write(value);
  return r;
}

Body::Body(std::string_view text) {
  // Checked before parsing, because blank text is not valid JSON and would be refused.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    value_ = json::Value::object();
    return;
  }
  try {
    value_ = json::parse(text);
  } catch (const std::exception&) {
    throw bad_request();
  }
  if (!value_.is_object()) throw bad_request();
}

Body Body::part(const json::Value& object) {
  if (!object.is_object()) throw bad_request();
  Body b;
  // Keeps the address and copies nothing, so a temporary must not be passed here.
  b.borrowed_ = &object;
  return b;
}

// The reference points into the body's own tree and is good only while that lives. A key holding
// null counts as present.
const json::Value& Body::member(std::string_view key) const {
  const json::Value& v = value();
  auto it = v.find(std::string(key));
  if (it == v.end()) throw bad_request();
  return *it;
}

bool Body::has(std::string_view key) const { return value().contains(std::string(key)); }

std::string Body::text(std::string_view key) const {
  const auto& v = member(key);
  if (!v.is_string()) throw bad_request();
  return v.get<std::string>();
}

std::optional<std::string> Body::text_or_null(std::string_view key) const {
  // The key itself must still be there: null gives nothing, but leaving the key out is a bad
  // request.
  const auto& v = member(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw bad_request();
  return v.get<std::string>();
}

bool Body::boolean(std::string_view key) const {
  const auto& v = member(key);
  if (!v.is_boolean()) throw bad_request();
  return v.get<bool>();
}

std::int64_t Body::integer(std::string_view key) const {
  const auto& v = member(key);
  // Unsigned values are taken first so that one above INT64_MAX is refused instead of turning
  // negative: 9223372036854775807 passes, 9223372036854775808 does not. A number written as 1.0 is
  // no integer and is refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw bad_request();
    return static_cast<std::int64_t>(u);
  }
  if (!v.is_number_integer()) throw bad_request();
  return v.get<std::int64_t>();
}

std::optional<std::int64_t> Body::integer_if_present(std::string_view key) const {
  // Only an absent key gives nothing; a key present with null goes on to integer() and is refused.
  if (!has(key)) return std::nullopt;
  return integer(key);
}

}  // namespace norvo::server
