/*
 * Answers the account requests of the server: sign-up, login, token refresh, logout, profile and
 * picture, e-mail confirmation, password reset and the list of devices. add_account_routes ties
 * each path to a handler, which reads the request body where it has one, does its database work
 * inside ctx.db.transaction and builds a Reply. Slow password hashing stays outside the
 * transactions, and mail goes out only after they return. Where a refusal has to leave a change
 * behind, such as a counted wrong code or a deleted device, the handler carries it out of the
 * transaction in an optional and throws it afterwards. Mailed codes pass through
 * code_request_allowed, store_code and use_code, which share the key from load_code_key.
 */
#include "server/account/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/core/tokens.h"

namespace norvo::server {

namespace {

// Login gives this same answer for an unknown login, an account without a password and a wrong
// password, so the reply does not tell which one it was.
ApiError wrong_credentials() { return {401, "INVALID_CREDENTIALS", "Usuário, e-mail ou senha incorretos."}; }
ApiError unknown_refresh() { return {401, "INVALID_REFRESH_TOKEN", "Sessão encerrada. Entre de novo."}; }
ApiError disabled_account() { return {403, "ACCOUNT_DISABLED", "Esta conta foi desativada pela equipe do Norvo."}; }
// Covers a code that was never issued, one that has expired and one that is wrong. reset_password
// also uses it for an unknown address.
ApiError wrong_code() { return {400, "INVALID_CODE", "Código inválido ou vencido. Peça outro."}; }
ApiError too_many_tries() { return {429, "TOO_MANY_ATTEMPTS", "Tentativas demais. Peça um código novo."}; }
ApiError unknown_device() { return {404, "NOT_FOUND", "Computador não encontrado."}; }
ApiError no_picture() { return {404, "NOT_FOUND", "Esta conta não tem foto."}; }

// The result is a self-contained text holding the algorithm's parameters, the salt and the hash,
// so password_matches needs nothing else stored. The same password gives a different text each
// time, which is why hashes can't be compared as strings.
std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    // libsodium reports failure here when it can't get the memory the hash demands, so this is a
    // server error and not a refusal of the password.
    throw std::runtime_error("password hash: out of memory");
  }
  return out;
}

