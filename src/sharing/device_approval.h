// Handing the account key to a new computer of the same account. The new
// computer makes a key pair for this one request and shows a security code;
// a computer that holds the account key lists the request with the same
// code, and seals the account secret to the request's public key; the new
// computer opens it, checks it is the account's key and keeps it. The
// server only ever carries the sealed bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "sync/keys/seal.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

struct ApprovalRequestDto {
  std::string approval_id;
  std::string code;
  std::string expires_at;
  json::Ordered to_json() const;
};

struct PendingApprovalDto {
  std::string approval_id;
  std::string device_name;
  std::string code;
  std::string created_at;
  json::Ordered to_json() const;
};

// This computer's one waiting request, as the engine keeps it.
struct PendingRequest {
  std::string approval_id;
  sync::KeyPair pair;
};
std::optional<PendingRequest> pending_request(SyncEngine& engine);
void keep_pending_request(SyncEngine& engine, const std::string& approval_id, const sync::KeyPair& pair);

// Requester.
ApprovalRequestDto sync_request_approval(SyncEngine& engine);
// "NONE" without a request; else the server's status ("PENDING" when it
// gives none). "APPROVED" means the account key is now kept here.
std::string sync_check_approval(SyncEngine& engine);

// Approver.
std::vector<PendingApprovalDto> sync_pending_approvals(SyncEngine& engine);
void sync_approve_device(SyncEngine& engine, const std::string& approval_id);
void sync_decline_device(SyncEngine& engine, const std::string& approval_id);

}  // namespace norvo::sharing
