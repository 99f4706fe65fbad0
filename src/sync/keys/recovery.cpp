/*
 * Turns 20 random bytes into a typed-back recovery key and uses it to wrap the account secret for
 * the server. Setup runs in two calls that share the engine's pending setup under its mutex: the
 * first draws the bytes and stores them with a key pair, and the finishing call checks two groups,
 * uploads the sealed secret and clears the pending state. Saving the file is possible only between
 * those two. Restoring needs no pending state: it parses the typed key, derives the same wrapping
 * key, opens the server's blob and checks the result against the published public key before
 * storing it.
 */
#include "sync/keys/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/db_error.h"
#include "core/text.h"
#include "core/time.h"
#include "platform/file_dialog_ask.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal_contexts.h"
#include "store/app_settings.h"

namespace norvo::sync {

namespace {

// A character's index here is its 5-bit value, so the order must match the alphabet
// crockford_base32 writes with. I, L, O and U are absent; the parser maps the first three to
// digits and rejects U.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

CommandError groups_differ() {
  return {CommandErrorCode::ValidationError,
          "Os grupos digitados não conferem com a chave. Confira na cópia que você guardou."};
}

CommandError not_this_account() {
  return {CommandErrorCode::ValidationError, "Esta chave de recuperação não é a desta conta."};
}

// Sealing in sync_finish_setup and opening in sync_restore_with_recovery must pass the same
// associated data, or the tag check fails even with the right key.
std::string_view recovery_aad() { return contexts::kRecoveryBlob; }

std::string secret_text(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

}  // namespace

json::Ordered RecoverySetupDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["recoveryKey"] = recovery_key;
  o["ask"] = json::Ordered::array({ask[0], ask[1]});
  return o;
}

// Three digest bytes encode to five characters, the fifth holding just 4 real bits, so the cut
// keeps the first 20 bits of the hash. A random typo therefore passes about once in a million. The
// context prefix keeps this hash apart from other uses of SHA-256.
std::string recovery_check_code(const RecoveryBytes& bytes) {
  std::string input(contexts::kRecoveryCheck);
  input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto digest = sha256(input);
  return crockford_base32(digest.data(), 3).substr(0, 4);
}

// 20 bytes are 160 bits, exactly 32 characters with no padding; the 4 check characters make 36,
// cut into nine groups. sync_finish_setup relies on this fixed layout when it slices the groups
// out again.
std::string format_recovery_key(const RecoveryBytes& bytes) {
  const std::string plain = crockford_base32(bytes.data(), bytes.size()) + recovery_check_code(bytes);
  std::string out;
  for (std::size_t i = 0; i < plain.size(); i += 4) {
    if (i) out += '-';
    out += plain.substr(i, 4);
  }
  return out;
}

Key32 recovery_account_key(const RecoveryBytes& bytes) {
  return derive_key32(bytes.data(), bytes.size(), contexts::kRecoveryWrapSalt, contexts::kRecoveryWrapInfo);
}

// Each byte is reduced to 0..8 and shifted to a 1-based group number. When both fall on the same
// group the second moves to the next one, wrapping from 9 to 1: bytes 2 and 11 give 3 and 4, while
// 8 and 8 give 9 and 1, swapped to 1 and 9.
std::array<int, 2> choose_positions(std::uint8_t e0, std::uint8_t f0) {
  const int e = e0 % 9, f = f0 % 9;
  int first = e + 1;
  int second = f != e ? f + 1 : (e == 8 ? 1 : e + 2);
  if (second < first) std::swap(first, second);
  return {first, second};
}

RecoveryBytes parse_recovery_key(std::string_view typed) {
  std::string chars;
  std::size_t pos = 0;
  while (pos < typed.size()) {
    const char32_t c = next_scalar(typed, pos);
    if (is_white_space(c) || c == U'-') continue;
    char32_t u = c >= U'a' && c <= U'z' ? c - 32 : c;
    if (u == U'I' || u == U'L') u = U'1';
    if (u == U'O') u = U'0';
    // The range test has to come before the narrowing cast: U+0141 cut to one byte would be 0x41
    // and pass as "A".
    if (u > 127 || kAlphabet.find(static_cast<char>(u)) == std::string_view::npos) {
      throw seal_error(SealError::RecoveryKeyMistyped);
    }
    chars += static_cast<char>(u);
  }
  if (chars.size() != 36) throw seal_error(SealError::RecoveryKeyMistyped);
  RecoveryBytes bytes{};
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t out = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    buffer = (buffer << 5) | static_cast<std::uint32_t>(kAlphabet.find(chars[i]));
    bits += 5;
    // At most 7 bits are left over from the round before, so adding 5 yields at most one byte per
    // character. Two characters give 10 bits: the top 8 become a byte and 2 wait. Older bits still
    // in the buffer are cut off by the cast.
    if (bits >= 8) {
      bytes[out++] = static_cast<std::uint8_t>(buffer >> (bits - 8));
      bits -= 8;
    }
  }
  // The check is recomputed from the decoded bytes and compared with the last four normalized
  // characters, so a check typed in lower case still matches.
  if (recovery_check_code(bytes) != chars.substr(32)) {
    wipe(bytes);
    throw seal_error(SealError::RecoveryKeyMistyped);
  }
  return bytes;
}

