/*
 * Reads the account's computers from the server and sends the order to disconnect one. A reply
 * passes through list_account_devices to DeviceDto::from_json, whose fields go through required; a
 * RecordError from any depth is caught in the list function and becomes the unreachable error.
 */
#include "account/devices.h"

namespace norvo::account {

namespace {

// Takes the type test as a member pointer, so one function serves text and booleans. The returned
// reference points into object and is valid only while that lives.
const json::Value& required(const json::Value& object, const char* key, bool (json::Value::*is)() const noexcept,
                            const char* want) {
  const auto it = object.find(key);
  if (it == object.end()) throw RecordError(std::string("campo `") + key + "` ausente");
  if (!((*it).*is)()) throw RecordError(std::string("campo `") + key + "`: " + json_type_name(*it) + ", esperado " + want);
  return *it;
}

}  // namespace

json::Ordered DeviceDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["deviceId"] = device_id;
  o["deviceName"] = device_name;
  o["lastUsedAt"] = last_used_at;
  o["current"] = current;
  return o;
}

DeviceDto DeviceDto::from_json(const json::Value& value) {
  if (!value.is_object()) throw RecordError("DeviceDto: " + json_type_name(value) + ", esperado objeto");
  DeviceDto d;
  d.device_id = required(value, "deviceId", &json::Value::is_string, "texto").get<std::string>();
  d.device_name = required(value, "deviceName", &json::Value::is_string, "texto").get<std::string>();
  d.last_used_at = required(value, "lastUsedAt", &json::Value::is_string, "texto").get<std::string>();
  d.current = required(value, "current", &json::Value::is_boolean, "booleano").get<bool>();
  return d;
}

std::vector<DeviceDto> list_account_devices(AccountClient& client) {
  const json::Value reply = client.authorized_call("GET", "/me/devices");
  try {
    const auto it = reply.is_object() ? reply.find("devices") : reply.end();
    // Tested before it is dereferenced; a reply that is no object gets the same message as one
    // without the key.
    if (!reply.is_object() || it == reply.end()) throw RecordError("campo `devices` ausente");
    if (!it->is_array()) throw RecordError("campo `devices`: " + json_type_name(*it) + ", esperado lista");
    std::vector<DeviceDto> out;
    // One unreadable entry fails the whole list, so a computer is never silently left out.
    for (const auto& d : *it) out.push_back(DeviceDto::from_json(d));
    return out;
  } catch (const RecordError& e) {
    throw account_unreachable(e.what());
  }
}

void disconnect_account_device(AccountClient& client, std::string_view device_id, bool wipe) {
  json::Value body = json::Value::object();
  body["wipe"] = wipe;
  client.authorized_call("POST", "/me/devices/" + path_segment(device_id) + "/disconnect", body);
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: a negative char would make c >> 4 index before the table.
  for (const unsigned char c : text) {
    // Dots too: "." and ".." would be taken as steps of the path.
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low: "/" is 0x2F, so 2 and 15 give "%2F", and "é" in UTF-8 gives
      // "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace norvo::account
