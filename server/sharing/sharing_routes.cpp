/*
 * Manages who belongs to a shared space and who holds its sealed key. An invitation starts as
 * PENDING, the invitee turns it into ACCEPTED or DECLINED, and for an accepted one an
 * administrator's deliver_invite stores the sealed keys, adds the member and deletes the
 * invitation. The space's key_version is the state that deliver_invite and rotate both check, so
 * keys sealed for an outdated version are refused. Leaving only flags the space for a new key,
 * while rotate can remove a member and install the new key in one transaction. Each handler
 * authenticates inside its transaction, and changes that others must see raise sync counters
 * there.
 */
#include "server/sharing/sharing_routes.h"

#include "server/core/base64.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/sync/sync_routes.h"

namespace norvo::server {

namespace {

constexpr const char* kDownloadLink = "https://norvo.app";

ApiError not_found(std::string message) { return {404, "NOT_FOUND", std::move(message)}; }
// Several refusals share status 409, so the code is what lets a client tell ALREADY_MEMBER from
// KEY_VERSION.
ApiError conflict(std::string code, std::string message) { return {409, std::move(code), std::move(message)}; }
ApiError invalid_field(std::string message) { return {400, "INVALID_FIELD", std::move(message)}; }

// The match is exact, so "admin" is refused. The same capital spellings are written into the SQL
// below and must change together with these.
bool is_role(const std::string& r) { return r == "ADMIN" || r == "EDITOR" || r == "COMMENTER" || r == "VIEWER"; }

std::string checked_role(const std::string& r) {
  if (!is_role(r)) throw ApiError(400, "INVALID_ROLE", "Papel inválido.");
  return r;
}

// A delivered space key as the tables keep it: 73 to 200 bytes.
std::string delivered_key(const json::Value& text) {
  // Stays empty for a value that is not a string as well as for bad base64, so both end in the
  // same error as a wrong size.
  std::optional<std::string> bytes;
  if (text.is_string()) bytes = from_base64(text.get<std::string>());
  if (!bytes || bytes->size() < 73 || bytes->size() > 200) throw invalid_field("Chave entregue inválida.");
  return *bytes;
}

// Answers two questions at once: no value means the account is not a member, otherwise the value
// is its role.
std::optional<std::string> role_of(Database& db, const std::string& space, const std::string& account) {
  auto st = db.prepare("SELECT role FROM sync_members WHERE space_id = ?1 AND account_id = ?2");
  st.bind(1, space).bind(2, account);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void require_member(Database& db, const std::string& space, const std::string& account) {
  if (!role_of(db, space, account)) throw forbidden();
}

void require_admin(Database& db, const std::string& space, const std::string& account) {
  // An optional without a value compares as different from "ADMIN", so this line refuses
  // non-members too.
  if (role_of(db, space, account) != "ADMIN") throw forbidden();
}

std::int64_t key_version_of(Database& db, const std::string& space) {
  auto st = db.prepare("SELECT key_version FROM sync_spaces WHERE id = ?1");
  st.bind(1, space);
  // An unknown space gets the same refusal as a space the caller has no rights in.
  if (!st.step()) throw forbidden();
  return st.integer(0);
}

// Returns the key as base64, ready for a reply. accept_invite uses it only to learn whether a key
// exists.
std::optional<std::string> public_key_of(Database& db, const std::string& account) {
  auto st = db.prepare("SELECT public_key FROM sync_account_keys WHERE account_id = ?1");
  st.bind(1, account);
  if (!st.step()) return std::nullopt;
  return to_base64(st.blob(0));
}

// Invitations sent to an e-mail address become the account's once it has
// confirmed that address.
void claim_mailed_invites(Database& db, const std::string& account) {
  // For an unconfirmed address the inner SELECT gives NULL, and comparing with NULL matches no
  // row, so nothing is claimed. Handlers that look up invitations by target_account_id have to
  // call this first, or one sent to the address would not be found.
  db.prepare(
        "UPDATE sync_invites SET target_account_id = ?1, target_email_key = NULL WHERE target_account_id IS NULL "
        "AND target_email_key = (SELECT email_key FROM accounts WHERE id = ?1 AND email_verified = 1)")
      .bind(1, account)
      .run();
}

struct Invite {
  std::string id, space, role, status;
};

// An invitation made to the caller, still waiting for an answer.
Invite pending_invite_of(Database& db, const std::string& invite, const std::string& account) {
  // An invitation that was cancelled, already answered or made to someone else gives the same "not
  // found". The status test also keeps an answered invitation from being answered again.
  auto st = db.prepare(
      "SELECT id, space_id, role, status FROM sync_invites WHERE id = ?1 AND target_account_id = ?2 AND status = "
      "'PENDING'");
  st.bind(1, invite).bind(2, account);
  if (!st.step()) throw not_found("Este convite não existe mais.");
  return {st.text(0), st.text(1), st.text(2), st.text(3)};
}

// Without an administrator nobody could invite, change roles or change the
// key again: a change that leaves the remaining members with none is
// refused, as leaving is.
ApiError needs_admin() {
  return conflict("SPACE_NEEDS_ADMIN", "Antes, torne outra pessoa administradora deste espaço.");
}

// Leaves the given account out of the search, so it tells whether an administrator would remain if
// that account lost its role or its membership.
bool other_admin(Database& db, const std::string& space, const std::string& account) {
  auto st = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM sync_members WHERE space_id = ?1 AND account_id != ?2 AND role = 'ADMIN')");
  st.bind(1, space).bind(2, account);
  // EXISTS yields exactly one row, so the result of step() needs no test.
  st.step();
  return st.integer(0) != 0;
}

// The wrapper for handlers that raise counters. Ringing comes after the transaction has returned,
// because a poll woken earlier would still read the old counters. When f throws, the ring is
// skipped, as nothing was changed.
template <class F>
Reply changing(SharingContext& ctx, F&& f) {
  Reply r = ctx.db.transaction(std::forward<F>(f));
  ring_sync_ticks();
  return r;
}

Reply invite(SharingContext& ctx, Call& call) {
  auto body = call.body();
  const std::string label = body.text("target");
  const std::string role = checked_role(body.text("role"));
  const std::string& space = call.params.at(0);
  // Filled inside the transaction, where the facts are known, and sent after it.
  std::optional<Mail> mail;
  Reply reply = changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    std::string target = trimmed(label);
    // Exactly one of these two is set when the row is written: the account if it can be named now,
    // otherwise the address under which the invitation waits.
    std::optional<std::string> account, email_key;
    // "@Ana" becomes "Ana" and is looked up as the user name "ana". An "@" still left after this
    // step marks the text as an e-mail address.
    if (!target.empty() && target[0] == '@') target.erase(0, 1);
    if (target.find('@') != std::string::npos) {
      const std::string email = checked_email(target);
      email_key = ascii_lower(email);
      // Only a confirmed address stands for an account; an unconfirmed one proves nothing about
      // who owns it.
      auto st = ctx.db.prepare("SELECT id FROM accounts WHERE email_key = ?1 AND email_verified = 1");
      st.bind(1, *email_key);
      if (st.step()) {
        account = st.text(0);
        // Cleared so that the invitation is tied to the account alone and does not also wait under
        // the address.
        email_key.reset();
      } else {
        // If an account has this address but has not confirmed it, no mail goes out. The
        // invitation waits and is claimed after the confirmation.
        auto known = ctx.db.prepare("SELECT 1 FROM accounts WHERE email_key = ?1");
        known.bind(1, *email_key);
        if (!known.step()) mail = Mail{email, "Convite para um espaço no Norvo", "", std::nullopt};
      }
    } else {
      auto st = ctx.db.prepare("SELECT id FROM accounts WHERE username = ?1");
      st.bind(1, ascii_lower(target));
      if (!st.step()) throw not_found("Não achamos ninguém com esse nome de usuário.");
      account = st.text(0);
    }
    // An invitation waiting under an address has no account yet, so membership cannot be checked
    // for it here.
    if (account && role_of(ctx.db, space, *account)) {
      throw conflict("ALREADY_MEMBER", "Essa pessoa já participa deste espaço.");
    }
    // A new invitation to the same person replaces one still unanswered.
    ctx.db
        .prepare(
            "DELETE FROM sync_invites WHERE space_id = ?1 AND status = 'PENDING' AND (target_account_id = ?2 OR "
            "target_email_key = ?3)")
        .bind(1, space)
        .bind(2, account)
        .bind(3, email_key)
        .run();
    // The label keeps the target as it was typed, for the administrators' list. One of the two
    // target columns is null here, and in the delete above that null matched no row, because a
    // comparison with NULL is never true in SQL.
    ctx.db
        .prepare(
            "INSERT INTO sync_invites (id, space_id, inviter_account_id, target_account_id, target_email_key, label, "
            "role, status, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'PENDING', ?8)")
        .bind(1, new_uuid_v4().to_string())
        .bind(2, space)
        .bind(3, caller.account_id)
        .bind(4, account)
        .bind(5, email_key)
        .bind(6, label)
        .bind(7, role)
        .bind(8, ctx.clock.now_ms())
        .run();
    // An invitation that waits under an address has no account whose counter could be raised.
    if (account) raise_account_tick(ctx.db, *account);
    if (mail) {
      auto st = ctx.db.prepare("SELECT display_name FROM accounts WHERE id = ?1");
      st.bind(1, caller.account_id);
      const std::string inviter = st.step() ? st.text(0) : std::string("Alguém");
      mail->text = inviter + " convidou você para um espaço no Norvo. Baixe o Norvo em " + kDownloadLink +
                   " e crie a sua conta com este e-mail: o convite aparece assim que o e-mail for confirmado.";
    }
    return Reply::empty();
  });
  // Reached only when the transaction went through, so a refused or failed invitation sends no
  // mail.
  if (mail) ctx.outbox.send(*mail);
  return reply;
}

