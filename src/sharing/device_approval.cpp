/*
 * Carries the account secret from one computer to another through a server that sees it sealed.
 * The requesting side posts a fresh public key and keeps the pair with the approval id in the
 * engine's single slot; each later check reads the slot, asks for the status and, once approved,
 * opens the secret, compares it with the account's public key, stores it and only then empties the
 * slot. The approving side lists the requests with a code worked out from the same two public
 * keys, then looks the chosen one up again by id and seals the held secret to its key.
 */
#include "sharing/device_approval.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "account/account_client.h"
#include "account/devices.h"
#include "core/errors.h"
#include "core/ids.h"
#include "platform/texts.h"
#include "sync/keys/account_keys.h"

namespace norvo::sharing {

namespace {

using sync::Bytes;
using sync::Key32;
using sync::KeyPair;

// The engine's slot is one text: the request's secret and public key (32
// bytes each) followed by the approval id. Anything shorter holds no
// request.
constexpr std::size_t kKeysInSlot = 64;

account::AccountClient& client_of(SyncEngine& engine) {
  if (!engine.account_client()) throw account::not_signed_in();
  return *engine.account_client();
}

using json::member;

std::string text_or(const json::Value& v, const char* key, const std::string& fallback) {
  // A value of another type counts as missing, so a null status reads as the fallback; an empty
  // string that is present is returned as it is.
  const auto* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : fallback;
}

CommandError invalid(const char* message) { return {CommandErrorCode::ValidationError, message}; }

// One message for every way listed_key can come back empty: no list, no such id, or a key that is
// missing or does not decode.
CommandError request_gone() { return invalid("Este pedido não existe mais ou passou do prazo."); }

// Empties the slot when it still holds this request: a request made
// meanwhile stays.
void drop_pending_request(SyncEngine& engine, const std::string& approval_id) {
  const std::optional<SecretText> slot = engine.approval_slot();
  if (!slot || slot->size() < kKeysInSlot) return;
  // Compares everything after the 64 key bytes, so an id that merely begins the same does not
  // match.
  if (slot->compare(kKeysInSlot, std::string::npos, approval_id) != 0) return;
  engine.drop_approval_slot(*slot);
}

// The public key of the element listed under `approvals` with this id.
std::optional<Key32> listed_key(const json::Value& reply, const std::string& approval_id) {
  const auto* list = member(reply, "approvals");
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& a : *list) {
    const auto* id = member(a, "approvalId");
    if (!id || !id->is_string() || id->get<std::string>() != approval_id) continue;
    const auto* key = member(a, "publicKey");
    // The first element with the id decides: without a key in text form the search ends here and
    // later elements are not tried.
    if (!key || !key->is_string()) return std::nullopt;
    return sync::decode_key32(key->get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

// Holds what the page may show. The key pair made for the request is left out and stays in the
// engine's slot.
json::Ordered ApprovalRequestDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["approvalId"] = approval_id;
  o["code"] = code;
  o["expiresAt"] = expires_at;
  return o;
}

json::Ordered PendingApprovalDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["approvalId"] = approval_id;
  o["deviceName"] = device_name;
  o["code"] = code;
  o["createdAt"] = created_at;
  return o;
}

std::optional<PendingRequest> pending_request(SyncEngine& engine) {
  const std::optional<SecretText> slot = engine.approval_slot();
  if (!slot || slot->size() < kKeysInSlot) return std::nullopt;
  PendingRequest out;
  // Must mirror the layout written by keep_pending_request; the size check above makes both
  // 32-byte copies stay within the text.
  std::memcpy(out.pair.secret.data(), slot->data(), 32);
  std::memcpy(out.pair.public_key.data(), slot->data() + 32, 32);
  out.approval_id = slot->substr(kKeysInSlot);
  return out;
}

void keep_pending_request(SyncEngine& engine, const std::string& approval_id, const KeyPair& pair) {
  // Built at its full size, so the secret never sits in a buffer left behind.
  SecretText slot(kKeysInSlot + approval_id.size(), '\0');
  // The secret fills bytes 0 to 31, the public key 32 to 63, and the id the rest: with a
  // 36-character id the slot is 100 bytes long.
  std::memcpy(slot.data(), pair.secret.data(), 32);
  std::memcpy(slot.data() + 32, pair.public_key.data(), 32);
  std::memcpy(slot.data() + kKeysInSlot, approval_id.data(), approval_id.size());
  engine.keep_approval_slot(std::move(slot));
}

ApprovalRequestDto sync_request_approval(SyncEngine& engine) {
  // Each state answers in its own words: only a computer that lacks the key
  // of an account that has one asks for it.
  const std::string state = sync::account_key_state(engine);
  if (state == "SIGNED_OUT" || state == "MISSING") throw sync::sync_state_error(state);
  if (state != "NEEDS_RECOVERY") throw invalid("Este computador já tem a chave da conta.");
  auto& client = client_of(engine);
  const Key32 account_public = sync::require_server_keys(client);
  const KeyPair pair = KeyPair::generate();
  json::Value body = json::Value::object();
  body["publicKey"] = sync::encode_base64(pair.public_key.data(), pair.public_key.size());
  body["deviceName"] = client.device_label();
  // A refusal leaves the request made before in its place.
  const json::Value reply = client.authorized_call("POST", "/sync/approvals", body);
  ApprovalRequestDto out;
  out.approval_id = text_or(reply, "approvalId", "");
  out.expires_at = text_or(reply, "expiresAt", "");
  // The approving computer passes the account's key first and the request's second as well. Both
  // screens show the same code only while this order is kept on both sides and the request's key
  // arrived unchanged.
  out.code = sync::security_code(account_public, pair.public_key);
  // Done last because the id comes from the server's reply. The slot has room for one request, so
  // this replaces an earlier one.
  keep_pending_request(engine, out.approval_id, pair);
  return out;
}

std::string sync_check_approval(SyncEngine& engine) {
  std::optional<PendingRequest> request = pending_request(engine);
  // Decided before the client is looked up, so a signed-out computer with no request gets "NONE"
  // and not an error.
  if (!request) return "NONE";
  auto& client = client_of(engine);
  const json::Value reply =
      client.authorized_call("GET", "/sync/approvals/" + account::path_segment(request->approval_id));
  const std::string status = text_or(reply, "status", "PENDING");
  if (status == "APPROVED") {
    // Every refusal below keeps the request, so checking again retries.
    const Bytes sealed = sync::decode_base64(text_or(reply, "sealed", ""));
    const std::string context = sync::sync_session_or_message(engine);
    // The context has to equal the one used for sealing; sync_approve_device takes it from the
    // same call.
    auto opened = sync::open_delivery(request->pair, sealed, context);
    if (!opened) throw invalid("A chave que chegou não abriu. Peça a aprovação de novo.");
    Bytes secret = std::move(*opened.value);
    // Checked before the copy of 32 bytes: a shorter secret would be read past its end and a
    // longer one cut to a different key.
    if (secret.size() != 32) {
      sync::wipe(secret);
      throw invalid("A chave que chegou está em formato inesperado.");
    }
    Key32 key{};
    std::memcpy(key.data(), secret.data(), 32);
    sync::wipe(secret);
    // The public half is derived from the secret that arrived, so comparing it with the account's
    // key below tests the secret itself.
    const KeyPair pair = KeyPair::from_secret(key);
    sync::wipe(key);
    const Key32 account_public = sync::require_server_keys(client);
    if (sodium_memcmp(pair.public_key.data(), account_public.data(), 32) != 0)
      throw invalid("A chave que chegou não é a desta conta.");
    // The keyring first: the engine holds the key only once it is kept.
    if (const auto failure = sync::store_account_key(engine, pair))
      throw CommandError(CommandErrorCode::StorageError, platform::texts().session_vault_prefix + *failure);
    sync::hold_account_key(engine, pair);
  }
  // Any status but "PENDING" ends the request, even one unknown here. "APPROVED" gets this far
  // only after the key is stored and held.
  if (status != "PENDING") drop_pending_request(engine, request->approval_id);
  return status;
}

std::vector<PendingApprovalDto> sync_pending_approvals(SyncEngine& engine) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) return {};
  // A computer without a ready key could neither work out the code nor seal the secret, so it
  // lists nothing.
  if (sync::account_key_state(engine) != "READY") return {};
  const std::optional<KeyPair> held = sync::held_account_key(engine);
  if (!held) throw sync::account_key_needed();
  const json::Value reply = engine.account_client()->authorized_call("GET", "/sync/approvals");
  const auto* list = member(reply, "approvals");
  if (!list || !list->is_array()) return {};
  std::vector<PendingApprovalDto> out;
  for (const auto& a : *list) {
    const auto* key_text = member(a, "publicKey");
    if (!key_text || !key_text->is_string()) continue;
    const auto key = sync::decode_key32(key_text->get<std::string>());
    // An entry whose key does not decode is skipped alone; the others are still listed.
    if (!key) continue;
    PendingApprovalDto d;
    d.approval_id = text_or(a, "approvalId", "");
    d.device_name = text_or(a, "deviceName", "Computador novo");
    d.code = sync::security_code(held->public_key, *key);
    d.created_at = text_or(a, "createdAt", "");
    out.push_back(std::move(d));
  }
  return out;
}

