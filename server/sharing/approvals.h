// A new computer of an account asks for the account key: its request (a
// public key made for this one request and the computer's name), the
// account's other computers listing and approving or declining it, and the
// requester reading the outcome. The sealed key is kept as it came and
// handed only to the computer that asked.
#pragma once

#include <cstdint>

#include "server/account/accounts.h"

namespace norvo::server {

inline constexpr std::int64_t kApprovalLifetimeMs = 15LL * 60 * 1000;

// POST and GET /sync/approvals, GET /sync/approvals/{id}, and its
// /approve and /decline.
void add_approval_routes(Router& router, AccountContext& ctx);

}  // namespace norvo::server