Reply space_invites(SharingContext& ctx, Call& call) {
  const std::string& space = call.params.at(0);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    // Declined invitations are left out, and delivered ones no longer exist. The ACCEPTED entries
    // are the ones an administrator still has to complete with deliver_invite, using the public
    // key given here.
    auto st = ctx.db.prepare(
        "SELECT id, role, status, label, target_account_id, created_ms FROM sync_invites WHERE space_id = ?1 AND "
        "status IN ('PENDING', 'ACCEPTED') ORDER BY created_ms, id");
    st.bind(1, space);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered e = json::Ordered::object();
      e["inviteId"] = st.text(0);
      e["role"] = st.text(1);
      e["status"] = st.text(2);
      e["label"] = st.text(3);
      // Nobody's key is shown before that person agreed to join.
      const bool accepted = st.text(2) == "ACCEPTED";
      // The account id is held back together with the key until the invitation is accepted; until
      // then the administrator sees only the label that was typed.
      const auto account = st.text_or_null(4);
      const auto key = accepted && account ? public_key_of(ctx.db, *account) : std::nullopt;
      e["accountId"] = accepted && account ? json::Ordered(*account) : json::Ordered(nullptr);
      e["publicKey"] = key ? json::Ordered(*key) : json::Ordered(nullptr);
      e["createdAt"] = record_time(st.integer(5));
      list.push_back(std::move(e));
    }
    json::Ordered out = json::Ordered::object();
    out["invites"] = std::move(list);
    return Reply::json(out);
  });
}

