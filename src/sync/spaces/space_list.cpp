/*
 * Brings the linked spaces of the signed-in account in line with the server's list of spaces. For
 * each link, a missing entry means the membership ended and the space is unlinked but kept;
 * otherwise role, owner and switches are stored, a newer key is taken, and on an administrator's
 * computer the key is rotated if asked and handed to invitees. Requests run outside the database
 * lock, so helpers load the link again instead of relying on what was read before.
 */
#include "sync/spaces/space_list.h"

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/received/received_traces.h"
#include "sync/spaces/server_sharing.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

CommandError unexpected_list() {
  return CommandError(CommandErrorCode::StorageError, "Resposta do servidor em formato inesperado.");
}

// The answer points into the list, which must outlive it. Elements without a matching workspaceId
// are passed over; null means that the space is not there, which the list step treats as having
// left.
const json::Value* entry_for(const json::Value& list, const std::string& space) {
  for (const auto& e : list)
    if (e.is_object() && e.contains("workspaceId") && e["workspaceId"] == space) return &e;
  return nullptr;
}

// Unlinking, the new role and the notice are one transaction, so the space cannot end up unlinked
// without the user being told. The result says whether this call did the unlinking; if not, there
// is nothing to drop or log.
void leave_space(SyncEngine& engine, db::DbState& db, const std::string& space) {
  const bool left = locked(db, [&](sqlite3* c) {
    db::Transaction tx(c);
    // The link this read loaded may be gone by now: a leave from this
    // computer unlinked the space and wrote its own notice meanwhile.
    if (!load_sync_link(c, space)) return false;
    db::Statement st(c, "SELECT name FROM workspaces WHERE id = ?1");
    st.bind(1, space);
    const std::string name = st.step() ? st.text(0) : std::string();
    unlink_space_local(c, space);
    // The membership's role no longer applies: someone who was a viewer becomes the administrator
    // of the copy kept here.
    set_member_role_local(c, space, "ADMIN");
    insert_sync_notice(c, space, "WORKSPACE", space, "LEFT_SPACE",
                       "Você não participa mais de “" + name +
                           "”. A cópia fica neste computador, só para você, e não sincroniza mais.",
                       std::nullopt);
    tx.commit();
    return true;
  });
  if (!left) return;
  drop_space_entry(engine, space);
  write_log(LogLevel::Info, "[Norvo Sincronização] Este computador não participa mais de um espaço; a cópia ficou.");
}

// An administrator's computer changes the key the server asks to change
// and hands every key version it holds to those who accepted an invitation.
void administer_space(SyncEngine& engine, db::DbState& db, const std::string& space, const json::Value& entry) {
  if (entry.contains("needsRotation") && entry["needsRotation"].is_boolean() && entry["needsRotation"].get<bool>()) {
    // A failed rotation, for instance because a member has no public key yet, is only logged; the
    // invitees below still get the keys held now.
    try {
      rotate_space_key(engine, db, space, std::nullopt);
    } catch (const CommandError& e) {
      write_log(LogLevel::Aviso, "[Norvo Sincronização] Chave do espaço não trocada agora: " + e.message);
    }
  }
  // Loaded after the rotation on purpose: if it went from version 4 to 5, the deliveries must name
  // 5 and include its key.
  const auto link = locked(db, [&](sqlite3* c) { return load_sync_link(c, space); });
  if (!link) return;
  const auto keys = load_space_keys(engine, db, *link);
  for (const auto& invite : list_space_invites(engine, space)) {
    // Nobody to seal for yet, or no key to seal with; the invitation is looked at again on the
    // next run.
    if (!invite.account_id || !invite.public_key) continue;
    const auto recipient = decode_key32(*invite.public_key);
    if (!recipient) continue;
    // Caught for each invitation, so one that fails does not hold back the deliveries after it.
    try {
      parse_uuid_v4(invite.invite_id);
      json::Value sealed = json::Value::array();
      // Older versions go along, so the invitee can also open what they sealed. With versions 3, 4
      // and 5 held and the link at 5, the body carries three sealed keys and keyVersion 5.
      for (const auto& k : keys) {
        json::Value one = json::Value::object();
        one["deliveredKey"] =
            encode_base64(seal_delivery_for(*recipient, k.key, space, static_cast<std::uint32_t>(k.version)).take());
        one["keyVersion"] = k.version;
        sealed.push_back(std::move(one));
      }
      json::Value body = json::Value::object();
      body["keyVersion"] = link->key_version;
      body["keys"] = std::move(sealed);
      engine.account_client()->authorized_call("POST", "/sync/invites/" + invite.invite_id + "/deliver", body);
    } catch (const CommandError& e) {
      write_log(LogLevel::Aviso,
                "[Norvo Sincronização] Chave do convite " + invite.invite_id + " não entregue agora: " + e.message);
    }
  }
}

