// Agent keys and the agents settings: the on/off switch and the keys the
// user issued, kept as one JSON record in app_settings under "agents". Only
// a key's SHA-256 digest and its last four characters are stored; the key
// text itself is shown once, when it is made.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::agents {

inline constexpr std::string_view kKeyPrefix = "norvo_";
inline constexpr std::size_t kMaxKeyTextBytes = 200;
inline constexpr std::size_t kMaxKeys = 50;
inline constexpr std::size_t kMaxKeyNameChars = 60;

struct AgentPermissions {
  bool write = false;
  bool del = false;  // "delete"
  bool admin = false;

  json::Ordered to_json() const;
  static AgentPermissions from_json(const json::Value& v);
};

struct StoredKey {
  std::string id;
  std::string name;
  std::string hash;
  std::string hint;
  std::optional<std::vector<std::string>> spaces;  // none: every space
  AgentPermissions permissions;
  std::string created_at;
  std::optional<std::string> last_used_at;

  json::Ordered to_json() const;  // stored form, declaration order
  json::Ordered to_dto() const;   // AgentKeyDto: no digest
};

struct AgentSettings {
  bool enabled = false;
  std::vector<StoredKey> keys;

  json::Ordered to_json() const;
};

// The argument of agents_create_key.
struct NewKeyInput {
  std::string name;
  std::optional<std::vector<std::string>> spaces;
  AgentPermissions permissions;

  static NewKeyInput from_json(const json::Value& v);
};

// Missing row: the defaults. An unreadable row also reads as the defaults
// (one AVISO line naming the setting); the next save replaces it. SQLite
// failures are logged and thrown as STORAGE_ERROR.
AgentSettings load_agent_settings(sqlite3* conn);
void save_agent_settings(sqlite3* conn, const AgentSettings& settings, const Clock& clock = system_clock());

// 64 lower-case hex digits of SHA-256 over the key text's bytes.
std::string hash_agent_key(std::string_view key_text);

// "norvo_" + the hyphen-less forms of two fresh version-4 UUIDs.
std::string new_key_text(Random& random = system_random());

// The key's record (lastUsedAt brought to this minute, saved when it
// changed), or nothing: a key of the wrong form, the agents switched off, no
// key with that digest, or any failure on the way. Call under the database
// lock.
std::optional<StoredKey> verify_agent_key_on(sqlite3* conn, std::string_view key_text,
                                             const Clock& clock = system_clock());

struct CreatedKey {
  StoredKey key;
  std::string token;
};

// Validates the input, appends the new key and saves. VALIDATION_ERROR on
// a bad name, an empty or malformed space list, or the 51st key.
CreatedKey create_agent_key(sqlite3* conn, const NewKeyInput& input, const Clock& clock = system_clock(),
                            Random& random = system_random());

// Removes every key with this id; saves only when one went. An unknown id
// is no error.
void revoke_agent_key(sqlite3* conn, std::string_view id, const Clock& clock = system_clock());

void set_agents_enabled(sqlite3* conn, bool enabled, const Clock& clock = system_clock());

}  // namespace norvo::agents
