/*
 * Moves whole spaces between this computer and the server. Going up, sync_link_workspace settles
 * the space key, stores the link as LINKING, reads the records in one locked step, pushes them
 * sealed in batches through push_outbox, and only then marks the link LINKED with the server's
 * cursor. Coming down, bring_workspace_here reads and opens the server's state first, then writes
 * the records and the link in one transaction. The upload turns into a download when the server
 * already holds the space and the account is no ADMIN of it. Requests run outside the database
 * lock, so edits made meanwhile must stay tellable from the snapshot.
 */
#include "sync/spaces/spaces_transfer.h"

#include <algorithm>
#include <mutex>

#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/time.h"
#include "store/account_link.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/spaces/asset_downloads.h"
#include "sync/received/entity_state.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/kept_copy.h"
#include "sync/keys/seal_contexts.h"
#include "sync/received/sync_base.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

using json::member;

// A value of another type counts as missing, so a malformed reply gives the fallback instead of an
// exception.
std::string text_or(const json::Value& v, const char* key, std::string fallback = {}) {
  const auto* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : fallback;
}

// Takes the pointer member() gives, so a missing field and a number such as 3.5 both come back
// empty and each caller picks its own default.
std::optional<std::int64_t> integer_of(const json::Value* m) {
  if (m && m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

// The page only watches: an empty emit is skipped and whatever a listener throws is swallowed, so
// a failing page cannot stop a transfer halfway.
void emit_quietly(const SyncEmit& emit, const std::string& event, const std::string& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
  }
}

// Builds the error without throwing it; push_outbox throws it for each refusal that must end the
// upload.
CommandError snapshot_stopped(std::string_view message) {
  return {CommandErrorCode::ValidationError, "A foto inicial parou: " + std::string(message)};
}

// Replaces the whole status entry, not the time alone, so what its first field held before is
// cleared too.
void mark_synced_now(SyncEngine& engine, std::string_view workspace_id) {
  std::lock_guard lock(engine_state(engine).status_mu);
  engine_state(engine).space_status[std::string(workspace_id)] = SpaceSyncStatus{std::nullopt, now_text()};
}

}  // namespace

// Asks for a single item of kind WORKSPACE, which keeps the check to one small request. A deleted
// item counts as no data, and so does one the delivered keys do not open, because fetch_state_page
// leaves it out.
bool server_has_space_data(SyncEngine& engine, std::string_view workspace_id, const json::Value& entry) {
  const KeyDelivery delivery = apply_key_delivery(engine, entry);
  const StateRead read = fetch_state_page(engine, delivery.keys, workspace_id, std::string("WORKSPACE"), true);
  return std::any_of(read.items.begin(), read.items.end(),
                     [](const ReceivedItem& i) { return i.kind == "WORKSPACE" && !i.is_delete; });
}

// Both numbers count records, not bytes. A total of 0 is sent while the size of a download is not
// known yet.
void emit_link_progress(const SyncEmit& emit, std::string_view workspace_id, std::uint64_t done, std::uint64_t total) {
  json::Ordered o = json::Ordered::object();
  o["workspaceId"] = std::string(workspace_id);
  o["done"] = done;
  o["total"] = total;
  emit_quietly(emit, "sync://progress", json::write(o));
}

// Sent here only after bring_workspace_here has returned, so its transaction is committed and a
// page that rereads on this event finds the new rows.
void emit_sync_applied(const SyncEmit& emit, std::string_view workspace_id, const ApplyReport& report) {
  json::Ordered o = json::Ordered::object();
  o["workspaceId"] = std::string(workspace_id);
  o["notes"] = report.notes;
  o["kinds"] = report.kinds;
  emit_quietly(emit, "sync://applied", json::write(o));
}