std::string recovery_file_text(std::string_view key_text) {
  std::string t;
  t += "Norvo \u2014 chave de recupera\u00e7\u00e3o\r\n";
  t += "\r\n";
  t += key_text;
  t += "\r\n\r\n";
  t += "Guarde este arquivo em lugar seguro (pendrive, cofre de senhas, impresso).\r\n";
  t += "Sem esta chave, se voc\u00ea perder todos os seus computadores, ningu\u00e9m \u2014 nem a Quorvelden \u2014 "
       "consegue recuperar suas notas.\r\n";
  return t;
}

// A missing account key gets a fresh pair, while a ready one is reused, so finishing then
// publishes the same public key with a new recovery blob. Nothing is stored or sent here. Calling
// it again replaces the pending setup, and the key shown earlier no longer passes
// sync_finish_setup.
RecoverySetupDto sync_begin_setup(SyncEngine& engine) {
  const std::string state = account_key_state(engine);
  auto pending = std::make_shared<PendingRecoverySetup>();
  if (state == "MISSING") {
    pending->key_pair = KeyPair::generate();
    pending->existing_key = false;
  } else if (state == "READY") {
    auto held = held_account_key(engine);
    if (!held) throw account_key_needed();
    pending->key_pair = *held;
    pending->existing_key = true;
  } else {
    throw sync_state_error(state);
  }
  random_fill(pending->recovery_bytes.data(), pending->recovery_bytes.size());
  std::uint8_t ef[2];
  random_fill(ef, 2);
  pending->ask = choose_positions(ef[0], ef[1]);
  RecoverySetupDto dto{format_recovery_key(pending->recovery_bytes), pending->ask};
  std::lock_guard lock(engine_state(engine).setup_mu);
  engine_state(engine).pending_setup = std::move(pending);
  return dto;
}