// Takes the key only when the listed version is higher than the link's: at version 4, a listed 4
// or 3 answers false and a 5 is stored. A missing version, or one that is not an integer, also
// answers false.
bool take_listed_key(SyncEngine& engine, db::DbState& db, const SyncLink& link, const json::Value& entry) {
  const auto* version = entry.contains("keyVersion") ? &entry["keyVersion"] : nullptr;
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() <= link.key_version) return false;
  // Done before the database lock is taken; if it throws, nothing has been stored and the link
  // keeps its version.
  const KeyDelivery delivery = apply_key_delivery(engine, entry);
  locked(db, [&](sqlite3* c) {
    for (const auto& [v, bytes] : delivery.deliveries)
      save_space_key(c, link.workspace_id, static_cast<std::int64_t>(v), bytes);
    set_link_key(c, link.workspace_id, static_cast<std::int64_t>(delivery.key_version), delivery.delivered_key);
  });
  drop_space_entry(engine, link.workspace_id);
  return true;
}

}  // namespace

// The same key check for a single space, outside the list step. A space that is not linked answers
// false without a request, and one missing from the server's list also answers false: unlinking is
// left to sync_space_list_step.
bool take_newer_space_key(SyncEngine& engine, db::DbState& db, const std::string& space) {
  const auto link = locked(db, [&](sqlite3* c) { return load_sync_link(c, space); });
  if (!link) return false;
  const json::Value reply = engine.account_client()->authorized_call("GET", "/sync/workspaces");
  if (!reply.is_object() || !reply.contains("workspaces") || !reply["workspaces"].is_array()) throw unexpected_list();
  const json::Value* entry = entry_for(reply["workspaces"], space);
  return entry != nullptr && take_listed_key(engine, db, *link, *entry);
}

// Answers the spaces whose membership data changed here, including those just left. A key taken or
// rotated does not add a space to the answer.
std::vector<std::string> sync_space_list_step(SyncEngine& engine, db::DbState& db) {
  const std::string account = require_sync_session(engine);
  std::vector<SyncLink> kept;
  for (auto& link : ready_sync_links(engine, db))
    if (link.account_id == account) kept.push_back(std::move(link));
  std::vector<std::string> changed;
  if (kept.empty()) return changed;
  const json::Value reply = engine.account_client()->authorized_call("GET", "/sync/workspaces");
  // A reply of the wrong shape must throw here: read as an empty list, it would make each linked
  // space look left and unlink it.
  if (!reply.is_object() || !reply.contains("workspaces") || !reply["workspaces"].is_array()) throw unexpected_list();
  const json::Value& list = reply["workspaces"];
  for (const auto& link : kept) {
    const json::Value* entry = entry_for(list, link.workspace_id);
    if (entry == nullptr) {
      leave_space(engine, db, link.workspace_id);
      changed.push_back(link.workspace_id);
      continue;
    }
    // Without a readable role the space is treated as view only, which also skips the
    // administrator's work below.
    std::string role = "VIEWER";
    if (entry->contains("role") && (*entry)["role"].is_string()) role = (*entry)["role"].get<std::string>();
    std::optional<std::string> owner;
    if (entry->contains("ownerAccountId") && (*entry)["ownerAccountId"].is_string()) {
      owner = (*entry)["ownerAccountId"].get<std::string>();
    }
    const json::Value permissions = entry->contains("permissions") ? (*entry)["permissions"] : json::Value();
    // Each setter writes only what differs, so a row it touched is a change
    // the page has to read again (the rail's titles follow the role).
    const bool differs = locked(db, [&](sqlite3* c) {
      // The counter belongs to the connection and is read twice under one lock, so the difference
      // comes from the three setters alone.
      const auto before = sqlite3_total_changes64(c);
      set_member_role_local(c, link.workspace_id, role);
      set_link_owner(c, link.workspace_id, owner);
      set_link_editor_flags(c, link.workspace_id, permissions);
      return sqlite3_total_changes64(c) != before;
    });
    if (differs) changed.push_back(link.workspace_id);
    // Before the administrator's work, because a rotation counts on from the stored version and
    // the deliveries send the keys held here.
    take_listed_key(engine, db, link, *entry);
    if (role != "ADMIN") continue;
    administer_space(engine, db, link.workspace_id, *entry);
  }
  return changed;
}

}  // namespace norvo::sync
