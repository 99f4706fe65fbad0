// A new computer of an account getting the account key from one that holds
// it, against the real norvo-server: the codes both show, the approval and
// the refusal, a replaced request, and every way a delivered key can be
// wrong without this computer keeping anything of it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <new>
#include <regex>

#include "sharing/device_approval.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/recovery.h"
#include "sync/sync_world.h"

namespace norvo::sharing::test {
namespace {

using sync::Bytes;
using sync::Key32;
using sync::KeyPair;
using sync::test::Computer;
using sync::test::error_of;
using sync::test::kKeyTarget;

// A delivery of any plaintext to `recipient` under `context`, as a
// computer would seal it.
Bytes deliver(const Key32& recipient, std::string_view plaintext, std::string_view context) {
  // A fresh pair for each delivery. Its public half travels in the bytes, so the recipient can
  // reach the same shared secret with its own secret key.
  const KeyPair ephemeral = KeyPair::generate();
  Key32 shared{};
  // libsodium returns nonzero when the result would be all zeros, as with a degenerate public key.
  EXPECT_EQ(crypto_scalarmult(shared.data(), ephemeral.secret.data(), recipient.data()), 0);
  // The context goes into the key and into the seal, so a delivery made under one context does not
  // open under another.
  const Key32 key = sync::delivery_key(shared, ephemeral.public_key, recipient, context);
  const Bytes envelope = sync::seal_payload(key, plaintext, context);
  Bytes out;
  // One version byte, 32 bytes of public key and the envelope without its first byte: 1 + 32 + (n
  // - 1) = n + 32.
  out.reserve(envelope.size() + 32);
  out.push_back(sync::kSealVersion);
  out.insert(out.end(), ephemeral.public_key.begin(), ephemeral.public_key.end());
  // The envelope's first byte is skipped because the version byte was already written at the
  // front, ahead of the public key.
  out.insert(out.end(), envelope.begin() + 1, envelope.end());
  return out;
}

// The raw bytes of the key, copied by length, so a zero byte inside does not cut them short.
std::string text_of(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Two computers of one account: `a` holds the account key and `c` has only signed in. Every test
// starts with `c` in need of the key.
class DeviceApproval : public ::testing::Test {
 protected:
  void SetUp() override {
    a.sign_up("ana");
    const sync::RecoverySetupDto dto = sync::sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // Groups are numbered from 1 and start every five characters: for p = 2 the answer is
    // characters 5 to 8.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync::sync_finish_setup(*a.engine, a.db(), answers);
    // Signs in only after the setup has finished, so the account already has a key that this
    // computer lacks. Before that, the state would be a different one.
    c.sign_in("ana");
    ASSERT_EQ(sync::account_key_state(*c.engine), "NEEDS_RECOVERY");
  }

  // Looks at the stored entry itself, apart from what the engine holds in memory; a refused key
  // must be in neither.
  bool key_kept_on_c() { return c.keyring.entries().count(kKeyTarget) > 0; }

  norvo::test::NorvoServer server;
  Computer a{server};
  Computer c{server};
};

TEST_F(DeviceApproval, BothComputersShowOneCodeAndTheApprovalHandsTheKeyOver) {
  const ApprovalRequestDto request = sync_request_approval(*c.engine);
  EXPECT_TRUE(std::regex_match(request.code, std::regex("[0-9]{3} [0-9]{3}"))) << request.code;
  EXPECT_FALSE(request.expires_at.empty());
  const auto listed = sync_pending_approvals(*a.engine);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].approval_id, request.approval_id);
  // The user compares these two texts by eye, so they have to match to the character.
  EXPECT_EQ(listed[0].code, request.code);
  EXPECT_EQ(listed[0].device_name, "Norvo no teste");
  // The computer that asked does not see its own request.
  EXPECT_TRUE(sync_pending_approvals(*c.engine).empty());
  EXPECT_EQ(sync_check_approval(*c.engine), "PENDING");