Reply cancel_invite(SharingContext& ctx, Call& call) {
  const std::string& space = call.params.at(0);
  const std::string& id = call.params.at(1);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    // The id is looked up together with the space, because the check above covers only this space.
    // An id from another space is simply not found. The status is not tested, so an accepted
    // invitation can still be withdrawn before its keys are delivered.
    auto target = ctx.db.prepare("SELECT target_account_id FROM sync_invites WHERE id = ?1 AND space_id = ?2");
    target.bind(1, id).bind(2, space);
    if (!target.step()) throw not_found("Este convite não existe mais.");
    // Read before the delete, since the row that names the invitee is about to go.
    const auto account = target.text_or_null(0);
    ctx.db.prepare("DELETE FROM sync_invites WHERE id = ?1").bind(1, id).run();
    if (account) raise_account_tick(ctx.db, *account);
    return Reply::empty();
  });
}

// Although this answers a GET it may write: the first listing after an address was confirmed is
// what ties the waiting invitations to the account.
Reply received_invites(SharingContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    claim_mailed_invites(ctx.db, caller.account_id);
    // The left join keeps an invitation whose inviter has no account row and shows a placeholder
    // name for it.
    auto st = ctx.db.prepare(
        "SELECT i.id, i.space_id, i.role, COALESCE(a.display_name, 'Conta apagada'), i.created_ms FROM sync_invites i "
        "LEFT JOIN accounts a ON a.id = i.inviter_account_id WHERE i.target_account_id = ?1 AND i.status = "
        "'PENDING' ORDER BY i.created_ms, i.id");
    st.bind(1, caller.account_id);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered e = json::Ordered::object();
      e["inviteId"] = st.text(0);
      e["workspaceId"] = st.text(1);
      e["role"] = st.text(2);
      e["inviterName"] = st.text(3);
      e["createdAt"] = record_time(st.integer(4));
      list.push_back(std::move(e));
    }
    json::Ordered out = json::Ordered::object();
    out["invites"] = std::move(list);
    return Reply::json(out);
  });
}