// The text is built under the lock, but the dialog runs after the lock is released, so an open
// dialog does not block the other setup calls.
bool sync_save_recovery_file(SyncEngine& engine, platform::FileDialogs* dialogs, const std::string& window) {
  std::string text;
  {
    std::lock_guard lock(engine_state(engine).setup_mu);
    if (!engine_state(engine).pending_setup) {
      throw CommandError(CommandErrorCode::ValidationError, "A chave de recuperação não está mais na tela.");
    }
    text = recovery_file_text(format_recovery_key(engine_state(engine).pending_setup->recovery_bytes));
  }
  platform::SaveFileRequest request{
      .parent_window = window,
      .title = "Salvar a chave de recuperação",
      .file_name = "Norvo - chave de recuperacao.txt",
      .filters = {{"Texto", {"txt"}}},
      .start_folder = std::nullopt,
  };
  const auto chosen = platform::ask_save_location(dialogs, request, "[Norvo Sincronização] Falha no diálogo: ",
                                                  "Não foi possível abrir o diálogo.");
  if (!chosen || !chosen->path) {
    SyncEngine::wipe_text(text);
    return false;
  }
  // The file opens every item of the account: only its owner may read it.
  const int fd = ::open(chosen->path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open applies just to a file it creates; fchmod also narrows one that already
  // existed. A short write counts as failure.
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so the descriptor is released even after a failed write,
  // and an error reported only at close still fails the save.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  SyncEngine::wipe_text(text);
  if (!ok) throw CommandError(CommandErrorCode::StorageError, "Não foi possível salvar o arquivo.");
  return true;
}

// The lock is held through the upload and the local store, so the pending setup cannot be replaced
// midway. If any step throws before the reset, the setup stays pending and the same answers can be
// sent again.
void sync_finish_setup(SyncEngine& engine, db::DbState& db, const std::vector<std::string>& answers) {
  {
    std::lock_guard lock(engine_state(engine).setup_mu);
    if (!engine_state(engine).pending_setup) {
      throw CommandError(CommandErrorCode::ValidationError,
                         "Comece de novo: a chave de recuperação não está mais na tela.");
    }
    PendingRecoverySetup& p = *engine_state(engine).pending_setup;
    std::string key = format_recovery_key(p.recovery_bytes);
    std::vector<std::string> groups;
    // Steps of 5 jump over the hyphen: groups start at 0, 5, 10 and so on up to 40.
    for (std::size_t i = 0; i < key.size(); i += 5) groups.push_back(key.substr(i, 4));
    // The groups are wiped however this block is left.
    struct WipeOnExit {
      std::string& key;
      std::vector<std::string>& groups;
      ~WipeOnExit() {
        SyncEngine::wipe_text(key);
        for (auto& g : groups) SyncEngine::wipe_text(g);
      }
    };
    // Declared after the key and the groups, so it is destroyed before them and its references are
    // still valid when it wipes.
    WipeOnExit wipe_groups{key, groups};
    // The count is checked first because the loop below uses the answer's index to read p.ask.
    if (answers.size() != p.ask.size()) throw groups_differ();
    for (std::size_t i = 0; i < answers.size(); ++i) {
      std::string typed(trim_white_space(answers[i]));
      // Upper-casing goes first so that "o" and "l" also reach the digit replacements: "o1l7"
      // becomes "0117".
      for (char& c : typed) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
      }
      if (typed != groups[static_cast<std::size_t>(p.ask[i] - 1)]) throw groups_differ();
    }
    Key32 wrap = recovery_account_key(p.recovery_bytes);
    const Bytes blob = seal_payload(wrap, secret_text(p.key_pair.secret), recovery_aad());
    wipe(wrap);
    json::Value body = json::Value::object();
    body["publicKey"] = encode_base64(p.key_pair.public_key.data(), 32);
    body["recoveryBlob"] = encode_base64(blob);
    engine.account_client()->authorized_call("PUT", "/sync/keys", body);
    // A reused pair came from the key already held, so only a newly generated one is stored.
    if (!p.existing_key) {
      if (auto failure = store_account_key(engine, p.key_pair)) throw vault_failure(*failure);
    }
    hold_account_key(engine, p.key_pair);
    engine_state(engine).pending_setup.reset();
  }
  mark_recovery_checked(db);
}

// A mistyped key is rejected before the server is asked for anything. The account key is stored
// and held only after the blob has opened and its public key has matched.
void sync_restore_with_recovery(SyncEngine& engine, db::DbState& db, std::string_view typed) {
  require_sync_signed_in(engine);
  RecoveryBytes bytes = parse_recovery_key(typed);
  std::optional<ServerKeys> keys;
  // The bytes are a plain array with no wiping destructor, so each way out has to wipe them by
  // hand.
  try {
    keys = fetch_server_keys(*engine.account_client());
  } catch (...) {
    wipe(bytes);
    throw;
  }
  if (!keys) {
    wipe(bytes);
    throw sync_state_error("MISSING");
  }
  Key32 wrap = recovery_account_key(bytes);
  wipe(bytes);
  // A well-formed recovery key of another account gets this far, and fails here on the tag.
  auto opened = open_payload(wrap, keys->recovery_blob, recovery_aad());
  wipe(wrap);
  if (!opened || opened.value->size() != 32) throw not_this_account();
  Key32 secret{};
  std::memcpy(secret.data(), opened.value->data(), 32);
  wipe(*opened.value);
  KeyPair pair = KeyPair::from_secret(secret);
  wipe(secret);
  // The public key is recomputed from the opened secret; a secret that does not belong to the
  // published key is refused before it can replace anything here. The size test must precede
  // memcmp, which reads 32 bytes.
  if (keys->public_key.size() != 32 || std::memcmp(pair.public_key.data(), keys->public_key.data(), 32) != 0) {
    throw not_this_account();
  }
  // Stored before it is held, so a failed store does not leave the engine holding a key that was
  // not saved.
  if (auto failure = store_account_key(engine, pair)) throw vault_failure(*failure);
  hold_account_key(engine, pair);
  mark_recovery_checked(db);
}

// One timestamp serves as both the setting's JSON value and the time passed for the write.
void mark_recovery_checked(db::DbState& db) {
  const std::string now = now_text();
  db::locked(db, [&](sqlite3* conn) {
    db::guarded(log_sqlite_storage_failure, [&] {
      db::write_app_setting(conn, db::settings::kRecoveryCheckedAt, json::write(json::Value(now)), now);
    });
  });
}

}  // namespace norvo::sync