// Runs two rounds at most: the first sends the batch as given, the second only the items that met
// an older server copy. An empty batch makes no request and leaves the cursor as it was. On a
// throw `sent` has not grown, but the batch is already emptied.
void push_outbox(SyncEngine& engine, std::string_view workspace_id, std::string_view device_id,
                 std::vector<json::Value>& batch, std::int64_t& cursor, std::uint64_t& sent) {
  const std::size_t given = batch.size();
  // A moved-from vector has no promised content, so the clear() after it is what hands the caller
  // a batch that is surely empty for the next items.
  std::vector<json::Value> list = std::move(batch);
  batch.clear();
  for (int round = 0; round < 2 && !list.empty(); ++round) {
    json::Value body = json::Value::object();
    body["deviceId"] = std::string(device_id);
    body["mutations"] = list;
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = std::string(workspace_id);
    const json::Value reply = engine.account_client()->authorized_call("POST", "/sync/push", body);
    // Each reply with a cursor replaces the one before, so the caller ends up with the cursor of
    // the last such reply and stores that with the link.
    if (auto c = integer_of(member(reply, "cursor"))) cursor = *c;
    std::vector<json::Value> again;
    const json::Value* results = member(reply, "results");
    if (results && results->is_array()) {
      for (const auto& r : *results) {
        const std::string id = text_or(r, "mutationId");
        // Points into `list`, which must therefore stay unchanged while the results are read;
        // items to resend are gathered in `again` and swapped in after the loop.
        const json::Value* sent_mutation = nullptr;
        for (const auto& m : list)
          if (m["mutationId"] == id) sent_mutation = &m;
        const std::int64_t resulting =
            sent_mutation ? integer_of(member(*sent_mutation, "resultingRevision")).value_or(0) : 0;
        const json::Value* status = member(r, "status");
        const json::Value* error = member(r, "error");
        const std::string refusal = error ? text_or(*error, "message", "Item recusado pelo servidor.")
                                          : std::string("Item recusado pelo servidor.");
        if (!status || !status->is_string()) throw snapshot_stopped(refusal);
        const std::string s = status->get<std::string>();
        if (s == "ACKNOWLEDGED") continue;
        // Any other status ends the whole upload. In sync_link_workspace the link then stays
        // LINKING, so ready_sync_links does not offer the space.
        if (s != "CONFLICT") throw snapshot_stopped(refusal);
        const json::Value* conflict = member(r, "conflict");
        const auto current = conflict ? integer_of(member(*conflict, "currentRevision")) : std::nullopt;
        const json::Value* deleted = conflict ? member(*conflict, "deleted") : nullptr;
        const bool is_deleted = deleted && deleted->is_boolean() && deleted->get<bool>();
        if (!current) throw snapshot_stopped("o servidor já tem uma versão mais nova deste espaço.");
        // The server holds this very revision, as when a stopped upload is run again, so the item
        // counts as accepted. With a resulting revision of 4, a live server copy at 4 passes here,
        // while one at 7, or a deleted one at 4, stops the upload below.
        if (*current == resulting && !is_deleted) continue;
        if (*current >= resulting || !sent_mutation) {
          throw snapshot_stopped("o servidor já tem uma versão mais nova deste espaço.");
        }
        // The older server copy is overwritten on its own revision. For a local revision 4 and a
        // server copy at 2, the resend is an UPDATE with baseRevision 2 and resultingRevision
        // still 4, or a RESTORE if that copy was deleted. The sealed text is reused; the new
        // mutationId sets this attempt apart from the refused one.
        json::Value copy = *sent_mutation;
        copy["mutationId"] = new_uuid_v7().to_string();
        copy["operation"] = is_deleted ? "RESTORE" : "UPDATE";
        copy["baseRevision"] = *current;
        again.push_back(std::move(copy));
      }
    }
    list = std::move(again);
  }
  // Items remain only if the second round met older copies again. Stopping here keeps a server
  // copy that goes on changing from holding the upload in an endless loop.
  if (!list.empty()) throw snapshot_stopped("o servidor não aceitou alguns itens.");
  sent += given;
}

