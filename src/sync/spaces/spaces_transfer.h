// Linking a space of this computer to the account (its first upload, every
// item sealed before it leaves) and bringing a space of the account from the
// server onto this computer, with the list of the account's spaces that are
// not here yet. Both run as blocking jobs beside the sync loop and take the
// database lock per local step only, never across a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/keys/account_keys.h"
#include "sync/received/apply_received.h"

namespace norvo::sync {

// Delivers an event and its JSON payload to the page; failures are dropped.
using SyncEmit = std::function<void(const std::string& event, const std::string& payload_json)>;

inline constexpr std::size_t kSnapshotBatch = 200;
inline constexpr std::size_t kSnapshotSealedBytes = 6'291'456;

void emit_link_progress(const SyncEmit& emit, std::string_view workspace_id, std::uint64_t done, std::uint64_t total);
void emit_sync_applied(const SyncEmit& emit, std::string_view workspace_id, const ApplyReport& report);

// Sends ready mutations (and once more, on the server's revision, those that
// met an older server copy); empties the batch and adds to `sent`.
void push_outbox(SyncEngine& engine, std::string_view workspace_id, std::string_view device_id,
                 std::vector<json::Value>& batch, std::int64_t& cursor, std::uint64_t& sent);

void upload_asset_content(SyncEngine& engine, db::DbState& db, const Key32& space_key, std::string_view workspace_id,
                          std::string_view asset_id);

// One item's whole local state as the server's CREATE mutation, sealed (an
// image's content uploaded first); `sealed_size` grows by the sealed text.
json::Value sealed_create_mutation(SyncEngine& engine, db::DbState& db, const Key32& space_key,
                                   std::string_view workspace_id, const std::string& kind, const std::string& id,
                                   std::int64_t revision, const json::Value& state, std::size_t& sealed_size);

void sync_link_workspace(SyncEngine& engine, db::DbState& db, std::string_view workspace_id, const SyncEmit& emit);

struct RemoteWorkspaceDto {
  std::string workspace_id;
  std::string name;
  std::string role;
  json::Ordered to_json() const;
};

struct StateRead {
  std::int64_t cursor = 0;
  std::vector<ReceivedItem> items;
};

json::Value find_server_space(account::AccountClient& client, std::string_view workspace_id);
StateRead fetch_state_page(SyncEngine& engine, const std::vector<SpaceKey>& keys, std::string_view workspace_id,
                           const std::optional<std::string>& kind, bool limited);

// Whether the server holds the space's own item: a space it knows but holds
// nothing of is a first copy that did not finish.
bool server_has_space_data(SyncEngine& engine, std::string_view workspace_id, const json::Value& entry);

std::vector<RemoteWorkspaceDto> sync_remote_workspaces(SyncEngine& engine, db::DbState& db);
// Brings the space and links it, leaving its status synced now; answers
// what was applied. `emit` gets only the progress events (may be empty).
ApplyReport bring_workspace_here(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                 const SyncEmit& emit);
std::uint64_t sync_bring_workspace(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                   const SyncEmit& emit);

}  // namespace norvo::sync
