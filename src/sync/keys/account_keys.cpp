/*
 * Moves the account key between the system keyring, the engine's memory and the server's published
 * copy, and uses it to open and seal what the account receives and sends. The state check is the
 * gate: it compares the keyring's key with the server's and, on a match, loads it into memory,
 * where the later steps find it. With that key, delivered space keys are opened, and those in turn
 * open shared items, while private items use the account secret directly. Secrets are copied out
 * under a lock, used outside it and then wiped.
 */
#include "sync/keys/account_keys.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/credential_vault.h"
#include "sync/engine_state.h"

namespace norvo::sync {

namespace {

// The length is given explicitly, so zero bytes inside the key do not cut the text short.
std::string key_text(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Copies at most 32 bytes: a shorter text leaves zeros at the end and a longer one is cut, so
// callers that need an exact length must check it before.
Key32 key_of(const std::string& s) {
  Key32 k{};
  std::memcpy(k.data(), s.data(), std::min<std::size_t>(s.size(), 32));
  return k;
}

using json::member;

std::string text_or_empty(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Accepts a whole number of zero or more, whether the parser stored it as signed or unsigned. For
// example 7 gives 7, while -1, 2.5 and the text "7" give nothing.
std::optional<std::uint64_t> unsigned_of(const json::Value* m) {
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

CommandError account_key_needed() {
  return {CommandErrorCode::ValidationError, "Ligue a sincronização da conta antes (chave de recuperação)."};
}

// Every state other than the two named here, "MISSING" included, falls through to the text that
// asks for sync to be turned on.
CommandError sync_state_error(std::string_view state) {
  if (state == "SIGNED_OUT")
    return {CommandErrorCode::ValidationError, "Entre na sua conta do Norvo para sincronizar."};
  if (state == "NEEDS_RECOVERY")
    return {CommandErrorCode::ValidationError,
            "Este computador ainda não tem a chave da conta. Use a chave de recuperação."};
  return account_key_needed();
}

void require_sync_signed_in(SyncEngine& engine) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) throw sync_state_error("SIGNED_OUT");
}

// More than a check: it reads the keyring and asks the server, so it can also throw their
// failures. When it returns, the account key has been found in memory or put there.
void require_sync_ready(SyncEngine& engine) {
  const std::string state = account_key_state(engine);
  if (state != "READY") throw sync_state_error(state);
}

CommandError vault_failure(std::string_view cause) {
  return {CommandErrorCode::StorageError, "Cofre de senhas do sistema: " + std::string(cause)};
}

// The id is asked from the server once and then kept in memory. The lock is released during the
// request, so two threads may both ask; each stores the id it received, and the last one stays.
std::string require_sync_session(SyncEngine& engine) {
  {
    std::lock_guard lock(engine_state(engine).session_mu);
    if (engine_state(engine).sync_session) return *engine_state(engine).sync_session;
  }
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) {
    throw sync_state_error("SIGNED_OUT");
  }
  const json::Value me = engine.account_client()->authorized_call("GET", "/me");
  const std::string id = text_or_empty(me, "id");
  // Refused before it is stored, so a bad reply is not remembered and the next call asks again.
  if (id.empty()) throw unexpected_reply();
  std::lock_guard lock(engine_state(engine).session_mu);
  engine_state(engine).sync_session = id;
  return id;
}

std::string sync_session_or_message(SyncEngine& engine) {
  return device_approval_context(require_sync_session(engine));
}

// Keeps "no keys yet" apart from failure: a 404 with code NO_KEYS returns nothing, any other 404
// means the server has no sync to offer, and the remaining statuses throw the server's own
// message, or a general one if it sent none.
std::optional<ServerKeys> fetch_server_keys(account::AccountClient& client) {
  const account::ServerReply reply = client.authorized_request("GET", "/sync/keys");
  if (reply.status == 200) {
    ServerKeys keys;
    keys.public_key = decode_base64(text_or_empty(reply.body, "publicKey"));
    keys.recovery_blob = decode_base64(text_or_empty(reply.body, "recoveryBlob"));
    return keys;
  }
  const json::Value* error = member(reply.body, "error");
  if (reply.status == 404) {
    if (error && text_or_empty(*error, "code") == "NO_KEYS") return std::nullopt;
    throw CommandError(CommandErrorCode::StorageError, "A sincronização ainda não está disponível no servidor do Norvo.");
  }
  const json::Value* message = error ? member(*error, "message") : nullptr;
  throw CommandError(CommandErrorCode::StorageError,
                     message && message->is_string() ? message->get<std::string>() : "Falha ao falar com o servidor.");
}

Key32 require_server_keys(account::AccountClient& client) {
  auto keys = fetch_server_keys(client);
  if (!keys) throw CommandError(CommandErrorCode::ValidationError, "Esta conta ainda não ligou a sincronização.");
  // Checked before the copy below, which reads exactly 32 bytes.
  if (keys->public_key.size() != 32) throw unexpected_reply();
  Key32 k{};
  std::memcpy(k.data(), keys->public_key.data(), 32);
  return k;
}

std::optional<KeyPair> held_account_key(SyncEngine& engine) {
  Key32 secret{};
  {
    std::lock_guard lock(engine_state(engine).key_mu);
    if (!engine_state(engine).account_key) return std::nullopt;
    secret = key_of(*engine_state(engine).account_key);
  }
  KeyPair pair = KeyPair::from_secret(secret);
  wipe(secret);
  return pair;
}

// The old text is wiped before it is replaced, since assigning alone may leave the former secret
// in freed memory.
void hold_account_key(SyncEngine& engine, const KeyPair& pair) {
  std::lock_guard lock(engine_state(engine).key_mu);
  if (engine_state(engine).account_key) SyncEngine::wipe_text(*engine_state(engine).account_key);
  engine_state(engine).account_key = key_text(pair.secret);
}

// Writes the same Base64 form that account_key_state decodes. The temporary text is wiped whether
// or not the write succeeded, and the in-memory key is not touched: that is hold_account_key's
// part.
std::optional<std::string> store_account_key(SyncEngine& engine, const KeyPair& pair) {
  if (!engine_state(engine).key_vault) return std::string("sem cofre de credenciais");
  std::string text = encode_base64(pair.secret.data(), pair.secret.size());
  auto failure = engine_state(engine).key_vault->vault_write(text);
  SyncEngine::wipe_text(text);
  return failure;
}

// Signed out comes first and also drops the key from memory. Then the keyring is read, and a
// damaged entry throws instead of passing for an absent one. Last comes the server, whose public
// key decides whether the local secret is the account's current one.
std::string account_key_state(SyncEngine& engine) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) {
    engine.forget_account_key();
    return "SIGNED_OUT";
  }
  std::optional<KeyPair> local;
  if (engine_state(engine).key_vault) {
    platform::VaultRead read = engine_state(engine).key_vault->vault_read();
    if (read.error) throw vault_failure(*read.error);
    if (read.secret) {
      Bytes secret;
      try {
        secret = decode_base64(*read.secret);
      } catch (const CommandError&) {
        SyncEngine::wipe_text(*read.secret);
        throw vault_failure("chave guardada ilegível");
      }
      SyncEngine::wipe_text(*read.secret);
      if (secret.size() != 32) {
        wipe(secret);
        throw vault_failure("chave guardada com tamanho errado");
      }
      Key32 s{};
      std::memcpy(s.data(), secret.data(), 32);
      wipe(secret);
      local = KeyPair::from_secret(s);
      wipe(s);
    }
  }
  std::optional<ServerKeys> server;
  try {
    server = fetch_server_keys(*engine.account_client());
  } catch (const CommandError&) {
    // When the server cannot answer, a key already in memory is enough to go on. A key found just
    // now in the keyring is not, because it has not been compared with the published one.
    std::lock_guard lock(engine_state(engine).key_mu);
    if (engine_state(engine).account_key) return "READY";
    throw;
  }
  if (!server) return "MISSING";
  // The length test must come first, as the comparison reads 32 bytes from the server's reply.
  // Without a match the keyring's key is not loaded.
  if (local && server->public_key.size() == 32 &&
      std::memcmp(local->public_key.data(), server->public_key.data(), 32) == 0) {
    hold_account_key(engine, *local);
    return "READY";
  }
  return "NEEDS_RECOVERY";
}