// Reads the image under the database lock, then seals and sends it after the lock is released. The
// whole content travels in one request, apart from the mutation that describes the image.
void upload_asset_content(SyncEngine& engine, db::DbState& db, const Key32& space_key, std::string_view workspace_id,
                          std::string_view asset_id) {
  struct Row {
    std::vector<unsigned char> data;
    std::optional<std::string> owner;
  };
  const auto row = locked(db, [&](sqlite3* c) {
    return db::guarded(log_sqlite_storage_failure, [&]() -> std::optional<Row> {
      db::Statement st(c, "SELECT data, private_owner FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, asset_id).bind(2, workspace_id);
      if (!st.step()) return std::nullopt;
      return Row{st.blob(0), st.optional_text(1)};
    });
  });
  // The list of records was read in an earlier locked step, so the image may be gone by now; then
  // there is no content to send.
  if (!row) return;
  // The associated data names the space, the use and the image, so sealed content placed under
  // another id does not open.
  const std::string aad = item_aad(workspace_id, contexts::kImageContent, asset_id);
  const std::string_view bytes(reinterpret_cast<const char*>(row->data.data()), row->data.size());
  Bytes sealed;
  if (!row->owner) {
    sealed = seal_payload(space_key, bytes, aad);
  } else {
    // An image with a private owner is sealed with the account's secret, because the other members
    // hold the space key. Without the account key the upload stops; falling back to the space key
    // would show them the image.
    auto held = held_account_key(engine);
    if (!held) throw account_key_needed();
    sealed = seal_private_item(held->secret, bytes, aad);
  }
  json::Value body = json::Value::object();
  body["protocolVersion"] = "1.0";
  body["sealed"] = encode_base64(sealed);
  engine.account_client()->authorized_call("PUT",
                                  "/sync/assets/" + std::string(workspace_id) + "/" + std::string(asset_id), body);
}

// The image content goes up first, so a failure there leaves no mutation naming content the server
// never got. `sealed_size` counts the mutation's sealed text only, not the image content, since
// that is not part of the push request.
json::Value sealed_create_mutation(SyncEngine& engine, db::DbState& db, const Key32& space_key,
                                   std::string_view workspace_id, const std::string& kind, const std::string& id,
                                   std::int64_t revision, const json::Value& state, std::size_t& sealed_size) {
  if (kind == "ASSET") upload_asset_content(engine, db, space_key, workspace_id, id);
  json::Value m = json::Value::object();
  m["baseRevision"] = nullptr;
  m["entityId"] = id;
  m["entityType"] = kind;
  m["mutationId"] = new_uuid_v7().to_string();
  m["operation"] = "CREATE";
  m["resultingRevision"] = revision;
  const std::string sealed = seal_item_payload(engine, space_key, workspace_id, kind, id, state);
  sealed_size += sealed.size();
  m["sealed"] = sealed;
  return m;
}

// May be run again after a failure: the link row found then supplies the key, all records are sent
// again, and those the server already holds at the same revision pass as accepted in push_outbox.
void sync_link_workspace(SyncEngine& engine, db::DbState& db, std::string_view workspace_id, const SyncEmit& emit) {
  parse_uuid_v4(workspace_id);
  require_sync_ready(engine);
  const std::string account_id = require_sync_session(engine);
  locked(db, [&](sqlite3* c) { db::link_local_user_to_account(c, account_id, db.backups_dir()); });
  const auto existing = locked(db, [&](sqlite3* c) { return load_sync_link(c, workspace_id); });

  std::int64_t key_version = 1;
  Bytes delivered;
  if (existing) {
    // Keeps the key of the earlier attempt. A fresh one would not open the items that attempt
    // already sealed and sent.
    key_version = existing->key_version;
    delivered = existing->delivered_key;
  } else {
    // The server can know a space that has no link here, after an attempt that stopped between
    // registering and storing the link, or for a kept copy. If it lists a delivered key, the space
    // is either brought here or uploaded under that key; only without one is a new key made.
    const json::Value list = engine.account_client()->authorized_call("GET", "/sync/workspaces");
    const json::Value* entry = nullptr;
    if (const auto* spaces = member(list, "workspaces"); spaces && spaces->is_array()) {
      for (const auto& e : *spaces)
        if (text_or(e, "workspaceId") == workspace_id) {
          entry = &e;
          break;
        }
    }
    // In the test below a missing role counts as VIEWER, so an unclear answer leads to the
    // download and never to overwriting the server's copy.
    const json::Value* known = entry ? member(*entry, "deliveredKey") : nullptr;
    // A member who may not write the space's own item cannot upload the
    // space: this is a copy kept from it, and the server's state comes here.
    if (known && known->is_string() && text_or(*entry, "role", "VIEWER") != "ADMIN" &&
        server_has_space_data(engine, workspace_id, *entry)) {
      const ApplyReport report = bring_workspace_here(engine, db, workspace_id, emit);
      emit_sync_applied(emit, workspace_id, report);
      // Set after the transaction has committed, so whoever reacts to these flags finds the link
      // row in place.
      engine_state(engine).refresh_spaces.exchange(true);
      engine_state(engine).wake_now.exchange(true);
      return;
    }
    if (known && known->is_string()) {
      delivered = decode_base64(known->get<std::string>());
      key_version = integer_of(member(*entry, "keyVersion")).value_or(1);
    } else {
      // The plain key lives only until it is sealed for the account's public key. The server and
      // the link row get the sealed form, and current_space_key opens that again further down.
      Key32 space_key = random_key();
      auto held = held_account_key(engine);
      if (!held) {
        wipe(space_key);
        throw account_key_needed();
      }
      auto sealed = seal_delivery_for(held->public_key, space_key, workspace_id, 1);
      wipe(space_key);
      delivered = sealed.take();
      json::Value body = json::Value::object();
      body["deliveredKey"] = encode_base64(delivered);
      body["workspaceId"] = std::string(workspace_id);
      // Registers the space before the link row is written, so a refused request leaves no link
      // behind. If the program stops right after it, the next run finds the delivered key in the
      // server's list and goes on with it.
      engine.account_client()->authorized_call("POST", "/sync/workspaces", body);
      key_version = 1;
    }
  }

  // One item as it stood when the snapshot was read. The same state is uploaded and later saved as
  // the sync base, so the two cannot drift apart.
  struct Record {
    std::string kind, id;
    std::int64_t revision;
    json::Value state;
  };
  SyncLink link;
  std::vector<Record> records;
  // The link row and the records must come from one hold of the lock. link_space_local notes the
  // highest outbox sequence, and a change slipping in before the records are read would be in the
  // upload and still be sent again. With the outbox at 40, an edit made during the upload gets a
  // higher number and stays pending.
  locked(db, [&](sqlite3* c) {
    link = link_space_local(c, workspace_id, account_id, key_version, delivered);
    for (const auto& [kind, id] : list_space_entities(c, workspace_id)) {
      auto state = entity_state_json(c, workspace_id, kind, id);
      if (state) records.push_back({kind, id, state->revision, std::move(state->state)});
    }
  });
  const std::uint64_t total = records.size();
  const Key32 space_key = current_space_key(engine, link);
  const std::string device = locked(db, [](sqlite3* c) { return db::local_device_id(c); });
  emit_link_progress(emit, workspace_id, 0, total);

  std::vector<json::Value> batch;
  std::size_t sealed_bytes = 0;
  std::int64_t cursor = 0;
  std::uint64_t sent = 0;
  for (const auto& r : records) {
    batch.push_back(
        sealed_create_mutation(engine, db, space_key, workspace_id, r.kind, r.id, r.revision, r.state, sealed_bytes));
    // Whichever limit is met first closes the batch: 200 mutations or 6291456 bytes of sealed
    // text. The size is checked after the item is added, so a batch may pass the byte limit by its
    // last item, and an oversized item still goes out.
    if (batch.size() >= kSnapshotBatch || sealed_bytes >= kSnapshotSealedBytes) {
      push_outbox(engine, workspace_id, device, batch, cursor, sent);
      emit_link_progress(emit, workspace_id, sent, total);
      sealed_bytes = 0;
    }
  }
  // Sends what the loop left over: 450 small records go as 200, 200 and 50 here. If the loop ended
  // exactly on a full batch, this makes no request.
  push_outbox(engine, workspace_id, device, batch, cursor, sent);
  emit_link_progress(emit, workspace_id, sent, total);

  // Runs only after all pushes went through. The base is saved from the uploaded state rather than
  // the current rows, so an edit made during the upload still shows as a difference from what the
  // server holds.
  locked(db, [&](sqlite3* c) {
    for (const auto& r : records) save_sync_base(c, workspace_id, r.kind, r.id, r.revision, r.state);
    mark_space_linked(c, workspace_id, cursor);
  });
  mark_synced_now(engine, workspace_id);
  engine_state(engine).wake_now.exchange(true);
}

json::Ordered RemoteWorkspaceDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["workspaceId"] = workspace_id;
  o["name"] = name;
  o["role"] = role;
  return o;
}

