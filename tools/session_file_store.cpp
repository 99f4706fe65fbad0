/*
 * Stores secrets under string targets, choosing by the target's text between a JSON file and the
 * keyring. File operations load the whole object anew and keep nothing in memory between calls;
 * changes are saved by rewriting the whole file. The mutex is held from load to save, so two
 * writers in this process can't drop each other's entry.
 */
#include "tools/session_file_store.h"

#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/json.h"

namespace norvo::tools {

namespace {

// The file's entries; a missing file holds none.
bool load(const std::filesystem::path& file, json::Value& out, std::string& error) {
  // Set before the existence check, so the first write has an empty object to add to.
  out = json::Value::object();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that exists but can't be opened ends here, with the fail bit set and no end of file.
  if (!in && !in.eof()) {
    error = "arquivo da sessão ilegível";
    return false;
  }
  try {
    out = json::parse(text.str());
  } catch (const std::exception&) {
    error = "arquivo da sessão ilegível";
    return false;
  }
  // Valid JSON such as an array would parse, but callers look entries up by key. Failing also
  // makes write and remove stop before saving, which leaves the damaged file untouched.
  if (!out.is_object()) {
    error = "arquivo da sessão ilegível";
    return false;
  }
  return true;
}

bool save(const std::filesystem::path& file, const json::Value& entries, std::string& error) {
  // A result here means failure; an empty one means the file was written.
  if (auto failure = write_file_atomically(file, json::write(entries), 0600)) {
    error = failure->message;
    return false;
  }
  return true;
}

}  // namespace

bool SessionFileStore::in_file(const std::string& target) {
  // rfind with position 0 tests the prefix only. "Norvo/conta/x" goes to the file, while
  // "Norvo/conta/agenda/1" goes to the keyring.
  return target.rfind("Norvo/conta", 0) == 0 && target.find("/agenda/") == std::string::npos;
}

platform::SecretRead SessionFileStore::read(const std::string& target) {
  if (!in_file(target)) return keyring_.read(target);
  std::lock_guard lock(mu_);
  platform::SecretRead out;
  json::Value entries;
  if (!load(file_, entries, out.error)) {
    out.ok = false;
    return out;
  }
  const auto it = entries.find(target);
  // An absent or non-string entry leaves secret unset and reports no error.
  if (it != entries.end() && it->is_string()) out.secret = it->get<std::string>();
  return out;
}

bool SessionFileStore::write(const std::string& target, const std::string& secret, std::string& error) {
  if (!in_file(target)) return keyring_.write(target, secret, error);
  std::lock_guard lock(mu_);
  json::Value entries;
  if (!load(file_, entries, error)) return false;
  entries[target] = secret;
  return save(file_, entries, error);
}

bool SessionFileStore::remove(const std::string& target, std::string& error) {
  if (!in_file(target)) return keyring_.remove(target, error);
  std::lock_guard lock(mu_);
  json::Value entries;
  if (!load(file_, entries, error)) return false;
  // Removing an absent target succeeds without rewriting the file.
  if (entries.erase(target) == 0) return true;
  return save(file_, entries, error);
}

}  // namespace norvo::tools
