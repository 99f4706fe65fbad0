/*
 * Turns account JSON into plain structs and back. Each from_json sends its keys through `member`,
 * which checks presence and type and throws RecordError at the first that does not fit, so a
 * caller gets a whole record or none. Each to_json writes keys in the order of its assignments,
 * with empty optionals as null instead of leaving them out; AccountDto reads those nulls back as
 * empty.
 */
#include "account/account_records.h"

namespace norvo::account {

namespace {

// want_name and has_type treat whatever is not Text as Boolean, so a new kind needs its own branch
// in both.
enum class Want { Text, Boolean };

const char* want_name(Want want) { return want == Want::Text ? "texto" : "booleano"; }

bool has_type(const json::Value& v, Want want) { return want == Want::Text ? v.is_string() : v.is_boolean(); }

// The member, or nothing when absent (and, for `nullable`, null).
const json::Value* member(const json::Value& object, const char* key, Want want, bool required, bool nullable) {
  // On a value that is not an object, find gives end() and the failure would blame a missing key;
  // the from_json functions therefore call require_object first.
  const auto it = object.find(key);
  // Null counts as absent only when `nullable` is set. Otherwise it goes on to the type check, so
  // a null `email` fails with "campo `email`: null, esperado texto".
  if (it == object.end() || (nullable && it->is_null())) {
    if (required) throw RecordError(std::string("campo `") + key + "` ausente");
    return nullptr;
  }
  if (!has_type(*it, want)) {
    throw RecordError(std::string("campo `") + key + "`: " + json_type_name(*it) + ", esperado " +
                      want_name(want) + (nullable ? " ou null" : ""));
  }
  // Points into the caller's object, so it is good only while that object lives unchanged.
  return &*it;
}

std::string text(const json::Value& object, const char* key) {
  // With `required` set, member throws instead of returning null, so the result can be
  // dereferenced unchecked.
  return member(object, key, Want::Text, true, false)->get<std::string>();
}
bool boolean(const json::Value& object, const char* key) {
  return member(object, key, Want::Boolean, true, false)->get<bool>();
}
std::optional<std::string> optional_text(const json::Value& object, const char* key) {
  const json::Value* v = member(object, key, Want::Text, false, true);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

void require_object(const json::Value& value, const char* record) {
  if (!value.is_object()) throw RecordError(std::string(record) + ": " + json_type_name(value) + ", esperado objeto");
}

json::Ordered optional_json(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

}  // namespace

std::string json_type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "booleano";
    case json::Value::value_t::string: return "texto";
    case json::Value::value_t::array: return "lista";
    case json::Value::value_t::object: return "objeto";
    case json::Value::value_t::number_float: return "número decimal";
    // Both integer kinds of nlohmann, signed and unsigned, end here.
    default: return "número inteiro";
  }
}

json::Ordered AccountDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["username"] = username;
  o["email"] = email;
  o["emailVerified"] = email_verified;
  o["phone"] = optional_json(phone);
  o["displayName"] = display_name;
  o["hasPassword"] = has_password;
  o["hasGoogle"] = has_google;
  o["createdAt"] = created_at;
  o["team"] = team;
  o["avatarUpdatedAt"] = optional_json(avatar_updated_at);
  return o;
}

AccountDto AccountDto::from_json(const json::Value& value) {
  require_object(value, "conta");
  AccountDto a;
  a.id = text(value, "id");
  a.username = text(value, "username");
  a.email = text(value, "email");
  a.email_verified = boolean(value, "emailVerified");
  a.phone = optional_text(value, "phone");
  a.display_name = text(value, "displayName");
  a.has_password = boolean(value, "hasPassword");
  a.has_google = boolean(value, "hasGoogle");
  a.created_at = text(value, "createdAt");
  // An absent `team` reads as false, but a null one throws, unlike `phone` and `avatarUpdatedAt`,
  // where null and absent read alike.
  const json::Value* team = member(value, "team", Want::Boolean, false, false);
  a.team = team != nullptr && team->get<bool>();
  a.avatar_updated_at = optional_text(value, "avatarUpdatedAt");
  return a;
}

json::Ordered AccountStatusDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["signedIn"] = signed_in;
  o["account"] = account ? account->to_json() : json::Ordered(nullptr);
  o["offline"] = offline;
  return o;
}

json::Ordered CachedAvatar::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["updatedAt"] = updated_at;
  o["dataUrl"] = data_url;
  return o;
}

CachedAvatar CachedAvatar::from_json(const json::Value& value) {
  require_object(value, "foto guardada");
  // Filled by position, so the order must follow the fields of CachedAvatar: both are strings, and
  // a swap would still compile.
  return CachedAvatar{text(value, "updatedAt"), text(value, "dataUrl")};
}

}  // namespace norvo::account