// Asks the server afresh on each call and returns the entry by value, because the list it sits in
// ends with this function. A missing or malformed list reads as a space not found.
json::Value find_server_space(account::AccountClient& client, std::string_view workspace_id) {
  const json::Value list = client.authorized_call("GET", "/sync/workspaces");
  if (const auto* spaces = member(list, "workspaces"); spaces && spaces->is_array()) {
    for (const auto& e : *spaces)
      if (text_or(e, "workspaceId") == workspace_id) return e;
  }
  throw CommandError(CommandErrorCode::ResourceNotFound, "Este espaço não está na sua conta.");
}

// Despite the name, reads all pages, following `next` until it is null or missing; only `limited`
// stops after one request for a single item. Deleted items come back with a null state, so callers
// must check is_delete.
StateRead fetch_state_page(SyncEngine& engine, const std::vector<SpaceKey>& keys, std::string_view workspace_id,
                           const std::optional<std::string>& kind, bool limited) {
  StateRead out;
  json::Value after = nullptr;
  bool first = true;
  for (;;) {
    json::Value body = json::Value::object();
    body["after"] = after;
    if (kind) body["entityType"] = *kind;
    if (limited) body["limit"] = 1;
    body["protocolVersion"] = "1.0";
    body["workspaceId"] = std::string(workspace_id);
    const json::Value reply = engine.account_client()->authorized_call("POST", "/sync/state", body);
    // The first page's cursor is kept, not the last one's. A change that lands while later pages
    // are read comes after this cursor and is fetched by the next check; a later cursor could skip
    // it.
    if (first) out.cursor = integer_of(member(reply, "cursor")).value_or(0);
    first = false;
    if (const auto* items = member(reply, "items"); items && items->is_array()) {
      for (const auto& e : *items) {
        ReceivedItem item;
        item.kind = text_or(e, "entityType");
        item.id = text_or(e, "entityId");
        const auto* d = member(e, "deleted");
        item.is_delete = d && d->is_boolean() && d->get<bool>();
        if (item.is_delete) {
          item.state = nullptr;
        } else {
          auto state = open_received_item(engine, keys, workspace_id, item.kind, item.id, text_or(e, "sealed"));
          // An item that does not open is passed over, so one of them does not cost the rest of
          // the space.
          if (!state) continue;
          item.state = std::move(*state);
        }
        item.resulting_revision = integer_of(member(e, "revision")).value_or(0);
        out.items.push_back(std::move(item));
      }
    }
    const auto* next = member(reply, "next");
    if (limited || !next || next->is_null()) break;
    after = *next;
  }
  return out;
}

