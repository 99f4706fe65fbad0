/*
 * Lets one computer of an account ask the others for the sync key. The asking computer posts its
 * public key, another one lists the waiting requests and answers with sealed bytes or a refusal,
 * and the first reads the outcome by id. The server checks only the length and first byte of the
 * sealed bytes, then stores and passes them on. A row in sync_approvals starts as PENDING and
 * becomes APPROVED or DECLINED; expiry is worked out on reading. New requests and answers raise
 * the account's tick inside the transaction and ring the waiting polls after it.
 */
#include "server/sharing/approvals.h"

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/core/base64.h"
#include "server/sync/sync_routes.h"

namespace norvo::server {

namespace {

// Counts bytes, not letters: an accented letter takes two in UTF-8.
constexpr std::size_t kMaxDeviceNameBytes = 200;
// Both delivery limits are inclusive and count the leading format byte.
constexpr std::size_t kMinDeliveryBytes = 73;
constexpr std::size_t kMaxDeliveryBytes = 200;

ApiError invalid_field(std::string message) { return {400, "INVALID_FIELD", std::move(message)}; }
// The same answer covers an unknown id, another account's request and, when answering, one already
// answered or expired, so the caller cannot tell them apart.
ApiError request_gone() { return {404, "NOT_FOUND", "Este pedido não existe mais ou passou do prazo."}; }

// A waiting request past its time reads as expired; nothing rewrites it.
std::string status_at(const std::string& stored, std::int64_t expires_ms, std::int64_t now_ms) {
  // The deadline itself already counts as expired, matching expires_ms > ?3 in list_approvals.
  // Only PENDING expires: an approved request keeps its status, so its computer can still collect
  // the key after the deadline.
  if (stored == "PENDING" && now_ms >= expires_ms) return "EXPIRED";
  return stored;
}

Reply request_approval(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto public_key = from_base64(body.text("publicKey"));
  // The length is checked after decoding: 32 bytes, which are 44 characters of padded base64.
  if (!public_key || public_key->size() != 32) throw invalid_field("Chave pública inválida.");
  const auto device_name = trimmed(body.text("deviceName"));
  if (device_name.size() > kMaxDeviceNameBytes) throw invalid_field("Nome do computador grande demais.");
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto keys = ctx.db.prepare("SELECT 1 FROM sync_account_keys WHERE account_id = ?1");
    keys.bind(1, caller.account_id);
    // Without stored account keys, sync was not turned on and the other computers have nothing to
    // hand over.
    if (!keys.step()) throw ApiError(409, "NO_KEYS", "Esta conta ainda não ligou a sincronização.");
    // One request per computer: a new one replaces what it asked before.
    ctx.db.prepare("DELETE FROM sync_approvals WHERE device_id = ?1").bind(1, caller.device_id).run();
    const auto id = new_uuid_v4().to_string();
    const auto now = ctx.clock.now_ms();
    const auto expires = now + kApprovalLifetimeMs;
    ctx.db
        .prepare(
            "INSERT INTO sync_approvals (id, account_id, device_id, public_key, device_name, created_ms, expires_ms, "
            "status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'PENDING')")
        .bind(1, id)
        .bind(2, caller.account_id)
        .bind(3, caller.device_id)
        .bind_blob(4, *public_key)
        .bind(5, device_name)
        .bind(6, now)
        .bind(7, expires)
        .run();
    // Raised in the same transaction as the insert, so a poll that sees the new counter also finds
    // the request.
    raise_account_tick(ctx.db, caller.account_id);
    json::Ordered out = json::Ordered::object();
    out["approvalId"] = id;
    out["expiresAt"] = record_time(expires);
    return Reply::json(out);
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

Reply list_approvals(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    // Leaves out the caller's own request, which it may not answer, and requests past their time,
    // which still say PENDING in the table.
    auto st = ctx.db.prepare(
        "SELECT id, public_key, device_name, created_ms FROM sync_approvals WHERE account_id = ?1 AND device_id != ?2 "
        "AND status = 'PENDING' AND expires_ms > ?3 ORDER BY created_ms, id");
    st.bind(1, caller.account_id).bind(2, caller.device_id).bind(3, ctx.clock.now_ms());
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered a = json::Ordered::object();
      a["approvalId"] = st.text(0);
      a["publicKey"] = to_base64(st.blob(1));
      // A computer without a name is left for the client to call.
      if (const auto name = st.text(2); !name.empty()) a["deviceName"] = name;
      a["createdAt"] = record_time(st.integer(3));
      list.push_back(std::move(a));
    }
    json::Ordered out = json::Ordered::object();
    out["approvals"] = std::move(list);
    return Reply::json(out);
  });
}