bool password_matches(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The purpose is a column of the code tables and also part of the hashed message. A confirmation
// code therefore never passes as a reset code, and each purpose has its own hourly count. Changing
// either text makes the codes already stored under it unusable.
const char* kEmailPurpose = "email";
const char* kResetPurpose = "reset";

// A six-digit code under the server's key: without the key, the 10^6
// possible values cannot be matched against what the database holds.
std::string code_hash(const std::string& key, const std::string& account_id, const char* purpose,
                      const std::string& code) {
  // libsodium reads exactly this many bytes from the key pointer without knowing the string's
  // length, so a shorter key would be read past its end.
  if (key.size() != crypto_auth_hmacsha256_KEYBYTES) throw std::runtime_error("code key missing");
  // Binding the account and the purpose into the message makes the same six digits hash
  // differently for another account or another use. The line breaks keep the three parts apart.
  const std::string message = account_id + '\n' + purpose + '\n' + code;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(key.data()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte becomes two hex digits, high half first: 0xA7 gives "a7".
  for (unsigned char c : mac) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Whether another code may be sent to the account for this purpose within
// the hour; a request that may is counted.
bool code_request_allowed(Database& db, std::int64_t now, const std::string& account_id, const char* purpose) {
  // Forgetting old requests first makes the count below a sliding window that ends now, not a
  // fixed clock hour. A request exactly kCodeRequestWindowMs old is already dropped.
  db.prepare("DELETE FROM code_requests WHERE account_id = ?1 AND purpose = ?2 AND at_ms <= ?3")
      .bind(1, account_id)
      .bind(2, purpose)
      .bind(3, now - kCodeRequestWindowMs)
      .run();
  auto st = db.prepare("SELECT count(*) FROM code_requests WHERE account_id = ?1 AND purpose = ?2");
  st.bind(1, account_id).bind(2, purpose);
  st.step();
  // A refused request is not inserted, so asking again while over the limit does not push back the
  // moment when a code is allowed again.
  if (st.integer(0) >= kCodeRequestsPerHour) return false;
  db.prepare("INSERT INTO code_requests (account_id, purpose, at_ms) VALUES (?1, ?2, ?3)")
      .bind(1, account_id)
      .bind(2, purpose)
      .bind(3, now)
      .run();
  return true;
}

// Only resend_verification says this aloud, since its caller is signed in. forgot_password stays
// silent at the same limit.
ApiError too_many_code_requests() {
  return {429, "TOO_MANY_REQUESTS", "Você já pediu vários códigos nesta hora. Use o último que chegou ou tente mais tarde."};
}

// A new code replaces the account's earlier one of the same purpose.
std::string store_code(Database& db, const std::string& key, const std::string& account_id, const char* purpose,
                       std::int64_t expires_ms) {
  // The plain code exists only in the returned string, for the mail; the table gets its keyed
  // hash. Replacing the row also sets wrong_tries back to 0, so a new code starts with its full
  // number of tries.
  auto code = new_code();
  db.prepare(
        "INSERT INTO codes (account_id, purpose, code_hash, expires_ms, wrong_tries) VALUES (?1, ?2, ?3, ?4, 0) "
        "ON CONFLICT (account_id, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
        "expires_ms = excluded.expires_ms, wrong_tries = 0")
      .bind(1, account_id)
      .bind(2, purpose)
      .bind(3, code_hash(key, account_id, purpose, code))
      .bind(4, expires_ms)
      .run();
  return code;
}

// Checks a code; a wrong one counts against it and the fifth ends it. The
// count must outlive the refusal, so the caller's transaction commits and
// the refusal is thrown after. Blanks typed between the digits (the mail
// shows them grouped) do not count.
std::optional<ApiError> use_code(Database& db, const std::string& key, std::int64_t now, const std::string& account_id,
                                 const char* purpose, const std::string& typed) {
  std::string code;
  for (char c : typed)
    if (c != ' ') code += c;
  auto st = db.prepare("SELECT code_hash, expires_ms, wrong_tries FROM codes WHERE account_id = ?1 AND purpose = ?2");
  st.bind(1, account_id).bind(2, purpose);
  // No row means no code was issued, or that it was already used, expired or ended by wrong tries.
  // There is nothing to count against in that case.
  if (!st.step()) return wrong_code();
  const auto hash = st.text(0);
  const auto expires = st.integer(1);
  const auto tries = st.integer(2);
  // The code is good up to the millisecond before expires_ms and refused from that one on, even
  // when the digits are right.
  if (expires <= now) {
    db.prepare("DELETE FROM codes WHERE account_id = ?1 AND purpose = ?2").bind(1, account_id).bind(2, purpose).run();
    return wrong_code();
  }
  const auto given = code_hash(key, account_id, purpose, code);
  // sodium_memcmp takes the same time wherever the first difference lies. It reads hash.size()
  // bytes from both sides, so the lengths must be compared first.
  if (given.size() == hash.size() && sodium_memcmp(given.data(), hash.data(), hash.size()) == 0) {
    // Deleting the row on success makes a code good for one use.
    db.prepare("DELETE FROM codes WHERE account_id = ?1 AND purpose = ?2").bind(1, account_id).bind(2, purpose).run();
    return std::nullopt;
  }
  // tries holds the wrong attempts before this one. With a limit of five, a stored 4 gives 4 + 1
  // >= 5: the row goes and the caller hears 429. A further attempt finds no row and gets the plain
  // wrong-code answer.
  if (tries + 1 >= kCodeTries) {
    db.prepare("DELETE FROM codes WHERE account_id = ?1 AND purpose = ?2").bind(1, account_id).bind(2, purpose).run();
    return too_many_tries();
  }
  db.prepare("UPDATE codes SET wrong_tries = wrong_tries + 1 WHERE account_id = ?1 AND purpose = ?2")
      .bind(1, account_id)
      .bind(2, purpose)
      .run();
  return wrong_code();
}

// The 24 hours in the text are written by hand while the real expiry comes from kEmailCodeMs, so
// the two must change together. The code is also passed as a field of its own beside the text.
Mail confirmation_mail(const std::string& to, const std::string& name, const std::string& code) {
  return Mail{to, "Confirme o seu e-mail no Norvo",
              "Olá, " + name + "! O seu código de confirmação do Norvo é " + code + ". Ele vale por 24 horas.", code};
}

// The 30 minutes in the text must agree with kResetCodeMs, which sets the real expiry.
Mail reset_mail(const std::string& to, const std::string& code) {
  return Mail{to, "Código para criar uma senha nova no Norvo",
              "O seu código para criar uma senha nova no Norvo é " + code +
                  ". Ele vale por 30 minutos. Se não foi você quem pediu, ignore este e-mail.",
              code};
}

Mail password_changed_mail(const std::string& to) {
  return Mail{to, "A sua senha do Norvo foi alterada",
              "A senha da sua conta do Norvo acabou de ser alterada. Se não foi você, peça um código novo em "
              "\"Esqueci a senha\".",
              std::nullopt};
}

struct AccountRow {
  std::string id, email, display_name;
  // Null for an account that has no password. Login then refuses it like a wrong password.
  std::optional<std::string> password_hash;
  bool disabled = false;
  bool email_verified = false;
};

// where is pasted into the SQL as a column name, so it must be a literal from this code and never
// text from a request. The value searched for goes in as a bound parameter. For "email_key" the
// caller must lower the address first, since that is how registration stores it.
std::optional<AccountRow> find_account(Database& db, const std::string& where, const std::string& key) {
  auto st = db.prepare("SELECT id, email, display_name, password_hash, disabled, email_verified FROM accounts WHERE " +
                       where + " = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return AccountRow{st.text(0), st.text(1), st.text(2), st.text_or_null(3), st.integer(4) != 0, st.integer(5) != 0};
}

Reply registration(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto username = checked_username(body.text("username"));
  const auto email = checked_email(body.text("email"));
  const auto phone = checked_phone(body.text("phone"));
  const auto password = body.text("password");
  check_password(password);
  const auto display_name = display_name_or(body.text("displayName"), username);
  const auto device_name = body.text("deviceName");
  // Hashed before the transaction opens, because the hash is slow and would hold up other users of
  // the database. The price is a wasted hash when the name or address turns out to be taken.
  const auto hash = hash_password(password);

  // Filled inside the transaction and sent after it, so no code is mailed for an account that was
  // not stored.
  std::optional<Mail> mail;
  auto reply = ctx.db.transaction([&] {
    // Looked up in the same transaction as the insert, so a second sign-up with this name can't
    // slip in between. The name is checked before the address, so when both are taken the client
    // hears USERNAME_TAKEN.
    if (find_account(ctx.db, "username", username))
      throw ApiError(409, "USERNAME_TAKEN", "Esse nome de usuário já está em uso.");
    if (find_account(ctx.db, "email_key", ascii_lower(email)))
      throw ApiError(409, "EMAIL_TAKEN", "Já existe uma conta com esse e-mail.");
    const auto now = ctx.clock.now_ms();
    const auto id = new_uuid_v4().to_string();
    ctx.db
        .prepare(
            "INSERT INTO accounts (id, username, email, email_key, phone, display_name, password_hash, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, id)
        .bind(2, username)
        .bind(3, email)
        .bind(4, ascii_lower(email))
        .bind(5, phone)
        .bind(6, display_name)
        .bind(7, hash)
        .bind(8, record_time(now))
        .run();
    // The code of the sign-up counts as the first of the hour.
    code_request_allowed(ctx.db, now, id, kEmailPurpose);
    // The account row must exist by now, since both the code and the device session opened below
    // belong to its id.
    const auto code = store_code(ctx.db, ctx.code_key, id, kEmailPurpose, now + kEmailCodeMs);
    mail = confirmation_mail(email, display_name, code);
    auto tokens = open_device_session(ctx.db, now, id, device_name, ctx.access_token_seconds);
    return Reply::json(session_reply(ctx.db, tokens, ctx.access_token_seconds, id));
  });
  ctx.outbox.send(*mail);
  return reply;
}

Reply login(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto login = ascii_lower(trimmed(body.text("login")));
  const auto password = body.text("password");
  const auto device_name = body.text("deviceName");
  auto account = ctx.db.transaction([&] {
    auto a = find_account(ctx.db, login.find('@') == std::string::npos ? "username" : "email_key", login);
    return a;
  });
  // Verified outside the lock: the hash is slow on purpose.
  if (!account || !account->password_hash || !password_matches(*account->password_hash, password))
    throw wrong_credentials();
  // Checked only after the password matched, so only someone who knows the password learns that
  // the account is disabled.
  if (account->disabled) throw disabled_account();
  return ctx.db.transaction([&] {
    // The account may have been removed while the password was being verified between the two
    // transactions, so it is looked up again before a session is opened for it.
    if (!find_account(ctx.db, "id", account->id)) throw wrong_credentials();
    auto tokens = open_device_session(ctx.db, ctx.clock.now_ms(), account->id, device_name, ctx.access_token_seconds);
    return Reply::json(session_reply(ctx.db, tokens, ctx.access_token_seconds, account->id));
  });
}

Reply refresh(AccountContext& ctx, Call& call) {
  auto body = call.body();
  // The devices table keeps hashes of the refresh tokens, so the presented token is hashed once
  // and searched for in that form.
  const auto presented = token_hash(body.text("refreshToken"));
  // Set where the device row is deleted before refusing. Throwing inside the transaction would
  // take the deletion back, so those paths return empty and the refusal is thrown after the
  // commit.
  std::optional<ApiError> refusal;
  auto reply = ctx.db.transaction([&]() -> std::optional<Reply> {
    const auto now = ctx.clock.now_ms();
    auto st = ctx.db.prepare(
        "SELECT d.id, d.account_id, d.refresh_hash, d.last_used_ms, d.disconnected_ms, d.wipe, a.disabled "
        "FROM devices d JOIN accounts a ON a.id = d.account_id "
        "WHERE d.refresh_hash = ?1 OR d.previous_refresh_hash = ?1");
    st.bind(1, presented);
    if (!st.step()) throw unknown_refresh();
    const auto device_id = st.text(0);
    const auto account_id = st.text(1);
    const auto current_hash = st.text(2);
    const auto last_used = st.integer(3);
    const bool disconnected = !st.is_null(4);
    // Means something only when disconnected is true; the column is null otherwise.
    const auto disconnected_ms = st.integer(4);
    const bool wipe = st.integer(5) != 0;
    const bool disabled = st.integer(6) != 0;
    auto drop = [&] { ctx.db.prepare("DELETE FROM devices WHERE id = ?1").bind(1, device_id).run(); };
    if (disconnected) {
      // For kDisconnectNoticeMs after the disconnection the row stays, so a computer that asks
      // repeatedly hears the same notice each time. Nothing was written on this path, so throwing
      // inside the transaction loses nothing. After that time the row is dropped and the token is
      // simply unknown.
      if (now - disconnected_ms < kDisconnectNoticeMs) {
        throw wipe ? ApiError(401, "DEVICE_WIPE", "Este computador foi desconectado e os dados dele serão apagados.")
                   : ApiError(401, "DEVICE_DISCONNECTED", "Este computador foi desconectado da conta.");
      }
      drop();
      refusal = unknown_refresh();
      return std::nullopt;
    }
    if (disabled) throw unknown_refresh();
    // Counted from the last refresh, since last_used_ms is set below on each successful one. A
    // device that keeps refreshing is not ended by this limit.
    if (now - last_used > kRefreshUnusedMs) {
      drop();
      refusal = unknown_refresh();
      return std::nullopt;
    }
    IssuedTokens tokens;
    tokens.refresh_token = new_token();
    // The client may not have received what this answer carries. The token
    // it presented stays good until it presents a newer one: presenting the
    // current token makes it the previous one; presenting the previous one
    // (an earlier answer was lost) leaves it as it is, since the current one
    // never reached the client.
    const bool presented_current = presented == current_hash;
    // Say the client holds R1 as the current token. Presenting it makes R2 current and R1
    // previous. If that answer is lost and R1 comes again, R3 becomes current, R1 stays previous
    // and R2 is void. Once R3 is presented, R1 stops working. The CASE reads refresh_hash as it
    // was before this UPDATE, although the same statement replaces it.
    ctx.db
        .prepare(
            "UPDATE devices SET refresh_hash = ?1, previous_refresh_hash = CASE WHEN ?2 THEN refresh_hash "
            "ELSE previous_refresh_hash END, previous_until_ms = NULL, last_used_ms = ?3 WHERE id = ?4")
        .bind(1, token_hash(tokens.refresh_token))
        .bind(2, presented_current)
        .bind(3, now)
        .bind(4, device_id)
        .run();
    tokens.access_token = issue_access_token(ctx.db, now, device_id, ctx.access_token_seconds);
    return Reply::json(session_reply(ctx.db, tokens, ctx.access_token_seconds, account_id));
  });
  if (refusal) throw *refusal;
  // Safe to dereference: the transaction returns empty only after setting refusal, which has been
  // thrown by now.
  return *reply;
}

// The row is deleted outright, unlike in disconnect_device, because this computer asked for it
// itself and needs no later notice. Its refresh token then matches no row.
Reply logout(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    ctx.db.prepare("DELETE FROM devices WHERE id = ?1").bind(1, caller.device_id).run();
    return Reply::empty();
  });
}

Reply me(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    return Reply::json(account_dto(ctx.db, caller.account_id));
  });
}

Reply get_avatar(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // An account without a picture gives no row here, which turns into the 404 below.
    auto st = ctx.db.prepare("SELECT avatar_type, avatar FROM accounts WHERE id = ?1 AND avatar IS NOT NULL");
    st.bind(1, caller.account_id);
    if (!st.step()) throw no_picture();
    const auto bytes = st.blob(1);
    // The length macro counts the closing NUL that sodium_bin2base64 writes, so the buffer must
    // have room for it. Three bytes of picture need 4 characters plus the NUL, 5 in all, and the
    // resize below brings the string back to 4.
    std::string b64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    json::Ordered out = json::Ordered::object();
    out["contentType"] = st.text(0);
    out["image"] = b64;
    return Reply::json(out);
  });
}