// Lists the account's spaces with no row here and none being joined. A copy kept after leaving has
// a row and is left out too. Names are sealed on the server, so each space listed costs one more
// request to read its own item.
std::vector<RemoteWorkspaceDto> sync_remote_workspaces(SyncEngine& engine, db::DbState& db) {
  require_sync_ready(engine);
  const json::Value list = engine.account_client()->authorized_call("GET", "/sync/workspaces");
  const auto local = locked(db, [](sqlite3* c) {
    return db::guarded(log_sqlite_storage_failure, [&] {
      db::Statement st(c, "SELECT id FROM workspaces");
      std::vector<std::string> ids;
      while (st.step()) ids.push_back(st.text(0));
      return ids;
    });
  });
  const auto joining = read_joining_spaces(engine, db);
  std::vector<RemoteWorkspaceDto> out;
  const auto* spaces = member(list, "workspaces");
  if (!spaces || !spaces->is_array()) return out;
  for (const auto& e : *spaces) {
    const std::string id = text_or(e, "workspaceId");
    if (std::find(local.begin(), local.end(), id) != local.end()) continue;
    if (std::any_of(joining.begin(), joining.end(), [&](const auto& j) { return j.workspace_id == id; })) continue;
    const KeyDelivery delivery = apply_key_delivery(engine, e);
    const StateRead read = fetch_state_page(engine, delivery.keys, id, std::string("WORKSPACE"), true);
    // Stays when the space's item is missing, deleted or does not open: a deleted item has a null
    // state, which is no object.
    std::string name = "Espaço sem nome";
    if (!read.items.empty() && read.items.front().state.is_object()) {
      name = text_or(read.items.front().state, "name", name);
    }
    out.push_back({id, name, text_or(e, "role", "ADMIN")});
  }
  return out;
}

