/*
 * Detects that the server has gone back to an older state of a space and sends it the entities
 * held locally. A sync reply's epoch and head are compared with the stored epoch and the cursor
 * that was sent. On a mismatch, the space's entities are read in one go, sealed as create
 * mutations and pushed in batches. Those the server ends up holding get a new sync base, and only
 * then are the cursor reset and the new epoch stored, so an exception on the way leaves the
 * mismatch to be found again.
 */
#include "sync/transport/server_replay.h"

#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/received/entity_state.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/received/sync_base.h"
#include "store/app_settings.h"

namespace norvo::sync {

namespace {

// A missing, unparsable or non-string setting gives nullopt, which the caller treats as no epoch
// known yet, not as a changed one.
std::optional<std::string> stored_epoch(sqlite3* c, std::string_view space) {
  const std::optional<std::string> stored = db::read_app_setting(c, db::settings::kServerEpoch, space);
  if (!stored) return std::nullopt;
  try {
    const json::Value v = json::parse(*stored);
    if (v.is_string()) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void store_epoch(sqlite3* c, std::string_view space, const std::string& epoch) {
  db::write_app_setting(c, db::settings::kServerEpoch, space, json::write(json::Value(epoch)), now_text());
}

// What was read for one entity before sending. The same revision and state later become its sync
// base, so an edit made during the sends is not mistaken for something the server has.
struct Replayed {
  std::string kind;
  std::string id;
  std::int64_t revision = 0;
  json::Value state;
};

using json::member;

// One request (and once more for the conflicts it can settle); answers the
// indexes of the entities the server now holds.
void send_replay(SyncEngine& engine, const std::string& space, const std::string& device,
                 std::vector<std::pair<std::size_t, json::Value>> batch, std::vector<std::size_t>& done) {
  // The second round carries only the conflicts rebuilt in the first. What still conflicts after
  // it is dropped and stays out of `done`.
  for (int round = 0; round < 2 && !batch.empty(); ++round) {
    json::Value body = json::Value::object();
    body["deviceId"] = device;
    json::Value list = json::Value::array();
    for (const auto& [i, m] : batch) list.push_back(m);
    body["mutations"] = std::move(list);
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = space;
    const json::Value reply = engine.account_client()->authorized_call("POST", "/sync/push", body);
    std::vector<std::pair<std::size_t, json::Value>> again;
    const json::Value* results = member(reply, "results");
    if (results && results->is_array()) {
      for (const auto& r : *results) {
        const json::Value* id = member(r, "mutationId");
        const std::pair<std::size_t, json::Value>* sent = nullptr;
        // Results are matched by mutation id, not by position; one that matches nothing sent in
        // this round is skipped.
        for (const auto& b : batch)
          if (id && b.second["mutationId"] == *id) sent = &b;
        if (sent == nullptr) continue;
        const std::int64_t resulting = sent->second["resultingRevision"].get<std::int64_t>();
        const json::Value* status = member(r, "status");
        const json::Value* conflict = member(r, "conflict");
        const json::Value* current = conflict ? member(*conflict, "currentRevision") : nullptr;
        const json::Value* deleted = conflict ? member(*conflict, "deleted") : nullptr;
        const bool is_deleted = deleted && deleted->is_boolean() && deleted->get<bool>();
        if (status && *status == "ACKNOWLEDGED") {
          done.push_back(sent->first);
        } else if (status && *status == "CONFLICT") {
          if (!current || !current->is_number_integer()) continue;
          const std::int64_t c = current->get<std::int64_t>();
          // With a resulting revision of 7, a live server copy at 7 counts as held. One at 5 is
          // sent again on base 5, still resulting in 7. One at 9, or deleted at 7, is neither
          // resent nor marked done.
          if (c == resulting && !is_deleted) {
            done.push_back(sent->first);
          } else if (c < resulting) {
            json::Value copy = sent->second;
            // The rebuilt mutation gets its own id, and the next round matches its answer by that
            // id.
            copy["mutationId"] = new_uuid_v7().to_string();
            copy["operation"] = is_deleted ? "RESTORE" : "UPDATE";
            copy["baseRevision"] = c;
            again.emplace_back(sent->first, std::move(copy));
          }
        } else {
          const json::Value* error = member(r, "error");
          const json::Value* message = error ? member(*error, "message") : nullptr;
          write_log(LogLevel::Aviso, "[Norvo Sincronização] Item não aceito ao mandar de novo: " +
                                         (message && message->is_string() ? message->get<std::string>()
                                                                          : std::string("recusado")));
        }
      }
    }
    batch = std::move(again);
  }
}

}  // namespace

bool restore_server_copy(SyncEngine& engine, db::DbState& db, const SyncLink& link, const json::Value& reply,
                         std::int64_t cursor_sent) {
  const std::string& space = link.workspace_id;
  std::optional<std::string> epoch;
  if (const auto* e = member(reply, "epoch"); e && e->is_string()) epoch = e->get<std::string>();
  std::optional<std::int64_t> head;
  if (const auto* h = member(reply, "head"); h && h->is_number_integer()) head = h->get<std::int64_t>();
  const auto stored = locked(db, [&](sqlite3* c) { return stored_epoch(c, space); });
  // A cursor of 120 against a head of 80 means the server lost changes already seen here; equal
  // values do not. The epoch test needs both values, so a first contact never counts as a restore.
  const bool restored = (head && cursor_sent > *head) || (stored && epoch && *stored != *epoch);
  if (!restored) {
    // The first epoch seen becomes the baseline for later replies.
    if (!stored && epoch) locked(db, [&](sqlite3* c) { store_epoch(c, space, *epoch); });
    return false;
  }

  write_log(LogLevel::Aviso, "[Norvo Sincronização] O servidor voltou a um backup (espaço " + space.substr(0, 8) +
                                 "): mandando de novo o que este computador tem.");
  // `batch` and `done` refer to entities by index into this vector, so it must keep its order and
  // size until the bases are saved.
  std::vector<Replayed> entities = locked(db, [&](sqlite3* c) {
    std::vector<Replayed> out;
    for (const auto& [kind, id] : list_space_entities(c, space)) {
      if (auto s = entity_state_json(c, space, kind, id)) out.push_back({kind, id, s->revision, s->state});
    }
    return out;
  });
  const Key32 key = current_space_key(engine, link);
  const std::string device = locked(db, [](sqlite3* c) { return db::local_device_id(c); });

  std::vector<std::size_t> done;
  std::vector<std::pair<std::size_t, json::Value>> batch;
  std::size_t sealed_chars = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const auto& e = entities[i];
    batch.emplace_back(i, sealed_create_mutation(engine, db, key, space, e.kind, e.id, e.revision, e.state, sealed_chars));
    // Either limit closes a batch. The size is checked after adding, so the last item may take it
    // past the limit.
    if (batch.size() >= kReplayBatch || sealed_chars >= kReplaySealedChars) {
      send_replay(engine, space, device, std::move(batch), done);
      batch.clear();
      sealed_chars = 0;
    }
  }
  if (!batch.empty()) send_replay(engine, space, device, std::move(batch), done);

  // Entities outside `done` keep their earlier base.
  locked(db, [&](sqlite3* c) {
    for (std::size_t i : done) save_sync_base(c, space, entities[i].kind, entities[i].id, entities[i].revision,
                                              entities[i].state);
  });
  locked(db, [&](sqlite3* c) {
    // Fetching from 0 also brings in what the server holds and the replay did not settle.
    db::save_sync_cursor(c, space, "0", now_text());
    if (epoch) store_epoch(c, space, *epoch);
  });
  write_log(LogLevel::Info, "[Norvo Sincronização] Depois da restauração do servidor: " + std::to_string(done.size()) +
                                " itens mandados de novo; a busca recomeça do começo.");
  return true;
}

}  // namespace norvo::sync