Reply put_avatar(AccountContext& ctx, Call& call) {
  auto body = call.body();
  // The picture is read and checked before the transaction, so a bad one is refused without
  // touching the database.
  auto picture = read_picture(body.text("image"));
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto now = ctx.clock.now_ms();
    // The stamp tells clients a new picture is there: it must change even
    // for two pictures within one millisecond.
    auto prev = ctx.db.prepare("SELECT avatar_updated_at FROM accounts WHERE id = ?1");
    prev.bind(1, caller.account_id);
    std::string stamp = record_time(now);
    if (prev.step() && !prev.is_null(0)) {
      // The stamps are compared as text, so this relies on record_time giving strings that sort in
      // time order. If the old stamp was made at millisecond 1000 and it is still 1000, the first
      // try is equal and the second, made from 1001, is kept. The same steps carry it past an old
      // stamp that lies ahead of the clock.
      const auto old = prev.text(0);
      while (stamp <= old) stamp = record_time(++now);
    }
    ctx.db.prepare("UPDATE accounts SET avatar_type = ?1, avatar = ?2, avatar_updated_at = ?3 WHERE id = ?4")
        .bind(1, picture.content_type)
        .bind_blob(2, picture.bytes)
        .bind(3, stamp)
        .bind(4, caller.account_id)
        .run();
    return Reply::json(account_dto(ctx.db, caller.account_id));
  });
}

