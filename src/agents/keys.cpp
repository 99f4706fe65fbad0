/*
 * Keeps the agents' switch and keys as one JSON record in the app settings and checks presented
 * key texts against it. Each change loads the whole record, alters it in memory and writes all of
 * it back, so load and save must run without another writer in between. Creating a key stores its
 * digest and hands the text to the caller in the result; verifying hashes the presented text and
 * looks for an equal digest. Reading is strict about a record's shape, but the loader turns an
 * unreadable record into the defaults.
 */
#include "agents/keys.h"

#include <algorithm>

#include "core/checksum.h"
#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::agents {
namespace {

json::Ordered optional_texts(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  json::Ordered a = json::Ordered::array();
  for (const auto& s : *list) a.push_back(s);
  return a;
}

json::Ordered optional_text(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

AgentPermissions read_permissions(json::Node n) {
  AgentPermissions p;
  json::Fields(n, "struct AgentPermissions")
      .required("write", p.write)
      .required("delete", p.del)
      .required("admin", p.admin)
      .read();
  return p;
}

// Null becomes no list, which means every space, while an empty array stays an empty list.
// optional_texts keeps the same difference when writing, so a restricted key cannot widen on its
// way through storage.
std::optional<std::vector<std::string>> read_space_list(json::Node n) {
  if (n.is_null()) return std::nullopt;
  return n.list<std::string>([](json::Node item) { return item.string(); });
}

StoredKey read_stored_key(json::Node n) {
  StoredKey k;
  json::Fields(n, "struct StoredKey")
      .required("id", k.id)
      .required("name", k.name)
      .required("hash", k.hash)
      .required("hint", k.hint)
      .optional("spaces", [&](json::Node v) { k.spaces = read_space_list(v); })
      .required("permissions", [&](json::Node v) { k.permissions = read_permissions(v); })
      .required("createdAt", k.created_at)
      .optional("lastUsedAt", k.last_used_at)
      .read();
  return k;
}

AgentSettings read_settings(json::Node n) {
  AgentSettings s;
  json::Fields(n, "struct AgentSettings")
      .defaulted("enabled", [&](json::Node v) { s.enabled = v.boolean(); })
      .defaulted("keys", [&](json::Node v) { s.keys = v.list<StoredKey>(read_stored_key); })
      .read();
  return s;
}

}  // namespace

json::Ordered AgentPermissions::to_json() const {
  json::Ordered o;
  o["write"] = write;
  o["delete"] = del;
  o["admin"] = admin;
  return o;
}

AgentPermissions AgentPermissions::from_json(const json::Value& v) { return read_permissions(v); }

json::Ordered StoredKey::to_json() const {
  json::Ordered o;
  o["id"] = id;
  o["name"] = name;
  o["hash"] = hash;
  o["hint"] = hint;
  o["spaces"] = optional_texts(spaces);
  o["permissions"] = permissions.to_json();
  o["createdAt"] = created_at;
  o["lastUsedAt"] = optional_text(last_used_at);
  return o;
}

json::Ordered StoredKey::to_dto() const {
  json::Ordered o;
  o["id"] = id;
  o["name"] = name;
  o["hint"] = hint;
  o["spaces"] = optional_texts(spaces);
  o["permissions"] = permissions.to_json();
  o["createdAt"] = created_at;
  o["lastUsedAt"] = optional_text(last_used_at);
  return o;
}

json::Ordered AgentSettings::to_json() const {
  json::Ordered o;
  o["enabled"] = enabled;
  json::Ordered list = json::Ordered::array();
  for (const auto& k : keys) list.push_back(k.to_json());
  o["keys"] = std::move(list);
  return o;
}

NewKeyInput NewKeyInput::from_json(const json::Value& v) {
  NewKeyInput in;
  json::Fields(v, "struct NewKeyInput")
      .required("name", in.name)
      .optional("spaces", [&](json::Node n) { in.spaces = read_space_list(n); })
      .required("permissions", [&](json::Node n) { in.permissions = read_permissions(n); })
      .read();
  return in;
}

AgentSettings load_agent_settings(sqlite3* conn) {
  std::optional<std::string> stored;
  try {
    stored = db::read_app_setting(conn, db::settings::kAgents);
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
  // The defaults are switched off with no keys, so verify_agent_key_on refuses every key until
  // settings are saved.
  if (!stored) return {};
  try {
    return json::read_text(*stored, read_settings);
  } catch (const std::exception&) {
    write_log(LogLevel::Aviso, "[Norvo Agentes] Configuração \"agents\" ilegível; usando o padrão.");
    return {};
  }
}

void save_agent_settings(sqlite3* conn, const AgentSettings& settings, const Clock& clock) {
  std::string text;
  try {
    // The text is made before the database is touched, so a failure to write the JSON leaves the
    // stored record as it was and gets its own error.
    text = json::write(settings.to_json());
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }
  try {
    db::write_app_setting(conn, db::settings::kAgents, text, now_text(clock));
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

std::string hash_agent_key(std::string_view key_text) {
  auto digest = sha256_hex(key_text);
  // A digest that cannot be made matches no stored one.
  return digest ? *digest : std::string();
}

std::string new_key_text(Random& random) {
  // The prefix takes 6 characters and each UUID 32, so a key has 70, well under the 200-byte limit
  // that verify_agent_key_on applies.
  return std::string(kKeyPrefix) + new_uuid_v4(random).to_simple_string() + new_uuid_v4(random).to_simple_string();
}

std::optional<StoredKey> verify_agent_key_on(sqlite3* conn, std::string_view key_text, const Clock& clock) {
  // The form is checked before the database is read, so a text without the prefix or longer than
  // 200 bytes costs no query and no hash.
  if (key_text.substr(0, kKeyPrefix.size()) != kKeyPrefix || key_text.size() > kMaxKeyTextBytes) return std::nullopt;
  try {
    AgentSettings settings = load_agent_settings(conn);
    if (!settings.enabled) return std::nullopt;
    const std::string digest = hash_agent_key(key_text);
    // Without this return an empty digest would equal a stored hash that is empty.
    if (digest.empty()) return std::nullopt;
    auto it = std::find_if(settings.keys.begin(), settings.keys.end(),
                           [&](const StoredKey& k) { return k.hash == digest; });
    if (it == settings.keys.end()) return std::nullopt;
    const std::string now = now_text(clock);
    // Sixteen characters reach as far as the minute, so several uses within one minute cost one
    // write between them.
    if (it->last_used_at && it->last_used_at->substr(0, 16) == now.substr(0, 16)) return *it;
    it->last_used_at = now;
    // This rewrites the whole record from the copy loaded above, which is why the caller must hold
    // the database lock. If the save throws, the key is refused although its digest matched.
    save_agent_settings(conn, settings, clock);
    return *it;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CreatedKey create_agent_key(sqlite3* conn, const NewKeyInput& input, const Clock& clock, Random& random) {
  const std::string name(trim_white_space(input.name));
  // The length is counted in Unicode scalars after trimming, so "ç" uses one of the 60 places and
  // a name of blanks counts as empty.
  if (name.empty() || scalar_count(name) > kMaxKeyNameChars) {
    throw validation_error("Dê um nome à chave (até 60 caracteres), por exemplo \"Claude no trabalho\".");
  }
  if (input.spaces) {
    if (input.spaces->empty()) {
      throw validation_error("Escolha pelo menos um espaço, ou \"Todos os espaços\".");
    }
    // Called for its exception on a malformed id; the parsed value is not needed, as the list is
    // stored as it was given.
    for (const auto& id : *input.spaces) parse_uuid_v4(id);
  }
  AgentSettings settings = load_agent_settings(conn);
  if (settings.keys.size() >= kMaxKeys) throw validation_error("Chaves demais: revogue as que não usa mais.");

  CreatedKey made;
  made.token = new_key_text(random);
  StoredKey& k = made.key;
  k.id = new_uuid_v4(random).to_string();
  k.name = name;
  k.hash = hash_agent_key(made.token);
  k.hint = made.token.substr(made.token.size() - 4);
  k.spaces = input.spaces;
  k.permissions = input.permissions;
  k.created_at = now_text(clock);
  // The list gets a copy, because the record in made still goes back to the caller. The save comes
  // before the return, so a token is handed out after its digest is stored.
  settings.keys.push_back(k);
  save_agent_settings(conn, settings, clock);
  return made;
}

void revoke_agent_key(sqlite3* conn, std::string_view id, const Clock& clock) {
  AgentSettings settings = load_agent_settings(conn);
  const auto before = settings.keys.size();
  std::erase_if(settings.keys, [&](const StoredKey& k) { return k.id == id; });
  if (settings.keys.size() != before) save_agent_settings(conn, settings, clock);
}

void set_agents_enabled(sqlite3* conn, bool enabled, const Clock& clock) {
  // Loading first carries the keys over, since the save replaces the whole record and not just the
  // switch.
  AgentSettings settings = load_agent_settings(conn);
  settings.enabled = enabled;
  save_agent_settings(conn, settings, clock);
}

}  // namespace norvo::agents
