// The account as the server describes it, the status the account screen
// asks for, and the cached picture. Readers take the server's JSON with the
// keys in any order and skip unknown ones; writers keep the declared order.
// A reading failure names the key and the type found, never the value: the
// record carries the person's e-mail and phone.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace norvo::account {

struct AccountDto {
  std::string id;
  std::string username;
  std::string email;
  bool email_verified = false;
  std::optional<std::string> phone;
  std::string display_name;
  bool has_password = false;
  bool has_google = false;
  std::string created_at;
  bool team = false;
  std::optional<std::string> avatar_updated_at;

  json::Ordered to_json() const;
  // Throws RecordError.
  static AccountDto from_json(const json::Value& value);

  bool operator==(const AccountDto&) const = default;
};

struct AccountStatusDto {
  bool signed_in = false;
  std::optional<AccountDto> account;
  bool offline = false;

  json::Ordered to_json() const;
};

struct CachedAvatar {
  std::string updated_at;
  std::string data_url;

  json::Ordered to_json() const;
  static CachedAvatar from_json(const json::Value& value);
};

// Why a record did not read: "campo `createdAt` ausente", "campo `team`:
// texto, esperado booleano".
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON type's name as the reading failures give it.
std::string json_type_name(const json::Value& value);

}  // namespace norvo::account