// Approving or declining: a waiting request of the caller's account that
// another of its computers made.
Reply answer_approval(AccountContext& ctx, Call& call, bool approve) {
  // Stays empty when declining, and the body is not read then.
  std::optional<std::string> sealed;
  if (approve) {
    auto body = call.body();
    sealed = from_base64(body.text("sealed"));
    // The size tests come first, so reading byte 0 is valid. That byte must be 0x01; nothing else
    // in the content is checked.
    if (!sealed || sealed->size() < kMinDeliveryBytes || sealed->size() > kMaxDeliveryBytes ||
        static_cast<unsigned char>((*sealed)[0]) != 0x01) {
      throw invalid_field("Chave entregue em formato desconhecido.");
    }
  }
  const std::string& id = call.params.at(0);
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT device_id, status, expires_ms FROM sync_approvals WHERE id = ?1 AND account_id = ?2");
    st.bind(1, id).bind(2, caller.account_id);
    // An answered request is no longer PENDING, so a second answer gets 404 and the first one
    // stands. The check and the update share a transaction, so no other answer can slip in
    // between.
    if (!st.step() || status_at(st.text(1), st.integer(2), ctx.clock.now_ms()) != "PENDING") throw request_gone();
    // A computer cannot approve or decline its own request; the answer has to come from another
    // one.
    if (st.text(0) == caller.device_id) throw forbidden();
    auto up = ctx.db.prepare("UPDATE sync_approvals SET status = ?1, sealed = ?2 WHERE id = ?3");
    up.bind(1, approve ? "APPROVED" : "DECLINED");
    if (sealed) {
      up.bind_blob(2, *sealed);
    } else {
      up.bind_null(2);
    }
    up.bind(3, id).run();
    raise_account_tick(ctx.db, caller.account_id);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

// Only the computer that asked reads the outcome of its request.
Reply approval_status(AccountContext& ctx, Call& call) {
  const std::string& id = call.params.at(0);
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare(
        "SELECT status, expires_ms, sealed FROM sync_approvals WHERE id = ?1 AND account_id = ?2 AND device_id = ?3");
    // All three must match, so another computer of the same account gets 404. So does the asking
    // computer with an old id, once a newer request has replaced that row.
    st.bind(1, id).bind(2, caller.account_id).bind(3, caller.device_id);
    if (!st.step()) throw request_gone();
    const auto status = status_at(st.text(0), st.integer(1), ctx.clock.now_ms());
    json::Ordered out = json::Ordered::object();
    out["status"] = status;
    // The sealed bytes appear only with APPROVED. Reading does not remove them, so a client that
    // lost the reply can ask again.
    if (status == "APPROVED" && !st.is_null(2)) out["sealed"] = to_base64(st.blob(2));
    return Reply::json(out);
  });
}

}  // namespace

// Approve and decline share one handler, told apart by the flag. The handlers hold ctx by
// reference, so it must outlive the router.
void add_approval_routes(Router& router, AccountContext& ctx) {
  router.add("POST", "/v1/sync/approvals", [&ctx](Call& call) { return request_approval(ctx, call); });
  router.add("GET", "/v1/sync/approvals", [&ctx](Call& call) { return list_approvals(ctx, call); });
  router.add("GET", "/v1/sync/approvals/{}", [&ctx](Call& call) { return approval_status(ctx, call); });
  router.add("POST", "/v1/sync/approvals/{}/approve", [&ctx](Call& call) { return answer_approval(ctx, call, true); });
  router.add("POST", "/v1/sync/approvals/{}/decline", [&ctx](Call& call) { return answer_approval(ctx, call, false); });
}

}  // namespace norvo::server
