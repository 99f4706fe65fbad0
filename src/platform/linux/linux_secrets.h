// The keyring through the desktop's Secret Service (libsecret): one item
// per target, found by the one attribute "target" of the program's schema,
// in the default collection. Needs the session bus, not a display; a
// session without a Secret Service answers the bus's refusal as the error.
#pragma once

#include <string>

#include "platform/platform.h"

namespace norvo::platform {

class LinuxSecretStore final : public SecretStore {
 public:
  // `schema_name` names the program's items in the keyring.
  explicit LinuxSecretStore(std::string schema_name);
  SecretRead read(const std::string& target) override;
  bool write(const std::string& target, const std::string& secret, std::string& error) override;
  bool remove(const std::string& target, std::string& error) override;

 private:
  std::string schema_name_;
};

}  // namespace norvo::platform
