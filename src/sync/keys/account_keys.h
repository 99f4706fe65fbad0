// The account key on this computer: where it is kept (the keyring entry
// "/chave" beside the session's), whether it matches the key the server
// publishes, the signed-in account's id, the space keys delivered to the
// account and the sealed items received from the server. Every operation
// takes each engine lock only for a short copy or update, never two at
// once, never across a request or a keyring access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/account_client.h"
#include "core/json.h"
#include "sync/sync_engine.h"
#include "sync/keys/seal.h"

namespace norvo::sync {

struct ServerKeys {
  Bytes public_key;
  Bytes recovery_blob;
};

struct SpaceKey {
  std::uint64_t version = 0;
  Key32 key{};
};

using DeliveredPair = std::pair<std::uint64_t, Bytes>;

struct KeyDelivery {
  Bytes delivered_key;
  std::vector<SpaceKey> keys;  // newest first, one per version
  std::uint64_t key_version = 1;
  std::vector<DeliveredPair> deliveries;  // the top-level pair first
};

// "Ligue a sincronização da conta antes (chave de recuperação)."
CommandError account_key_needed();
// The one text of each state that keeps a sync or sharing command from
// running, whatever the command: "SIGNED_OUT", "MISSING" (the account never
// turned sync on) or "NEEDS_RECOVERY" (this computer lacks the key).
CommandError sync_state_error(std::string_view state);
// Fails with the signed-out text when nobody is signed in.
void require_sync_signed_in(SyncEngine& engine);
// Fails with the state's text unless this computer holds the account key.
void require_sync_ready(SyncEngine& engine);
// "Cofre de senhas do sistema: " and the cause.
CommandError vault_failure(std::string_view cause);

std::string require_sync_session(SyncEngine& engine);
// The context that binds the account key handed to another computer of the
// signed-in account.
std::string sync_session_or_message(SyncEngine& engine);
// "SIGNED_OUT", "READY", "NEEDS_RECOVERY" or "MISSING".
std::string account_key_state(SyncEngine& engine);
std::optional<ServerKeys> fetch_server_keys(account::AccountClient& client);
Key32 require_server_keys(account::AccountClient& client);

// A copy of the pair held in memory.
std::optional<KeyPair> held_account_key(SyncEngine& engine);
void hold_account_key(SyncEngine& engine, const KeyPair& pair);
// Keeps the secret in the keyring entry; the failure text, else nothing.
std::optional<std::string> store_account_key(SyncEngine& engine, const KeyPair& pair);

KeyDelivery apply_key_delivery(SyncEngine& engine, const json::Value& entry);
SpaceKey open_space_key(SyncEngine& engine, std::string_view space_id, const DeliveredPair& pair);
std::vector<SpaceKey> open_space_keys(SyncEngine& engine, std::string_view space_id,
                                      std::vector<DeliveredPair> pairs);
// Nothing for a private item this computer cannot open.
std::optional<json::Value> open_received_item(SyncEngine& engine, const std::vector<SpaceKey>& keys,
                                              std::string_view space_id, std::string_view kind,
                                              std::string_view entity_id, std::string_view sealed);
// Base64 of the sealed state: a private note or image under the account's
// private-items key, everything else under the space key.
std::string seal_item_payload(SyncEngine& engine, const Key32& space_key, std::string_view space_id,
                              std::string_view kind, std::string_view entity_id, const json::Value& state);

// The engine forgets the keys it opened for the space.
void drop_space_entry(SyncEngine& engine, std::string_view space_id);

}  // namespace norvo::sync