// Accepting does not make the caller a member. It only marks the invitation, and the
// administrators then see the public key they need to seal the space key for this person.
Reply accept_invite(SharingContext& ctx, Call& call) {
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    claim_mailed_invites(ctx.db, caller.account_id);
    const Invite inv = pending_invite_of(ctx.db, call.params.at(0), caller.account_id);
    // The space key can only be sealed for an account that has its keys.
    if (!public_key_of(ctx.db, caller.account_id)) {
      throw conflict("NO_KEYS", "Ligue a sincronização da conta antes de aceitar.");
    }
    ctx.db.prepare("UPDATE sync_invites SET status = 'ACCEPTED' WHERE id = ?1").bind(1, inv.id).run();
    raise_member_ticks(ctx.db, inv.space);
    // The invitee is not in sync_members yet, so its own counter has to be raised separately.
    raise_account_tick(ctx.db, caller.account_id);
    return Reply::empty();
  });
}

Reply decline_invite(SharingContext& ctx, Call& call) {
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    claim_mailed_invites(ctx.db, caller.account_id);
    const Invite inv = pending_invite_of(ctx.db, call.params.at(0), caller.account_id);
    // The row stays, marked as declined, and disappears from both listings. A later invitation to
    // the same person is added beside it, since invite replaces only pending ones.
    ctx.db.prepare("UPDATE sync_invites SET status = 'DECLINED' WHERE id = ?1").bind(1, inv.id).run();
    raise_member_ticks(ctx.db, inv.space);
    raise_account_tick(ctx.db, caller.account_id);
    return Reply::empty();
  });
}

// Completes an accepted invitation. Storing the keys, adding the member and deleting the
// invitation happen in one transaction, so nobody becomes a member without a delivery for the
// current key.
Reply deliver_invite(SharingContext& ctx, Call& call) {
  auto body = call.body();
  // The version the caller believes to be current. The list may also hold deliveries for earlier
  // versions.
  const std::int64_t version = body.integer("keyVersion");
  const json::Value& keys = body.value()["keys"];
  if (!keys.is_array()) throw bad_request();
  std::vector<std::pair<std::int64_t, std::string>> deliveries;
  for (const auto& k : keys) {
    // The version must be a JSON integer: "3" and 3.0 are both refused.
    if (!k.is_object() || !k.contains("keyVersion") || !k["keyVersion"].is_number_integer() ||
        !k.contains("deliveredKey")) {
      throw bad_request();
    }
    deliveries.emplace_back(k["keyVersion"].get<std::int64_t>(), delivered_key(k["deliveredKey"]));
  }
  const std::string& id = call.params.at(0);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT space_id, target_account_id, role, status FROM sync_invites WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) throw not_found("Este convite não existe mais.");
    const std::string space = st.text(0), role = st.text(2);
    const auto invitee = st.text_or_null(1);
    // The space is known only from the invitation, so the role check has to follow the lookup. It
    // comes before the status test, so only an administrator learns whether the invitee has
    // accepted.
    require_admin(ctx.db, space, caller.account_id);
    if (st.text(3) != "ACCEPTED" || !invitee) throw conflict("NOT_ACCEPTED", "O convite ainda não foi aceito.");
    const std::int64_t current = key_version_of(ctx.db, space);
    const bool has_current = std::any_of(deliveries.begin(), deliveries.end(),
                                         [&](const auto& d) { return d.first == current; });
    // With the space at version 3, keyVersion 3 with keys for 1, 2 and 3 passes. Keys for 1 and 2
    // alone fail, and so does keyVersion 3 once a rotation has moved the space to 4.
    if (version != current || !has_current) {
      throw conflict("KEY_VERSION", "A chave do espaço mudou; tente de novo.");
    }
    for (const auto& [v, bytes] : deliveries) {
      // Versions run from 1 to the current one. A bad entry late in the list also undoes the rows
      // already written, because the throw leaves the transaction.
      if (v < 1 || v > current) throw conflict("KEY_VERSION", "A chave do espaço mudou; tente de novo.");
      // Replaces a delivery that is already there for this version and account, so if a version is
      // listed twice the last one counts.
      ctx.db
          .prepare(
              "INSERT INTO sync_deliveries (space_id, key_version, account_id, delivered_key) VALUES (?1, ?2, ?3, "
              "?4) ON CONFLICT (space_id, key_version, account_id) DO UPDATE SET delivered_key = "
              "excluded.delivered_key")
          .bind(1, space)
          .bind(2, v)
          .bind(3, *invitee)
          .bind_blob(4, bytes)
          .run();
    }
    // Someone who is already a member keeps the role they have, not the one in the invitation.
    ctx.db
        .prepare(
            "INSERT INTO sync_members (space_id, account_id, role, joined_ms) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (space_id, account_id) DO NOTHING")
        .bind(1, space)
        .bind(2, *invitee)
        .bind(3, role)
        .bind(4, ctx.clock.now_ms())
        .run();
    // Once this is gone the same invitation cannot be delivered again. The invitee now has a
    // member row, so raising the members' counters covers them as well.
    ctx.db.prepare("DELETE FROM sync_invites WHERE id = ?1").bind(1, id).run();
    raise_member_ticks(ctx.db, space);
    return Reply::empty();
  });
}

