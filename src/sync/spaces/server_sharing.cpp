/*
 * Speaks to the server's sharing endpoints and turns the replies into typed records. Lists go
 * through one strict reader: a reply with a single unreadable record is refused whole. Two calls
 * also write here, both only after the server has answered: the permission switches, and the key
 * rotation, which builds on the member list to seal a new key for each remaining member. Ids are
 * checked before they are put into a path.
 */
#include "sync/spaces/server_sharing.h"

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

// The fields of a record read from an object by name or from an array by
// position; nothing when the element is neither or has the wrong count.
class Fields {
 public:
  // The values follow the order of the names, so the indexes used by the readers are positions in
  // that list. They point into v, which must outlive this object. For five names, an array of four
  // is refused, while an object is accepted with whatever it has: a missing name becomes a null
  // pointer and extra names are ignored.
  Fields(const json::Value& v, std::initializer_list<const char*> names) {
    if (v.is_object()) {
      for (const char* n : names) {
        auto it = v.find(n);
        values_.push_back(it == v.end() ? nullptr : &*it);
      }
      ok_ = true;
    } else if (v.is_array() && v.size() == names.size()) {
      for (std::size_t i = 0; i < names.size(); ++i) values_.push_back(&v[i]);
      ok_ = true;
    }
  }
  bool ok() const { return ok_; }
  // Check ok() first: for an element of the wrong shape values_ is empty, and no index is valid.
  std::optional<std::string> text(std::size_t i) const {
    if (!values_[i] || !values_[i]->is_string()) return std::nullopt;
    return values_[i]->get<std::string>();
  }
  // Missing or null is none; anything else but a text does not read.
  bool optional_text(std::size_t i, std::optional<std::string>& out) const {
    if (!values_[i] || values_[i]->is_null()) return true;
    if (!values_[i]->is_string()) return false;
    out = values_[i]->get<std::string>();
    return true;
  }
  const json::Value* at(std::size_t i) const { return values_[i]; }

 private:
  bool ok_ = false;
  std::vector<const json::Value*> values_;
};

// One unreadable record refuses the whole list instead of shortening it. Rotation depends on this:
// a member silently left out would get no delivery of the new key.
template <class T>
std::vector<T> read_list(const json::Value& reply, const char* key) {
  if (!reply.is_object()) throw unexpected_reply();
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) throw unexpected_reply();
  std::vector<T> out;
  for (const auto& e : *it) {
    auto r = T::read(e);
    if (!r) throw unexpected_reply();
    out.push_back(std::move(*r));
  }
  return out;
}

// Writes an explicit null, so the name is present in the object even without a value.
json::Ordered optional_json(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

// The id goes into the path as it stands, so callers run parse_uuid_v4 on it first.
std::string space_path(std::string_view workspace_id) { return "/sync/workspaces/" + std::string(workspace_id); }

}  // namespace

json::Ordered ReceivedInviteDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["inviteId"] = invite_id;
  o["workspaceId"] = workspace_id;
  o["role"] = role;
  o["inviterName"] = inviter_name;
  o["createdAt"] = created_at;
  return o;
}

std::optional<ReceivedInviteDto> ReceivedInviteDto::read(const json::Value& v) {
  Fields f(v, {"inviteId", "workspaceId", "role", "inviterName", "createdAt"});
  if (!f.ok()) return std::nullopt;
  auto a = f.text(0), b = f.text(1), c = f.text(2), d = f.text(3), e = f.text(4);
  if (!a || !b || !c || !d || !e) return std::nullopt;
  return ReceivedInviteDto{*a, *b, *c, *d, *e};
}

json::Ordered OpenInviteDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["inviteId"] = invite_id;
  o["role"] = role;
  o["status"] = status;
  o["label"] = label;
  o["accountId"] = optional_json(account_id);
  o["publicKey"] = optional_json(public_key);
  o["createdAt"] = created_at;
  return o;
}

std::optional<OpenInviteDto> OpenInviteDto::read(const json::Value& v) {
  Fields f(v, {"inviteId", "role", "status", "label", "accountId", "publicKey", "createdAt"});
  if (!f.ok()) return std::nullopt;
  OpenInviteDto out;
  auto id = f.text(0), role = f.text(1), status = f.text(2), label = f.text(3), created = f.text(6);
  if (!id || !role || !status || !label || !created) return std::nullopt;
  // Null or missing passes here, but a value of another type does not: an accountId of 7 makes the
  // whole record unreadable.
  if (!f.optional_text(4, out.account_id) || !f.optional_text(5, out.public_key)) return std::nullopt;
  out.invite_id = *id;
  out.role = *role;
  out.status = *status;
  out.label = *label;
  out.created_at = *created;
  return out;
}

json::Ordered MemberDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["accountId"] = account_id;
  o["displayName"] = display_name;
  o["username"] = username;
  o["role"] = role;
  o["owner"] = owner;
  o["joinedAt"] = joined_at;
  o["publicKey"] = optional_json(public_key);
  return o;
}

std::optional<MemberDto> MemberDto::read(const json::Value& v) {
  Fields f(v, {"accountId", "displayName", "username", "role", "owner", "joinedAt", "publicKey"});
  if (!f.ok()) return std::nullopt;
  MemberDto out;
  auto id = f.text(0), name = f.text(1), user = f.text(2), role = f.text(3), joined = f.text(5);
  if (!id || !name || !user || !role || !joined) return std::nullopt;
  // Owner has to be a real boolean; a missing value or the text "true" makes the record unreadable
  // instead of being taken as false.
  if (!f.at(4) || !f.at(4)->is_boolean()) return std::nullopt;
  if (!f.optional_text(6, out.public_key)) return std::nullopt;
  out.account_id = *id;
  out.display_name = *name;
  out.username = *user;
  out.role = *role;
  out.owner = f.at(4)->get<bool>();
  out.joined_at = *joined;
  return out;
}