  sync_approve_device(*a.engine, request.approval_id);
  // This check does the work: it fetches the delivery, keeps the key and clears the request. That
  // is why the same call answers NONE right after.
  EXPECT_EQ(sync_check_approval(*c.engine), "APPROVED");
  EXPECT_EQ(sync_check_approval(*c.engine), "NONE");
  EXPECT_EQ(sync::account_key_state(*c.engine), "READY");
  // The stored entries are compared whole, and the keys in memory after them, so both places must
  // hold what `a` holds.
  EXPECT_EQ(c.keyring.entries().at(kKeyTarget), a.keyring.entries().at(kKeyTarget));
  EXPECT_EQ(sync::engine_state(*c.engine).account_key, sync::engine_state(*a.engine).account_key);
  EXPECT_TRUE(sync_pending_approvals(*a.engine).empty());
}

TEST_F(DeviceApproval, ADeclineEndsTheRequestAndANewOneReplacesTheOld) {
  const auto first = sync_request_approval(*c.engine);
  const auto second = sync_request_approval(*c.engine);
  ASSERT_NE(first.approval_id, second.approval_id);
  const auto listed = sync_pending_approvals(*a.engine);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].approval_id, second.approval_id);
  // The replaced request is no longer in the account's list, so it cannot be approved, and the
  // count below shows that its own address was never called.
  EXPECT_EQ(error_of([&] { sync_approve_device(*a.engine, first.approval_id); }).message,
            "Este pedido não existe mais ou passou do prazo.");
  EXPECT_EQ(sync_check_approval(*c.engine), "PENDING");
  EXPECT_EQ(server.requests("/v1/sync/approvals/" + first.approval_id), 0);

  sync_decline_device(*a.engine, second.approval_id);
  // A decline is reported once and ends the request on this computer; the next check has nothing
  // to ask about.
  EXPECT_EQ(sync_check_approval(*c.engine), "DECLINED");
  EXPECT_EQ(sync_check_approval(*c.engine), "NONE");
  EXPECT_EQ(sync::account_key_state(*c.engine), "NEEDS_RECOVERY");
  EXPECT_FALSE(key_kept_on_c());
}

// The server answers "APPROVED" with bytes that must not be kept: the
// request stays, nothing reaches the keyring or the engine, and checking
// again asks once more.
TEST_F(DeviceApproval, AKeyThatIsNotTheAccountsIsNeverKept) {
  const std::string account = sync::require_sync_session(*c.engine);
  const std::string context = sync::device_approval_context(account);
  // The real account key, taken from the computer that holds it, so that a case can be wrong in
  // one respect and right in all others.
  const Key32 secret = sync::held_account_key(*a.engine)->secret;
  const Key32 stranger = KeyPair::generate().secret;
  // One bad delivery. `sealed` receives the public key of the request under test, because each
  // request brings a new pair and a delivery has to be made for that one.
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const Key32& request_key)> sealed;  // nothing: no `sealed`
    CommandErrorCode code;
    std::string message;
  };
  const std::string unopened = "A chave que chegou não abriu. Peça a aprovação de novo.";
  // The cases go deeper one by one: text that does not decode, bytes that do not open, an opened
  // key of the wrong length, and at last a well-formed key that belongs to another account.
  const std::vector<Case> cases = {
      {"not base64", [](const Key32&) { return std::string("***"); }, CommandErrorCode::StorageError,
       "Resposta do servidor em formato inesperado."},
      {"no sealed bytes", [](const Key32&) { return std::nullopt; }, CommandErrorCode::ValidationError, unopened},
      {"sealed for another account",
       [&](const Key32& k) {
         return sync::encode_base64(deliver(k, text_of(secret), sync::device_approval_context("outra-conta")));
       },
       CommandErrorCode::ValidationError, unopened},
      {"altered on the way",
       [&](const Key32& k) {
         Bytes d = deliver(k, text_of(secret), context);
         // One flipped bit in the last byte is enough for the seal not to open.
         d.back() ^= 0x01;
         return sync::encode_base64(d);
       },
       CommandErrorCode::ValidationError, unopened},
      {"a key of another length",
       [&](const Key32& k) { return sync::encode_base64(deliver(k, text_of(secret).substr(0, 16), context)); },
       CommandErrorCode::ValidationError, "A chave que chegou está em formato inesperado."},
      {"another account's key",
       [&](const Key32& k) { return sync::encode_base64(deliver(k, text_of(stranger), context)); },
       CommandErrorCode::ValidationError, "A chave que chegou não é a desta conta."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // A new request for each case, replacing the one the previous case left waiting.
    const auto request = sync_request_approval(*c.engine);
    // Read from the engine because the answer of the command does not include the key pair.
    const auto pending = pending_request(*c.engine);
    ASSERT_TRUE(pending);
    json::Value reply = {{"status", "APPROVED"}};
    if (auto sealed = t.sealed(pending->pair.public_key)) reply["sealed"] = *sealed;
    // The fault stands in for one reply only. The server itself never saw an approval, so the last
    // check of the case reaches it and finds the request still pending.
    server.fault_status("/v1/sync/approvals/" + request.approval_id, 200, reply);
    const CommandError e = error_of([&] { sync_check_approval(*c.engine); });
    EXPECT_EQ(e.code, t.code);
    EXPECT_EQ(e.message, t.message);
    EXPECT_EQ(sync::account_key_state(*c.engine), "NEEDS_RECOVERY");
    EXPECT_FALSE(key_kept_on_c());
    // Checked besides the keyring: a key held only in memory would work until the program closed
    // and then be gone.
    EXPECT_FALSE(sync::engine_state(*c.engine).account_key);
    ASSERT_TRUE(pending_request(*c.engine));
    EXPECT_EQ(pending_request(*c.engine)->approval_id, request.approval_id);
    EXPECT_EQ(sync_check_approval(*c.engine), "PENDING");
  }
}