Reply members(SharingContext& ctx, Call& call) {
  const std::string& space = call.params.at(0);
  return ctx.db.transaction([&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_member(ctx.db, space, caller.account_id);
    // The join with sync_spaces gives the owner flag, and the left join keeps members whose
    // account row is gone. These account ids are the ones rotate compares its deliveries with.
    auto st = ctx.db.prepare(
        "SELECT m.account_id, COALESCE(a.display_name, 'Conta apagada'), COALESCE(a.username, ''), m.role, "
        "m.account_id = s.owner_account_id, m.joined_ms FROM sync_members m JOIN sync_spaces s ON s.id = m.space_id "
        "LEFT JOIN accounts a ON a.id = m.account_id WHERE m.space_id = ?1 ORDER BY m.joined_ms, m.account_id");
    st.bind(1, space);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered e = json::Ordered::object();
      const std::string account = st.text(0);
      e["accountId"] = account;
      e["displayName"] = st.text(1);
      e["username"] = st.text(2);
      e["role"] = st.text(3);
      e["owner"] = st.integer(4) != 0;
      e["joinedAt"] = record_time(st.integer(5));
      const auto key = public_key_of(ctx.db, account);
      e["publicKey"] = key ? json::Ordered(*key) : json::Ordered(nullptr);
      list.push_back(std::move(e));
    }
    json::Ordered out = json::Ordered::object();
    out["members"] = std::move(list);
    return Reply::json(out);
  });
}

Reply set_role(SharingContext& ctx, Call& call) {
  auto body = call.body();
  const std::string role = checked_role(body.text("role"));
  const std::string& space = call.params.at(0);
  const std::string& account = call.params.at(1);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    const auto current = role_of(ctx.db, space, account);
    if (!current) throw not_found("Essa pessoa não participa deste espaço.");
    // Only a step down from ADMIN can leave the space without one. With administrators A and B, A
    // may become EDITOR; after that, B may not until someone else is made ADMIN. Giving ADMIN to
    // an ADMIN passes.
    if (*current == "ADMIN" && role != "ADMIN" && !other_admin(ctx.db, space, account)) throw needs_admin();
    ctx.db.prepare("UPDATE sync_members SET role = ?1 WHERE space_id = ?2 AND account_id = ?3")
        .bind(1, role)
        .bind(2, space)
        .bind(3, account)
        .run();
    raise_member_ticks(ctx.db, space);
    return Reply::empty();
  });
}