Reply delete_avatar(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // The three columns are cleared together, so get_avatar afterwards finds no row and no stamp
    // is left announcing a picture.
    ctx.db.prepare("UPDATE accounts SET avatar_type = NULL, avatar = NULL, avatar_updated_at = NULL WHERE id = ?1")
        .bind(1, caller.account_id)
        .run();
    return Reply::json(account_dto(ctx.db, caller.account_id));
  });
}

Reply verify_email(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto code = body.text("code");
  std::optional<ApiError> refusal;
  auto reply = ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // On a wrong code the lambda still returns normally, so the raised count is committed. The
    // reply it built is then discarded when the refusal is thrown below.
    refusal = use_code(ctx.db, ctx.code_key, ctx.clock.now_ms(), caller.account_id, kEmailPurpose, trimmed(code));
    if (!refusal) {
      ctx.db.prepare("UPDATE accounts SET email_verified = 1 WHERE id = ?1").bind(1, caller.account_id).run();
    }
    return Reply::json(account_dto(ctx.db, caller.account_id));
  });
  if (refusal) throw *refusal;
  return reply;
}

Reply resend_verification(AccountContext& ctx, Call& call) {
  std::optional<Mail> mail;
  std::optional<ApiError> refusal;
  ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto a = find_account(ctx.db, "id", caller.account_id);
    // An address already confirmed gets the same empty answer and no mail, and does not use up one
    // of the hour's requests.
    if (!a || a->email_verified) return;
    const auto now = ctx.clock.now_ms();
    if (!code_request_allowed(ctx.db, now, a->id, kEmailPurpose)) {
      // Set here and thrown once the transaction is over, which also keeps the clearing of old
      // requests done by code_request_allowed.
      refusal = too_many_code_requests();
      return;
    }
    const auto code = store_code(ctx.db, ctx.code_key, a->id, kEmailPurpose, now + kEmailCodeMs);
    mail = confirmation_mail(a->email, a->display_name, code);
  });
  if (refusal) throw *refusal;
  if (mail) ctx.outbox.send(*mail);
  return Reply::empty();
}

