/*
 * Builds the requests for reports, their replies and notices, and returns the server's JSON
 * without interpreting it. Nothing is cached and the functions share no state, so they can be
 * called in any order; failures of the client pass straight to the caller.
 */
#include "account/feedback.h"

#include "account/account_records.h"
#include "core/errors.h"
#include "core/ids.h"

namespace norvo::account {

FeedbackImageDto FeedbackImageDto::from_json(const json::Value& value) {
  if (!value.is_object()) throw RecordError("FeedbackImageDto: " + json_type_name(value) + ", esperado objeto");
  FeedbackImageDto d;
  // Checks both keys before either is read, so the reads below cannot miss a key or meet another
  // type.
  for (const char* key : {"name", "dataBase64"}) {
    const auto it = value.find(key);
    if (it == value.end()) throw RecordError(std::string("campo `") + key + "` ausente");
    if (!it->is_string()) throw RecordError(std::string("campo `") + key + "`: " + json_type_name(*it) + ", esperado texto");
  }
  d.name = value["name"].get<std::string>();
  d.data_base64 = value["dataBase64"].get<std::string>();
  return d;
}

void send_feedback(AccountClient& client, const std::string& kind, const std::string& text,
                   const std::vector<FeedbackImageDto>& images, const std::string& app_version) {
  json::Value body = json::Value::object();
  body["appVersion"] = app_version;
  json::Value list = json::Value::array();
  for (const auto& image : images) {
    json::Value item = json::Value::object();
    item["dataBase64"] = image.data_base64;
    item["name"] = image.name;
    list.push_back(std::move(item));
  }
  body["images"] = std::move(list);
  body["kind"] = kind;
  body["text"] = text;
  client.authorized_call("POST", "/feedback", body);
}

json::Value my_feedback(AccountClient& client) { return client.authorized_call("GET", "/feedback/mine"); }

void feedback_seen(AccountClient& client, const std::vector<std::string>& ids) {
  json::Value body = json::Value::object();
  // Set before the loop so that no ids still give an empty array and not a missing key.
  body["ids"] = json::Value::array();
  for (const auto& id : ids) body["ids"].push_back(id);
  client.authorized_call("POST", "/feedback/replies/seen", body);
}

json::Value notices(AccountClient& client) { return client.authorized_call("GET", "/avisos"); }

std::string notice_image_path(const std::string& id) {
  const std::optional<Uuid> uuid = parse_uuid_text(id);
  if (!uuid) throw validation_error("Anúncio inválido.");
  // Built from the parsed value and not from the given text, so no slash or dot of the id can
  // change the path, and an id in capitals leads to the same picture as one in small letters.
  return "/avisos/" + uuid->to_string() + "/imagem";
}

json::Value notice_image(AccountClient& client, const std::string& id) {
  // The path is made first, so a bad id throws before the client is called.
  return client.authorized_call("GET", notice_image_path(id));
}

}  // namespace norvo::account