Reply leave(SharingContext& ctx, Call& call) {
  const std::string& space = call.params.at(0);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    const auto role = role_of(ctx.db, space, caller.account_id);
    if (!role) throw forbidden();
    // Both queries take the same two values, and count(*) returns one row even when nothing
    // matches, so step() is not tested.
    auto count = [&](const char* sql) {
      auto st = ctx.db.prepare(sql);
      st.bind(1, space).bind(2, caller.account_id);
      st.step();
      return st.integer(0);
    };
    const std::int64_t others =
        count("SELECT count(*) FROM sync_members WHERE space_id = ?1 AND account_id != ?2");
    const std::int64_t other_admins =
        count("SELECT count(*) FROM sync_members WHERE space_id = ?1 AND account_id != ?2 AND role = 'ADMIN'");
    // The last administrator may not leave others behind, but someone who is alone in the space
    // may go.
    if (*role == "ADMIN" && others > 0 && other_admins == 0) throw needs_admin();
    // Done while the caller is still a member, because the members' counters raised further down
    // no longer include them.
    raise_account_tick(ctx.db, caller.account_id);
    ctx.db.prepare("DELETE FROM sync_members WHERE space_id = ?1 AND account_id = ?2")
        .bind(1, space)
        .bind(2, caller.account_id)
        .run();
    // Removes the caller's sealed keys for all versions, not only the current one.
    ctx.db.prepare("DELETE FROM sync_deliveries WHERE space_id = ?1 AND account_id = ?2")
        .bind(1, space)
        .bind(2, caller.account_id)
        .run();
    if (others == 0) {
      ctx.db.prepare("DELETE FROM sync_spaces WHERE id = ?1").bind(1, space).run();
    } else {
      // The leaver has held the key, but only a member's computer can seal a new one, so the space
      // is just flagged here. rotate clears the flag.
      ctx.db.prepare("UPDATE sync_spaces SET needs_rotation = 1 WHERE id = ?1").bind(1, space).run();
      raise_member_ticks(ctx.db, space);
    }
    return Reply::empty();
  });
}

Reply permissions(SharingContext& ctx, Call& call) {
  auto body = call.body();
  const bool add = body.boolean("editorsAddEvents");
  const bool events = body.boolean("editorsEvents");
  const bool polls = body.boolean("editorsPolls");
  const std::string& space = call.params.at(0);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    // All three switches are written each time, so a client has to send the full set and not only
    // the one it changed.
    ctx.db
        .prepare(
            "UPDATE sync_spaces SET editors_add_events = ?1, editors_events = ?2, editors_polls = ?3 WHERE id = ?4")
        .bind(1, add)
        .bind(2, events)
        .bind(3, polls)
        .bind(4, space)
        .run();
    raise_member_ticks(ctx.db, space);
    json::Ordered out = json::Ordered::object();
    out["editorsAddEvents"] = add;
    out["editorsEvents"] = events;
    out["editorsPolls"] = polls;
    return Reply::json(out);
  });
}