void sync_approve_device(SyncEngine& engine, const std::string& approval_id) {
  // The parsed value is not used: the call is there to refuse a malformed id before it becomes
  // part of a request path.
  parse_uuid_v4(approval_id);
  auto& client = client_of(engine);
  const auto request_key = listed_key(client.authorized_call("GET", "/sync/approvals"), approval_id);
  if (!request_key) throw request_gone();
  const std::string context = sync::sync_session_or_message(engine);
  // The key comes into memory with its state, as the listing reads it: the
  // first command after start-up finds it too.
  sync::require_sync_ready(engine);
  const std::optional<KeyPair> held = sync::held_account_key(engine);
  if (!held) throw sync::account_key_needed();
  // Sealed to the request's public key, so opening it takes the secret half that stayed in the
  // requesting computer's slot.
  const Bytes sealed = sync::seal_delivery(*request_key, held->secret, context).take();
  json::Value body = json::Value::object();
  body["sealed"] = sync::encode_base64(sealed);
  client.authorized_call("POST", "/sync/approvals/" + account::path_segment(approval_id) + "/approve", body);
}

void sync_decline_device(SyncEngine& engine, const std::string& approval_id) {
  parse_uuid_v4(approval_id);
  // Neither the list nor the account key is consulted; the id alone names the request.
  client_of(engine).authorized_call("POST", "/sync/approvals/" + account::path_segment(approval_id) + "/decline");
}

}  // namespace norvo::sharing