// Does all the requests the space depends on before the transaction starts, so a network failure
// leaves a kept copy as it was. Sends no applied event and sets no wake flag; its callers do that.
ApplyReport bring_workspace_here(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                 const SyncEmit& emit) {
  parse_uuid_v4(workspace_id);
  require_sync_ready(engine);
  // Asked twice: before the download to detect a kept copy, and inside the transaction to confirm
  // that applying the items really made the space.
  auto exists = [&](sqlite3* c) {
    return db::guarded(log_sqlite_storage_failure, [&] {
      db::Statement st(c, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1)");
      st.bind(1, workspace_id);
      st.step();
      return st.int64(0) != 0;
    });
  };
  // A copy kept here after leaving the space, or being removed from it, is
  // brought over: the server's state replaces it.
  const bool kept = locked(db, exists);
  if (kept && locked(db, [&](sqlite3* c) { return load_sync_link(c, workspace_id).has_value(); }))
    throw CommandError(CommandErrorCode::ValidationError, "Este espaço já está neste computador.");
  const std::string account_id = require_sync_session(engine);
  locked(db, [&](sqlite3* c) { db::link_local_user_to_account(c, account_id, db.backups_dir()); });
  const json::Value entry = find_server_space(*engine.account_client(), workspace_id);
  const KeyDelivery delivery = apply_key_delivery(engine, entry);
  emit_link_progress(emit, workspace_id, 0, 0);
  StateRead read = fetch_state_page(engine, delivery.keys, workspace_id, std::nullopt, false);
  const bool has_space = std::any_of(read.items.begin(), read.items.end(),
                                     [](const ReceivedItem& i) { return i.kind == "WORKSPACE" && !i.is_delete; });
  // Without the space's own item the others would have nothing to belong to, so this ends before
  // local rows are touched.
  if (!has_space) throw CommandError(CommandErrorCode::ValidationError, "O servidor não tem os dados deste espaço.");
  // A kind without a rank gets the size of kEntityKinds as its rank. The stable sort keeps the
  // server's order among items of one kind.
  auto rank = [](const ReceivedItem& i) { return entity_kind_rank(i.kind).value_or(static_cast<int>(std::size(kEntityKinds))); };
  std::stable_sort(read.items.begin(), read.items.end(),
                   [&](const ReceivedItem& a, const ReceivedItem& b) { return rank(a) < rank(b); });
  // From here on only live items count, for the progress total, for settle_kept_copy and for the
  // apply step.
  std::erase_if(read.items, [](const ReceivedItem& i) { return i.is_delete; });
  const std::uint64_t n = read.items.size();
  emit_link_progress(emit, workspace_id, 0, n);

  const json::Value* role = member(entry, "role");
  const json::Value* owner = member(entry, "ownerAccountId");
  const json::Value* permissions = member(entry, "permissions");
  // Records, link, keys, role and switches are committed together, so no space can be left here
  // half brought or without its link. A kept copy is settled before the items are applied over it.
  ApplyReport report = locked(db, [&](sqlite3* c) {
    db::Transaction tx(c);
    if (kept) settle_kept_copy(c, workspace_id, read.items);
    // The whole state is here: what an item names and does not find is gone.
    ApplyReport r = apply_received_items(c, workspace_id, read.items, PageSource::FullState, system_clock(), true);
    if (!exists(c)) throw CommandError(CommandErrorCode::StorageError, "Não foi possível criar o espaço neste computador.");
    // Fails if another job linked the space during the download, which undoes the whole
    // transaction instead of mixing two links.
    insert_linked_space(c, workspace_id, account_id, static_cast<std::int64_t>(delivery.key_version),
                        delivery.delivered_key, read.cursor);
    // All delivered versions are stored, not just the current one, because items sealed before a
    // key change need their older key.
    for (const auto& [version, bytes] : delivery.deliveries)
      save_space_key(c, workspace_id, static_cast<std::int64_t>(version), bytes);
    // A missing role becomes VIEWER, the narrowest one. A role that set_member_role_local does not
    // know throws and undoes the bring.
    set_member_role_local(c, workspace_id, role && role->is_string() ? role->get<std::string>() : "VIEWER");
    set_link_owner(c, workspace_id,
                   owner && owner->is_string() ? std::optional<std::string>(owner->get<std::string>()) : std::nullopt);
    set_link_editor_flags(c, workspace_id, permissions ? *permissions : json::Value());
    tx.commit();
    return r;
  });
  emit_link_progress(emit, workspace_id, n, n);
  drop_space_entry(engine, workspace_id);
  mark_synced_now(engine, workspace_id);
  // Images of the received records; what does not arrive now stays queued
  // for the pass.
  try {
    // The space is already committed at this point, so a failed image download is only logged and
    // does not undo it.
    process_asset_downloads(engine, db, workspace_id);
  } catch (const std::exception& e) {
    const auto* c = dynamic_cast<const CommandError*>(&e);
    write_log(LogLevel::Aviso,
              "[Norvo Sincronização] Imagens não baixaram agora: " + (c ? c->message : std::string(e.what())));
  }
  return report;
}

// Adds to bring_workspace_here the applied event and the two flags, in that order after the
// commit, and answers how many items were applied.
std::uint64_t sync_bring_workspace(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                   const SyncEmit& emit) {
  const ApplyReport report = bring_workspace_here(engine, db, workspace_id, emit);
  emit_sync_applied(emit, workspace_id, report);
  engine_state(engine).refresh_spaces.exchange(true);
  engine_state(engine).wake_now.exchange(true);
  return report.applied;
}

}  // namespace norvo::sync