// Installs the next key version and, if `remove` is given, takes that account out in the same
// transaction, so the removed person gets no delivery of the new key.
Reply rotate(SharingContext& ctx, Call& call) {
  auto body = call.body();
  const std::int64_t version = body.integer("keyVersion");
  const std::optional<std::string> remove = body.text_or_null("remove");
  const json::Value& list = body.value()["deliveries"];
  if (!list.is_array()) throw bad_request();
  std::vector<std::pair<std::string, std::string>> deliveries;
  for (const auto& d : list) {
    if (!d.is_object() || !d.contains("accountId") || !d["accountId"].is_string() || !d.contains("deliveredKey")) {
      throw bad_request();
    }
    deliveries.emplace_back(d["accountId"].get<std::string>(), delivered_key(d["deliveredKey"]));
  }
  const std::string& space = call.params.at(0);
  return changing(ctx, [&] {
    auto caller = authenticate(ctx.db, ctx.clock, call);
    require_admin(ctx.db, space, caller.account_id);
    // The new version must be exactly one above the stored one. If two administrators both start
    // from 3 and send 4, the first succeeds, and the second fails because 5 is now expected.
    if (version != key_version_of(ctx.db, space) + 1) {
      throw conflict("KEY_VERSION", "A chave do espaço mudou; tente de novo.");
    }
    // The members who will be left. When `remove` has no value, the comparison below is unequal
    // for each row, so all members stay in the set.
    std::set<std::string> remaining;
    auto st = ctx.db.prepare("SELECT account_id FROM sync_members WHERE space_id = ?1");
    st.bind(1, space);
    while (st.step())
      if (st.text(0) != remove) remaining.insert(st.text(0));
    // A set hides repeated accounts, which is why the sizes are compared as well. With members A
    // and B, deliveries for A, A and B give equal sets, but 2 against 3 in size, and are refused.
    std::set<std::string> given;
    for (const auto& [account, bytes] : deliveries) given.insert(account);
    // One delivery for every remaining member, nobody else: otherwise the
    // members changed since the caller read them.
    if (given != remaining || given.size() != deliveries.size()) {
      throw conflict("MEMBERS_CHANGED", "As pessoas do espaço mudaram; tente de novo.");
    }
    // Checked while the account still has its row, since its role is read from there. Removing an
    // administrator is refused only if others remain and none of them is one.
    if (remove && !remaining.empty() && role_of(ctx.db, space, *remove) == "ADMIN" &&
        !other_admin(ctx.db, space, *remove)) {
      throw needs_admin();
    }
    if (remove) {
      // Has to come before the deletes: the removed account is no longer reached by the members'
      // counters raised at the end.
      raise_account_tick(ctx.db, *remove);
      for (const char* sql : {"DELETE FROM sync_members WHERE space_id = ?1 AND account_id = ?2",
                              "DELETE FROM sync_deliveries WHERE space_id = ?1 AND account_id = ?2"}) {
        ctx.db.prepare(sql).bind(1, space).bind(2, *remove).run();
      }
    }
    // A plain insert is enough, because deliver_invite refuses versions above the current one and
    // so leaves no rows for this version. Deliveries for earlier versions stay in place for the
    // remaining members.
    for (const auto& [account, bytes] : deliveries) {
      ctx.db
          .prepare(
              "INSERT INTO sync_deliveries (space_id, key_version, account_id, delivered_key) VALUES (?1, ?2, ?3, ?4)")
          .bind(1, space)
          .bind(2, version)
          .bind(3, account)
          .bind_blob(4, bytes)
          .run();
    }
    // The version moves in the same transaction as the deliveries, so it cannot become current
    // before each remaining member has a key for it.
    ctx.db.prepare("UPDATE sync_spaces SET key_version = ?1, needs_rotation = 0 WHERE id = ?2")
        .bind(1, version)
        .bind(2, space)
        .run();
    raise_member_ticks(ctx.db, space);
    return Reply::empty();
  });
}

}  // namespace

void add_sharing_routes(Router& router, SharingContext& ctx) {
  auto route = [&](const char* method, const char* path, Reply (*f)(SharingContext&, Call&)) {
    // f is copied because it is a parameter of this call, while ctx is held by reference and must
    // outlive the router.
    router.add(method, path, [&ctx, f](Call& call) { return f(ctx, call); });
  };
  route("POST", "/v1/sync/workspaces/{}/invites", invite);
  route("GET", "/v1/sync/workspaces/{}/invites", space_invites);
  route("DELETE", "/v1/sync/workspaces/{}/invites/{}", cancel_invite);
  route("GET", "/v1/sync/invites", received_invites);
  route("POST", "/v1/sync/invites/{}/accept", accept_invite);
  route("POST", "/v1/sync/invites/{}/decline", decline_invite);
  route("POST", "/v1/sync/invites/{}/deliver", deliver_invite);
  route("GET", "/v1/sync/workspaces/{}/members", members);
  route("DELETE", "/v1/sync/workspaces/{}/members/me", leave);
  route("PUT", "/v1/sync/workspaces/{}/members/{}", set_role);
  route("PUT", "/v1/sync/workspaces/{}/permissions", permissions);
  route("POST", "/v1/sync/workspaces/{}/rotate", rotate);
}

// Gives account deletion its step for this area: invitations the account sent and those made to it
// are both deleted, whatever their status. The step uses the database it is handed and opens no
// transaction of its own.
DeletionPart sharing_deletion_part() {
  DeletionPart part;
  part.forget = [](Database& db, const std::string& account) {
    db.prepare("DELETE FROM sync_invites WHERE inviter_account_id = ?1 OR target_account_id = ?1")
        .bind(1, account)
        .run();
  };
  return part;
}

}  // namespace norvo::server