SpaceKey open_space_key(SyncEngine& engine, std::string_view space_id, const DeliveredPair& pair) {
  Key32 secret{};
  {
    std::lock_guard lock(engine_state(engine).key_mu);
    if (!engine_state(engine).account_key) throw account_key_needed();
    secret = key_of(*engine_state(engine).account_key);
  }
  KeyPair own = KeyPair::from_secret(secret);
  wipe(secret);
  auto opened = open_delivered_key(own, pair.second, space_id, static_cast<std::uint32_t>(pair.first));
  return SpaceKey{pair.first, opened.take()};
}

std::vector<SpaceKey> open_space_keys(SyncEngine& engine, std::string_view space_id,
                                      std::vector<DeliveredPair> pairs) {
  // The sort must be stable: among pairs of one version the first given stays first, and the loop
  // keeps that one. For example versions 2 (A), 3 (B), 2 (C) become 3 (B), 2 (A), and C is never
  // opened.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SpaceKey> out;
  for (const auto& pair : pairs) {
    if (!out.empty() && out.back().version == pair.first) continue;
    out.push_back(open_space_key(engine, space_id, pair));
  }
  return out;
}

KeyDelivery apply_key_delivery(SyncEngine& engine, const json::Value& entry) {
  const std::string space_id = text_or_empty(entry, "workspaceId");
  KeyDelivery d;
  // A delivery that names no usable version counts as version 1.
  d.key_version = unsigned_of(member(entry, "keyVersion")).value_or(1);
  d.delivered_key = decode_base64(text_or_empty(entry, "deliveredKey"));
  // Goes in before the listed keys, so it wins in open_space_keys if the list repeats its version.
  d.deliveries.emplace_back(d.key_version, d.delivered_key);
  if (const auto* keys = member(entry, "keys"); keys && keys->is_array()) {
    for (const auto& k : *keys) {
      const auto version = unsigned_of(member(k, "keyVersion"));
      const auto* delivered = member(k, "deliveredKey");
      // An incomplete entry is skipped and the rest of the delivery is still used.
      if (!version || !delivered || !delivered->is_string()) continue;
      d.deliveries.emplace_back(*version, decode_base64(delivered->get<std::string>()));
    }
  }
  d.keys = open_space_keys(engine, space_id, d.deliveries);
  return d;
}