std::vector<ReceivedInviteDto> fetch_received_invites(SyncEngine& engine) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) return {};
  return read_list<ReceivedInviteDto>(engine.account_client()->authorized_call("GET", "/sync/invites"), "invites");
}

std::vector<OpenInviteDto> list_space_invites(SyncEngine& engine, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  return read_list<OpenInviteDto>(engine.account_client()->authorized_call("GET", space_path(workspace_id) + "/invites"),
                                  "invites");
}

void cancel_invite_remote(SyncEngine& engine, std::string_view workspace_id, std::string_view invite_id) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(invite_id);
  engine.account_client()->authorized_call("DELETE", space_path(workspace_id) + "/invites/" + std::string(invite_id));
}

// The local switches are taken from the server's reply, not from the argument, and read back in
// the same transaction, so the answer is what is stored here. The request ends before the database
// lock is taken.
db::EditorPermissions put_space_permissions(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                            const db::EditorPermissions& permissions) {
  parse_uuid_v4(workspace_id);
  const json::Value reply =
      engine.account_client()->authorized_call("PUT", space_path(workspace_id) + "/permissions", permissions.to_value());
  return locked(db, [&](sqlite3* c) {
    db::Transaction tx(c);
    set_link_editor_flags(c, workspace_id, reply);
    auto stored = db::space_editor_permissions(c, workspace_id);
    tx.commit();
    return stored;
  });
}

std::vector<MemberDto> fetch_space_members(SyncEngine& engine, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  return read_list<MemberDto>(engine.account_client()->authorized_call("GET", space_path(workspace_id) + "/members"),
                              "members");
}

// Draws a random key, seals it for each remaining member, sends the sealed copies in one request
// and only then changes the local link. An error at any point up to the server's answer leaves the
// stored keys as they were. With the link at version 4, the new key is version 5 and version 4 is
// kept beside it.
std::int64_t rotate_space_key(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                              const std::optional<std::string>& remove) {
  parse_uuid_v4(workspace_id);
  if (remove) parse_uuid_v4(*remove);
  const auto link = locked(db, [&](sqlite3* c) { return load_sync_link(c, workspace_id); });
  if (!link) {
    throw CommandError(CommandErrorCode::ValidationError, "Este espaço não está sincronizado neste computador.");
  }
  const std::string account = require_sync_session(engine);
  Key32 key = random_key();
  // Declared after the key, so it is destroyed first and wipes it on each way out, thrown errors
  // included.
  struct Wiped {
    Key32& k;
    ~Wiped() { wipe(k); }
  } wiped{key};
  const std::int64_t version = link->key_version + 1;
  const auto members = fetch_space_members(engine, workspace_id);
  json::Value deliveries = json::Value::array();
  std::optional<Bytes> own;
  for (const auto& m : members) {
    // Skipped before the public key is looked at, so a member who has not published one can still
    // be removed.
    if (remove && m.account_id == *remove) continue;
    const auto public_key = m.public_key ? decode_key32(*m.public_key) : std::nullopt;
    // One remaining member without a readable key stops the rotation before anything is sent;
    // going on would leave that member unable to open what the new key seals.
    if (!public_key) {
      throw CommandError(CommandErrorCode::ValidationError,
                         m.display_name +
                             " ainda não ligou a sincronização da conta; a chave não pode ser trocada agora.");
    }
    Bytes sealed = seal_delivery_for(*public_key, key, workspace_id, static_cast<std::uint32_t>(version)).take();
    if (m.account_id == account) own = sealed;
    json::Value d = json::Value::object();
    d["accountId"] = m.account_id;
    d["deliveredKey"] = encode_base64(sealed);
    deliveries.push_back(std::move(d));
  }
  // The local link needs its own sealed copy. This also refuses removing the signed-in account
  // itself: it was skipped above, so there is no copy for it.
  if (!own) throw CommandError(CommandErrorCode::ValidationError, "Você não participa deste espaço.");
  json::Value body = json::Value::object();
  body["deliveries"] = std::move(deliveries);
  body["keyVersion"] = version;
  if (remove) {
    body["remove"] = *remove;
  } else {
    body["remove"] = nullptr;
  }
  // The turning point: if this throws, the link still holds the old version; once it returns, the
  // server has the new one and the local link must follow.
  engine.account_client()->authorized_call("POST", space_path(workspace_id) + "/rotate", body);
  // One transaction, so the old version is not put aside without the link moving on, nor the link
  // moved with the old version lost.
  locked(db, [&](sqlite3* c) {
    db::Transaction tx(c);
    // The version being replaced stays readable for what it sealed.
    save_space_key(c, workspace_id, link->key_version, link->delivered_key);
    set_link_key(c, workspace_id, version, *own);
    tx.commit();
  });
  // Comes after the commit, so the engine's entry for the space is not dropped for a change that
  // could still fail.
  drop_space_entry(engine, workspace_id);
  return version;
}

void remove_member_with_rotation(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                 std::string_view account_id) {
  // Removing a member is a rotation that leaves them out: the same request names the member and
  // carries the new key for the others.
  rotate_space_key(engine, db, workspace_id, std::string(account_id));
}

}  // namespace norvo::sync
