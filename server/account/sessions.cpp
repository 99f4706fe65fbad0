/*
 * Ties access tokens to devices and devices to accounts in the database. A sign-in goes through
 * open_device_session, which stores the device and has issue_access_token add its first access
 * token; session_reply then joins both tokens with the account for the client. Later requests come
 * back through authenticate, which follows token to device to account. Tokens are stored only as
 * hashes, so their plain text must be taken from the returned values.
 */
#include "server/account/sessions.h"

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/core/tokens.h"

namespace norvo::server {

Caller authenticate(Database& db, const ServerClock& clock, const Call& call) {
  auto token = call.bearer();
  if (!token) throw unauthorized();
  const auto now = clock.now_ms();
  // One query decides everything: an unknown or expired token, a disconnected device and a
  // disabled account all give no row, and so the same 401.
  auto st = db.prepare(
      "SELECT d.id, d.account_id, d.last_used_ms FROM access_tokens t "
      "JOIN devices d ON d.id = t.device_id JOIN accounts a ON a.id = d.account_id "
      "WHERE t.token_hash = ?1 AND t.expires_ms > ?2 AND d.disconnected_ms IS NULL AND a.disabled = 0");
  st.bind(1, token_hash(*token)).bind(2, now);
  if (!st.step()) throw unauthorized();
  // The columns are selected device first, while Caller holds the account first.
  Caller caller{st.text(1), st.text(0)};
  // Spares a write on most calls in a busy minute: 59,999 ms after the last mark nothing is
  // written, at 60,000 ms the row is updated.
  if (now - st.integer(2) >= kLastUsedStepMs) {
    db.prepare("UPDATE devices SET last_used_ms = ?1 WHERE id = ?2").bind(1, now).bind(2, caller.device_id).run();
  }
  return caller;
}

std::string issue_access_token(Database& db, std::int64_t now_ms, const std::string& device_id,
                               std::int64_t access_seconds) {
  auto access = new_token();
  // Clears only this device's expired tokens; those still valid keep working beside the new one.
  // The <= matches the > in authenticate: a token is dead at its very expiry millisecond.
  db.prepare("DELETE FROM access_tokens WHERE device_id = ?1 AND expires_ms <= ?2").bind(1, device_id).bind(2, now_ms).run();
  db.prepare("INSERT INTO access_tokens (token_hash, device_id, expires_ms) VALUES (?1, ?2, ?3)")
      .bind(1, token_hash(access))
      .bind(2, device_id)
      .bind(3, now_ms + access_seconds * 1000)
      .run();
  return access;
}

IssuedTokens open_device_session(Database& db, std::int64_t now_ms, const std::string& account_id,
                                 const std::string& device_name, std::int64_t access_seconds) {
  IssuedTokens out;
  out.refresh_token = new_token();
  const auto device_id = new_uuid_v4().to_string();
  // The device row goes in before the access token that names it. ?4 appears twice, so the device
  // starts as last used at its creation.
  db.prepare(
        "INSERT INTO devices (id, account_id, name, created_ms, last_used_ms, refresh_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5)")
      .bind(1, device_id)
      .bind(2, account_id)
      .bind(3, device_name_of(device_name))
      .bind(4, now_ms)
      .bind(5, token_hash(out.refresh_token))
      .run();
  out.access_token = issue_access_token(db, now_ms, device_id, access_seconds);
  return out;
}

json::Ordered account_dto(Database& db, const std::string& account_id) {
  // The values below are read by column position, so a change to this list must be matched there.
  // The password hash and Google subject leave the database only as yes or no.
  auto st = db.prepare(
      "SELECT id, username, email, email_verified, phone, display_name, password_hash IS NOT NULL, "
      "google_subject IS NOT NULL, created_at, team, avatar_updated_at FROM accounts WHERE id = ?1");
  st.bind(1, account_id);
  if (!st.step()) throw unauthorized();
  json::Ordered a = json::Ordered::object();
  a["id"] = st.text(0);
  a["username"] = st.text(1);
  a["email"] = st.text(2);
  a["emailVerified"] = st.integer(3) != 0;
  a["phone"] = st.is_null(4) ? json::Ordered(nullptr) : json::Ordered(st.text(4));
  a["displayName"] = st.text(5);
  a["hasPassword"] = st.integer(6) != 0;
  a["hasGoogle"] = st.integer(7) != 0;
  a["createdAt"] = st.text(8);
  a["team"] = st.integer(9) != 0;
  a["avatarUpdatedAt"] = st.is_null(10) ? json::Ordered(nullptr) : json::Ordered(st.text(10));
  return a;
}

json::Ordered session_reply(Database& db, const IssuedTokens& tokens, std::int64_t access_seconds,
                            const std::string& account_id) {
  json::Ordered r = json::Ordered::object();
  r["refreshToken"] = tokens.refresh_token;
  r["accessToken"] = tokens.access_token;
  // In seconds, and must be the same figure the access token was issued with, since it is not read
  // back from the database.
  r["expiresIn"] = access_seconds;
  r["account"] = account_dto(db, account_id);
  return r;
}

}  // namespace norvo::server
