// What the account area needs of the side that keeps the signed-in
// account's keys in memory (the sync engine, above this area, fills it):
// its handle on the account client, and forgetting every key when the
// account leaves this computer. It is found among the managed states under
// this type as well as the engine's own.
#pragma once

#include <optional>
#include <string>

namespace norvo::account {

class AccountClient;

class KeyHolder {
 public:
  virtual ~KeyHolder() = default;

  // Null in tools and tests that need no account.
  virtual AccountClient* account_client() const = 0;

  // The account key leaves the keyring and memory, the space keys with it,
  // and this computer's pending approval request is dropped. A keyring
  // that would not let the key go is answered, not thrown: the rest goes
  // whatever it says.
  virtual std::optional<std::string> forget_account() = 0;
};

}  // namespace norvo::account
