// What the engine asks the server about sharing a space: the invitations
// sent to this account and those open in a space, cancelling one, the
// editor switches, the member list, and changing a space's key (which is
// also how a member is removed). The pass uses these too, to rotate a key
// the server asks for and to hand the keys to invitees, so they live with
// the engine; the sharing commands sit above. No lock is held across a
// request; the database lock only around the local steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/access.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

struct ReceivedInviteDto {
  std::string invite_id;
  std::string workspace_id;
  std::string role;
  std::string inviter_name;
  std::string created_at;
  json::Ordered to_json() const;
  // An object with the five texts, or an array of exactly five texts.
  static std::optional<ReceivedInviteDto> read(const json::Value& v);
};

struct OpenInviteDto {
  std::string invite_id;
  std::string role;
  std::string status;
  std::string label;
  std::optional<std::string> account_id;
  std::optional<std::string> public_key;
  std::string created_at;
  json::Ordered to_json() const;
  // accountId and publicKey may be missing or null.
  static std::optional<OpenInviteDto> read(const json::Value& v);
};

struct MemberDto {
  std::string account_id;
  std::string display_name;
  std::string username;
  std::string role;
  bool owner = false;
  std::string joined_at;
  std::optional<std::string> public_key;
  json::Ordered to_json() const;
  static std::optional<MemberDto> read(const json::Value& v);
};

// Without a stored session: empty, nothing asked.
std::vector<ReceivedInviteDto> fetch_received_invites(SyncEngine& engine);
std::vector<OpenInviteDto> list_space_invites(SyncEngine& engine, std::string_view workspace_id);
void cancel_invite_remote(SyncEngine& engine, std::string_view workspace_id, std::string_view invite_id);
// The switches as stored here afterwards (those before when the reply
// carries none).
db::EditorPermissions put_space_permissions(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                            const db::EditorPermissions& permissions);

std::vector<MemberDto> fetch_space_members(SyncEngine& engine, std::string_view workspace_id);
// A new key version sealed for every member but `remove`; stored here only
// once the server took it. Answers the new version.
std::int64_t rotate_space_key(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                              const std::optional<std::string>& remove);
void remove_member_with_rotation(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                 std::string_view account_id);

}  // namespace norvo::sync