Reply forgot_password(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto email = ascii_lower(trimmed(body.text("email")));
  std::optional<Mail> mail;
  ctx.db.transaction([&] {
    auto a = find_account(ctx.db, "email_key", email);
    // Unknown and disabled accounts leave mail unset and fall through to the common empty answer.
    if (!a || a->disabled) return;
    // Beyond the limit no new code goes out, and the answer stays the same
    // as for any address, so the limit tells nobody the account exists.
    const auto now = ctx.clock.now_ms();
    if (!code_request_allowed(ctx.db, now, a->id, kResetPurpose)) return;
    const auto code = store_code(ctx.db, ctx.code_key, a->id, kResetPurpose, now + kResetCodeMs);
    mail = reset_mail(a->email, code);
  });
  if (mail) ctx.outbox.send(*mail);
  // The same answer whether or not the address has an account.
  return Reply::empty();
}

Reply reset_password(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto code = trimmed(body.text("code"));
  const auto device_name = body.text("deviceName");
  const auto email = ascii_lower(trimmed(body.text("email")));
  const auto password = body.text("password");
  check_password(password);
  // The new password is checked and hashed before the code is looked at, so an unacceptable
  // password uses up neither the code nor one of its tries.
  const auto hash = hash_password(password);
  std::optional<ApiError> refusal;
  std::optional<Mail> mail;
  auto reply = ctx.db.transaction([&]() -> std::optional<Reply> {
    auto a = find_account(ctx.db, "email_key", email);
    // An address without an account gets the answer of a wrong code. Throwing here is fine because
    // there is no try to count.
    if (!a) throw wrong_code();
    const auto now = ctx.clock.now_ms();
    refusal = use_code(ctx.db, ctx.code_key, now, a->id, kResetPurpose, code);
    // Returning instead of throwing lets the raised try count, or the deletion of an ended code,
    // be committed.
    if (refusal) return std::nullopt;
    // Reached only with a right code, so a guess at an address does not reveal that its account is
    // disabled.
    if (a->disabled) throw disabled_account();
    ctx.db.prepare("UPDATE accounts SET password_hash = ?1 WHERE id = ?2").bind(1, hash).bind(2, a->id).run();
    // Every other session ends with the old password.
    ctx.db.prepare("DELETE FROM devices WHERE account_id = ?1 AND disconnected_ms IS NULL").bind(1, a->id).run();
    // Must come after the deletion above, which would otherwise remove the session just opened.
    // Rows already marked as disconnected survive that deletion, so those computers can still hear
    // their notice from refresh.
    auto tokens = open_device_session(ctx.db, now, a->id, device_name, ctx.access_token_seconds);
    mail = password_changed_mail(a->email);
    return Reply::json(session_reply(ctx.db, tokens, ctx.access_token_seconds, a->id));
  });
  if (refusal) throw *refusal;
  if (mail) ctx.outbox.send(*mail);
  return *reply;
}