TEST_F(DeviceApproval, AKeyringThatRefusesTheKeyLeavesTheRequestToRetry) {
  const auto request = sync_request_approval(*c.engine);
  sync_approve_device(*a.engine, request.approval_id);
  // The delivery is good this time and the failure comes when the key is stored. The engine must
  // not hold the key either, or this computer would seem ready with nothing saved.
  c.keyring.refuse_writes = "coleção trancada";
  const CommandError e = error_of([&] { sync_check_approval(*c.engine); });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(e.message, "Cofre de senhas do sistema: coleção trancada");
  EXPECT_FALSE(sync::engine_state(*c.engine).account_key);
  EXPECT_EQ(sync::account_key_state(*c.engine), "NEEDS_RECOVERY");
  c.keyring.refuse_writes.clear();
  // The server still answers with the approved delivery, so the retry needs no second approval
  // from `a`.
  EXPECT_EQ(sync_check_approval(*c.engine), "APPROVED");
  EXPECT_EQ(sync::account_key_state(*c.engine), "READY");
}

// An id from the server goes into the path as one segment: sent as two,
// the server would not know the address.
TEST_F(DeviceApproval, TheServersIdStaysOneSegmentOfThePath) {
  // Both values are taken as they come: the id is not held to the UUID form here, and the expiry
  // is passed on as plain text.
  server.fault_status("/v1/sync/approvals", 200, {{"approvalId", "pedido/1"}, {"expiresAt", "amanhã"}});
  const auto request = sync_request_approval(*c.engine);
  EXPECT_EQ(request.approval_id, "pedido/1");
  EXPECT_EQ(request.expires_at, "amanhã");
  EXPECT_EQ(error_of([&] { sync_check_approval(*c.engine); }).message,
            "Este pedido não existe mais ou passou do prazo.");
  // An answer that the request is unknown does not clear it on this computer.
  EXPECT_EQ(pending_request(*c.engine)->approval_id, "pedido/1");
}

