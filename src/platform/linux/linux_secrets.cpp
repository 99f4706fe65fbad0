/*
 * Reads, stores and removes secret texts through libsecret's blocking calls. Each operation
 * rebuilds the schema from the stored name, passes the target as the one search attribute, and
 * turns a GError into text through a shared helper. The store's own state never changes after
 * construction, so the operations need no order among themselves.
 */
#include "platform/linux/linux_secrets.h"

#include <libsecret/secret.h>

#include "core/text.h"

namespace norvo::platform {

namespace {

constexpr const char* kTargetAttribute = "target";

// The schema borrows the characters of `name`, so it must not outlive that string; the callers
// pass schema_name_, which lasts as long as the store. With SECRET_SCHEMA_NONE the name takes part
// in matching, so a changed name no longer finds items stored under the old one.
SecretSchema schema_of(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
  return schema;
}

// Takes ownership of `error`: the message is copied before the free, and the caller's pointer must
// not be used afterwards.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "erro desconhecido";
  g_clear_error(&error);
  return "Secret Service: " + text;
}

}  // namespace

LinuxSecretStore::LinuxSecretStore(std::string schema_name) : schema_name_(std::move(schema_name)) {}

SecretRead LinuxSecretStore::read(const std::string& target) {
  const SecretSchema schema = schema_of(schema_name_);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, kTargetAttribute, target.c_str(), nullptr);
  if (error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return {false, std::nullopt, take_error(error)};
  }
  // A missing item is a success: the defaults give ok = true with no secret, unlike the failures
  // around it.
  if (found == nullptr) return {};
  std::string secret(found);
  secret_password_free(found);
  if (!is_valid_utf8(secret)) return {false, std::nullopt, "credencial ilegível"};
  return {true, std::move(secret), {}};
}

bool LinuxSecretStore::write(const std::string& target, const std::string& secret, std::string& error) {
  const SecretSchema schema = schema_of(schema_name_);
  const std::string label = "Norvo: " + target;
  GError* failure = nullptr;
  const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), nullptr, &failure, kTargetAttribute,
                                                     target.c_str(), nullptr);
  if (stored && failure == nullptr) return true;
  error = failure != nullptr ? take_error(failure) : "Secret Service: o item não foi guardado";
  return false;
}

bool LinuxSecretStore::remove(const std::string& target, std::string& error) {
  const SecretSchema schema = schema_of(schema_name_);
  GError* failure = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(&schema, nullptr, &failure, kTargetAttribute, target.c_str(), nullptr);
  if (failure == nullptr) return true;
  error = take_error(failure);
  return false;
}

}  // namespace norvo::platform
