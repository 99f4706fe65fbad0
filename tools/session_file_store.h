// norvo-invoke has no session bus, so no keyring: the account's session and
// key live in one file of the run's data folder, readable by its owner
// only. Every other entry (calendar links) still goes to the keyring and
// fails there as it would. The program itself never keeps a secret in a
// file.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace norvo::tools {

class SessionFileStore final : public platform::SecretStore {
 public:
  SessionFileStore(std::filesystem::path file, platform::SecretStore& keyring)
      : file_(std::move(file)), keyring_(keyring) {}
  platform::SecretRead read(const std::string& target) override;
  bool write(const std::string& target, const std::string& secret, std::string& error) override;
  bool remove(const std::string& target, std::string& error) override;

 private:
  static bool in_file(const std::string& target);
  std::filesystem::path file_;
  platform::SecretStore& keyring_;
  std::mutex mu_;
};

}  // namespace norvo::tools