TEST_F(DeviceApproval, WhatEachSideRefusesOrLeavesOut) {
  Computer signed_out{server};
  // The two questions answer quietly without a session or a request, while asking for an approval
  // is refused with a reason.
  EXPECT_EQ(sync_check_approval(*signed_out.engine), "NONE");
  EXPECT_TRUE(sync_pending_approvals(*signed_out.engine).empty());
  EXPECT_EQ(sync_check_approval(*c.engine), "NONE");
  EXPECT_TRUE(sync_pending_approvals(*c.engine).empty());
  EXPECT_EQ(error_of([&] { sync_request_approval(*a.engine); }).message, "Este computador já tem a chave da conta.");
  EXPECT_EQ(error_of([&] { sync_request_approval(*signed_out.engine); }).message,
            "Entre na sua conta do Norvo para sincronizar.");
  // An account whose keys were never set up. No computer of it could hand a key over, so the user
  // is sent to the setup instead.
  Computer keyless{server};
  keyless.sign_up("mia");
  EXPECT_EQ(error_of([&] { sync_request_approval(*keyless.engine); }).message,
            "Ligue a sincronização da conta antes (chave de recuperação).");
  // Both commands share one signature and must refuse the same malformed id with the same error.
  for (auto* call : {&sync_approve_device, &sync_decline_device}) {
    const CommandError e = error_of([&] { (*call)(*a.engine, "pedido-1"); });
    EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
    EXPECT_EQ(e.message, "Identificador 'pedido-1' inválido: deve ser um UUIDv4 puro RFC 4122.");
  }

  // An element whose key is not 32 bytes is left out, and cannot be
  // approved.
  const std::string bad = "6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", good = "7f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  // One key serves both elements: its first 31 bytes make the bad one and all 32 the good one.
  // Both ids are well-formed UUIDs, so only the key's length sets them apart.
  const Key32 request_key = KeyPair::generate().public_key;
  const json::Value list = {
      {"approvals",
       {{{"approvalId", bad}, {"publicKey", sync::encode_base64(request_key.data(), 31)}, {"deviceName", "Velho"}},
        {{"approvalId", good}, {"publicKey", sync::encode_base64(request_key.data(), 32)}}}}};
  // Served twice, once for the listing below and once for the approval, which reads the list again
  // to find the request.
  server.fault_status("/v1/sync/approvals", 200, list, 2);
  const auto listed = sync_pending_approvals(*a.engine);
  ASSERT_EQ(listed.size(), 1u);
  // The good element came without a device name or a creation time, so the defaults show here. The
  // code is worked out on this side from the account's public key and the request's key.
  EXPECT_EQ(json::write(listed[0].to_json()),
            json::write(json::Ordered({{"approvalId", good},
                           {"deviceName", "Computador novo"},
                           {"code", sync::security_code(sync::held_account_key(*a.engine)->public_key, request_key)},
                           {"createdAt", ""}})
                ));
  EXPECT_EQ(error_of([&] { sync_approve_device(*a.engine, bad); }).message,
            "Este pedido não existe mais ou passou do prazo.");
}

TEST_F(DeviceApproval, TheFirstCommandAfterStartUpApprovesWithTheKeptKey) {
  const ApprovalRequestDto request = sync_request_approval(*c.engine);
  // As after a start: the key is in the keyring, not yet in memory.
  a.engine->forget_account_key();
  // No listing or state query comes first, so the approval has to load the key from the keyring by
  // itself.
  sync_approve_device(*a.engine, request.approval_id);
  EXPECT_EQ(sync_check_approval(*c.engine), "APPROVED");
  EXPECT_EQ(sync::account_key_state(*c.engine), "READY");
}

TEST_F(DeviceApproval, AnExpiredRequestEndsAndLeavesNothingWaiting) {
  sync_request_approval(*c.engine);
  ASSERT_EQ(sync_pending_approvals(*a.engine).size(), 1u);
  // 960 seconds, longer than a request lasts on the server. Only the server's clock moves, so the
  // expiry is its answer.
  server.advance_clock(16 * 60);
  EXPECT_EQ(sync_check_approval(*c.engine), "EXPIRED");
  EXPECT_EQ(sync_check_approval(*c.engine), "NONE");
  // The slot in the engine is emptied too, along with the secret half of the pair it held.
  EXPECT_FALSE(sync::engine_state(*c.engine).pending_approval.has_value());
  EXPECT_TRUE(sync_pending_approvals(*a.engine).empty());
}

// Keeps the compiler from dropping writes to an object about to end.
void seen(void* p) { asm volatile("" : : "r"(p) : "memory"); }

TEST(PendingApprovalSlot, ASecretIsZeroedWhenItIsDroppedOrReplaced) {
  // A short text lives inside the object, so the storage shows what the
  // end of its life left behind.
  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  // Built inside a local buffer, so the bytes can still be looked at once the object has ended.
  auto* held = new (storage) SecretText("segredo");
  seen(held);
  held->~SecretText();
  // The text is made with an explicit length, so the search covers the whole buffer and does not
  // stop at the first zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage), sizeof storage).find("segredo"), std::string::npos);

  // A second object in the same buffer, this time to see what assigning a new secret leaves of the
  // old one.
  seen(new (storage) SecretText("segredo"));
  *reinterpret_cast<SecretText*>(storage) = SecretText("outro");
  seen(storage);
  // Only the first four letters are searched, so an old text that lost just its end would still be
  // found.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage), sizeof storage).find("segr"), std::string::npos);
  // An object placed by hand has to be ended by hand; the buffer going out of scope does not do
  // it.
  reinterpret_cast<SecretText*>(storage)->~SecretText();
}

}  // namespace
}  // namespace norvo::sharing::test