std::optional<json::Value> open_received_item(SyncEngine& engine, const std::vector<SpaceKey>& keys,
                                              std::string_view space_id, std::string_view kind,
                                              std::string_view entity_id, std::string_view sealed) {
  const Bytes bytes = decode_base64(sealed);
  const std::string aad = item_aad(space_id, kind, entity_id);
  std::optional<Bytes> plain;
  // The first byte tells the two kinds of sealing apart. A private item that cannot be opened
  // returns nothing, so the caller can pass over it, while a shared item that no key opens is an
  // error.
  if (!bytes.empty() && bytes[0] == kPrivateMark) {
    Key32 secret{};
    {
      std::lock_guard lock(engine_state(engine).key_mu);
      if (!engine_state(engine).account_key) return std::nullopt;
      secret = key_of(*engine_state(engine).account_key);
    }
    auto opened = open_private_item(secret, bytes, aad);
    wipe(secret);
    if (!opened) return std::nullopt;
    plain = std::move(opened.value);
  } else {
    // Items may be sealed under an older version of the space key, so each key is tried in the
    // order given until one opens.
    for (const auto& k : keys) {
      auto opened = open_payload(k.key, bytes, aad);
      if (opened) {
        plain = std::move(opened.value);
        break;
      }
    }
    if (!plain) throw CommandError(CommandErrorCode::StorageError, "Um item recebido não abriu com a chave do espaço.");
  }
  try {
    return json::parse(as_text(*plain));
  } catch (const std::exception&) {
    throw CommandError(CommandErrorCode::StorageError, "Um item recebido está em formato inesperado.");
  }
}

std::string seal_item_payload(SyncEngine& engine, const Key32& space_key, std::string_view space_id,
                              std::string_view kind, std::string_view entity_id, const json::Value& state) {
  const std::string text = json::write(state);
  // Binds the payload to its space, kind and id: open_received_item must rebuild this text from
  // the same three values or the item will not open.
  const std::string aad = item_aad(space_id, kind, entity_id);
  // Privacy is read from the state itself: a note needs visibility exactly "PRIVATE", an image any
  // text in privateOwner. Other kinds, and states that are not objects, go under the space key.
  bool is_private = false;
  if (state.is_object()) {
    if (kind == "NOTE") {
      auto it = state.find("visibility");
      is_private = it != state.end() && it->is_string() && it->get<std::string>() == "PRIVATE";
    } else if (kind == "ASSET") {
      auto it = state.find("privateOwner");
      is_private = it != state.end() && it->is_string();
    }
  }
  if (!is_private) return encode_base64(seal_payload(space_key, text, aad));
  Key32 secret{};
  {
    std::lock_guard lock(engine_state(engine).key_mu);
    // Without the account key a private item fails here; falling back to the space key would let
    // the space's other members read it.
    if (!engine_state(engine).account_key) throw account_key_needed();
    secret = key_of(*engine_state(engine).account_key);
  }
  Bytes sealed = seal_private_item(secret, text, aad);
  wipe(secret);
  return encode_base64(sealed);
}

// Key texts are wiped before their entries are erased, because erasing frees the memory without
// clearing it. A space with no entry is left as it is, so repeated calls do no harm.
void drop_space_entry(SyncEngine& engine, std::string_view space_id) {
  std::lock_guard lock(engine_state(engine).spaces_mu);
  const std::string id(space_id);
  if (auto it = engine_state(engine).space_keys.find(id); it != engine_state(engine).space_keys.end()) {
    SyncEngine::wipe_text(it->second);
    engine_state(engine).space_keys.erase(it);
  }
  if (auto it = engine_state(engine).space_rings.find(id); it != engine_state(engine).space_rings.end()) {
    for (auto& [v, k] : it->second) SyncEngine::wipe_text(k);
    engine_state(engine).space_rings.erase(it);
  }
}

}  // namespace norvo::sync
