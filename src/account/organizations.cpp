/*
 * Reads the account's organizations from a server reply and stores them as one JSON text in the
 * settings. fetch_account_organizations asks the server first, turns the reply into records
 * through organizations_of_reply and from_json, writes them back out with to_json and saves that
 * under the database lock. Field readers throw RecordError, which organizations_of_reply catches
 * and turns into an empty list. A refused request throws before anything is written, so the stored
 * list changes only after a 2xx reply.
 */
#include "account/organizations.h"

#include "account/account_records.h"
#include "core/db_error.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/app_settings.h"
#include "store/mod.h"
#include "store/store_failures.h"

namespace norvo::account {

namespace {

// The key serves only the error text; the caller has already found the value. Numbers and null are
// refused, not converted.
std::string text_of(const json::Value& v, const char* key) {
  if (!v.is_string()) throw RecordError(std::string("campo `") + key + "`: " + json_type_name(v) + ", esperado texto");
  return v.get<std::string>();
}

std::vector<std::string> features_of(const json::Value& v) {
  if (!v.is_array()) throw RecordError("campo `features`: " + json_type_name(v) + ", esperado lista");
  std::vector<std::string> out;
  // One element that is not text rejects the whole list, and the error names `features` rather
  // than the element's position.
  for (const auto& f : v) out.push_back(text_of(f, "features"));
  return out;
}

// `error.message` of a refusal, else the fallback; STORAGE_ERROR.
CommandError server_error_message(const json::Value& body, const std::string& fallback) {
  // Each level is tested before it is opened, so a null body, which the transport gives for blank
  // or non-JSON text, falls through to the fallback.
  if (body.is_object()) {
    const auto error = body.find("error");
    if (error != body.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return storage_error(message->get<std::string>());
    }
  }
  return storage_error(fallback);
}

}  // namespace

json::Ordered OrganizationDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["organizationId"] = organization_id;
  o["name"] = name;
  // The list is written even when empty, so a stored record holds all four keys.
  json::Ordered list = json::Ordered::array();
  for (const auto& f : features) list.push_back(f);
  o["features"] = std::move(list);
  o["role"] = role;
  return o;
}

OrganizationDto OrganizationDto::from_json(const json::Value& value) {
  OrganizationDto d;
  if (value.is_array()) {
    // Positions carry the meaning in this form, so `features` cannot be left out as it can in an
    // object. Elements after the fourth are ignored.
    if (value.size() < 4) throw RecordError("OrganizationDto: lista curta demais");
    d.organization_id = text_of(value[0], "organizationId");
    d.name = text_of(value[1], "name");
    d.features = features_of(value[2]);
    d.role = text_of(value[3], "role");
    return d;
  }
  if (!value.is_object()) throw RecordError("OrganizationDto: " + json_type_name(value) + ", esperado objeto");
  // Answers a reference into `value`, not a copy, so it must not be used after `value` is gone.
  auto required = [&](const char* key) -> const json::Value& {
    const auto it = value.find(key);
    if (it == value.end()) throw RecordError(std::string("campo `") + key + "` ausente");
    return *it;
  };
  d.organization_id = text_of(required("organizationId"), "organizationId");
  d.name = text_of(required("name"), "name");
  if (const auto it = value.find("features"); it != value.end()) d.features = features_of(*it);
  d.role = text_of(required("role"), "role");
  return d;
}

std::vector<OrganizationDto> organizations_of_reply(const json::Value& reply) {
  if (!reply.is_object()) return {};
  const auto it = reply.find("organizations");
  if (it == reply.end() || !it->is_array()) return {};
  std::vector<OrganizationDto> out;
  // The list is all or nothing: if the third of five elements does not read, the two already
  // collected are dropped too.
  try {
    for (const auto& o : *it) out.push_back(OrganizationDto::from_json(o));
  } catch (const RecordError&) {
    return {};
  }
  return out;
}

std::vector<OrganizationDto> fetch_account_organizations(AccountClient& client, db::DbState& db, const Clock& clock) {
  const ServerReply reply = client.authorized_request("GET", "/sync/organizations");
  if (reply.status < 200 || reply.status > 299)
    throw server_error_message(reply.body, "Falha ao buscar as organizações da conta.");
  std::vector<OrganizationDto> list = organizations_of_reply(reply.body);
  // What is stored is rebuilt from the records, so unknown keys sent by the server do not reach
  // the settings.
  json::Ordered kept = json::Ordered::array();
  for (const auto& o : list) kept.push_back(o.to_json());
  // The lock is taken only now, after the request and the conversion, so a slow server does not
  // block other users of the database.
  db::locked(db, [&](sqlite3* conn) {
    db::guarded(log_sqlite_storage_failure,
                [&] { db::write_app_setting(conn, db::settings::kAccountOrganizations, json::write(kept), now_text(clock)); });
  });
  return list;
}

}  // namespace norvo::account