Reply list_devices(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // The id breaks ties between devices created in the same millisecond, so the order stays the
    // same from one call to the next. Disconnected devices are kept in the table for their notice
    // but not shown.
    auto st = ctx.db.prepare(
        "SELECT id, name, last_used_ms FROM devices WHERE account_id = ?1 AND disconnected_ms IS NULL "
        "ORDER BY created_ms, id");
    st.bind(1, caller.account_id);
    json::Ordered devices = json::Ordered::array();
    while (st.step()) {
      json::Ordered d = json::Ordered::object();
      d["deviceId"] = st.text(0);
      d["deviceName"] = st.text(1);
      d["lastUsedAt"] = record_time(st.integer(2));
      d["current"] = st.text(0) == caller.device_id;
      devices.push_back(std::move(d));
    }
    json::Ordered out = json::Ordered::object();
    out["devices"] = std::move(devices);
    return Reply::json(out);
  });
}

Reply disconnect_device(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const bool wipe = body.boolean("wipe");
  // The value that stands in place of {} in the route's path.
  const auto& device_id = call.params.at(0);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    // The row is marked, not deleted, because refresh needs it to tell the computer about the
    // disconnection and the wipe. The conditions make a device of another account and one already
    // disconnected both change 0 rows, so either gives the same 404, and a repeated call can't
    // alter the wipe choice or restart the notice time.
    const int changed =
        ctx.db
            .prepare(
                "UPDATE devices SET disconnected_ms = ?1, wipe = ?2 WHERE id = ?3 AND account_id = ?4 "
                "AND disconnected_ms IS NULL")
            .bind(1, ctx.clock.now_ms())
            .bind(2, wipe)
            .bind(3, device_id)
            .bind(4, caller.account_id)
            .run();
    if (changed == 0) throw unknown_device();
    // It loses the account at once, not when its access token runs out.
    ctx.db.prepare("DELETE FROM access_tokens WHERE device_id = ?1").bind(1, device_id).run();
    return Reply::empty();
  });
}

}  // namespace

