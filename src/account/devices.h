// The account's computers as the server knows them: the list, and
// disconnecting one with or without the order to erase what it keeps. The
// order reaches that computer when its next renewal is refused
// (account_client.h, pending_disconnect.h). Nothing here touches the
// database or keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "account/account_client.h"
#include "core/json.h"

namespace norvo::account {

struct DeviceDto {
  std::string device_id;
  std::string device_name;
  std::string last_used_at;  // as the server writes it
  bool current = false;

  json::Ordered to_json() const;
  // All four keys required with their types; others skipped. Throws
  // RecordError.
  static DeviceDto from_json(const json::Value& value);
};

// GET /me/devices. A 2xx reply that is not the list is the unreachable
// server's error, its reading failure logged.
std::vector<DeviceDto> list_account_devices(AccountClient& client);

// POST /me/devices/{deviceId}/disconnect with {wipe}; the id goes as one
// percent-encoded segment, so no id can reach another path.
void disconnect_account_device(AccountClient& client, std::string_view device_id, bool wipe);

// Every byte but A-Z a-z 0-9 - _ ~ as %XX.
std::string path_segment(std::string_view text);

}  // namespace norvo::account