// Returns the key that code_hash uses. It has to stay the same across restarts, since codes stored
// under another key no longer match.
std::string load_code_key(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "codigos.chave";
  std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A key file of the wrong length stops the start with an error instead of being replaced,
    // because a new key would silently void the codes already mailed.
    if (n != static_cast<ssize_t>(key.size())) throw std::runtime_error("a chave dos códigos está incompleta: " + path.string());
    return key;
  }
  randombytes_buf(key.data(), key.size());
  // The key is written to a side file, forced to disk and only then renamed into place, so the
  // real name never points to a half-written key. Mode 0600 keeps it readable by the server's own
  // user alone.
  const auto tmp = path.string() + ".tmp";
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The conditions run in order and stop at the first failure, so nothing is written to a file
  // that did not open.
  bool ok = fd >= 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("a chave dos códigos não pôde ser gravada: " + path.string());
  }
  return key;
}

// The handlers keep a reference to ctx, so it must live as long as the router does.
void add_account_routes(Router& router, AccountContext& ctx) {
  auto route = [&](const char* method, const char* path, Reply (*f)(AccountContext&, Call&)) {
    // f is captured by value because it is a parameter of route and is gone once route returns,
    // while the stored handler runs later, on each request.
    router.add(method, path, [&ctx, f](Call& call) { return f(ctx, call); });
  };
  route("POST", "/v1/auth/register", registration);
  route("POST", "/v1/auth/login", login);
  route("POST", "/v1/auth/refresh", refresh);
  route("POST", "/v1/auth/logout", logout);
  route("POST", "/v1/auth/password/forgot", forgot_password);
  route("POST", "/v1/auth/password/reset", reset_password);
  route("GET", "/v1/me", me);
  route("GET", "/v1/me/avatar", get_avatar);
  route("PUT", "/v1/me/avatar", put_avatar);
  route("DELETE", "/v1/me/avatar", delete_avatar);
  route("POST", "/v1/me/email/verify", verify_email);
  route("POST", "/v1/me/email/resend", resend_verification);
  route("GET", "/v1/me/devices", list_devices);
  route("POST", "/v1/me/devices/{}/disconnect", disconnect_device);
}

}  // namespace norvo::server
