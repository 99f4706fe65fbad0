/*
 * Tells a signed-in account what its deletion needs, and carries the deletion out. Both routes
 * authenticate inside a transaction and read the username, e-mail and password hash from the
 * account row. The deletion takes two transactions with the slow password check between them, so
 * the second authenticates again and looks for blocking spaces itself. There the parts let go of
 * their data before the row is deleted; their committed hooks and the farewell mail come after
 * that transaction has returned. Both handlers share one constant list of parts.
 */
#include "server/account/deletion.h"

#include <sodium.h>

#include <optional>

#include "server/account/rules.h"
#include "server/account/sessions.h"

namespace norvo::server {

namespace {

ApiError wrong_confirmation() {
  return {400, "INVALID_CONFIRMATION", "Digite o seu nome de usuário para confirmar."};
}
ApiError wrong_password() { return {403, "WRONG_PASSWORD", "Senha incorreta."}; }
ApiError spaces_need_admin() {
  return {409, "SPACES_NEED_ADMIN", "Antes, torne outra pessoa administradora dos seus espaços compartilhados."};
}

struct Holder {
  std::string username, email;
  std::optional<std::string> password_hash;
};

Holder holder(Database& db, const std::string& account_id) {
  auto st = db.prepare("SELECT username, email, password_hash FROM accounts WHERE id = ?1");
  st.bind(1, account_id);
  if (!st.step()) throw unauthorized();
  return Holder{st.text(0), st.text(1), st.text_or_null(2)};
}

// Joins the ids from the parts in their order, without removing duplicates; a part with no such
// function adds nothing.
std::vector<std::string> blocked(Database& db, const std::vector<DeletionPart>& parts, const std::string& account_id) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    if (!part.blocked_spaces) continue;
    for (auto& id : part.blocked_spaces(db, account_id)) out.push_back(std::move(id));
  }
  return out;
}

Mail deleted_mail(const std::string& to) {
  return Mail{to, "A sua conta do Norvo foi apagada",
              "A sua conta do Norvo e o que estava no servidor em nome dela foram apagados. As notas que ficaram nos "
              "seus computadores continuam lá.",
              std::nullopt};
}

}  // namespace

// " @Ana " becomes "ana", while "@@ana" becomes "@ana", as a single "@" is dropped.
std::string confirmation_key(const std::string& typed) {
  std::string t = trimmed(typed);
  if (!t.empty() && t.front() == '@') t.erase(0, 1);
  return ascii_lower(t);
}

void add_deletion_routes(Router& router, AccountContext& ctx, std::vector<DeletionPart> parts) {
  auto shared_parts = std::make_shared<const std::vector<DeletionPart>>(std::move(parts));

  router.add("GET", "/v1/me/deletion", [&ctx, shared_parts](Call& call) {
    return ctx.db.transaction([&] {
      const auto caller = authenticate(ctx.db, ctx.clock, call);
      const auto h = holder(ctx.db, caller.account_id);
      json::Ordered out = json::Ordered::object();
      out["needsPassword"] = h.password_hash.has_value();
      json::Ordered ids = json::Ordered::array();
      for (const auto& id : blocked(ctx.db, *shared_parts, caller.account_id)) ids.push_back(id);
      out["blockedWorkspaces"] = std::move(ids);
      return Reply::json(out);
    });
  });

  router.add("POST", "/v1/me/delete", [&ctx, shared_parts](Call& call) {
    auto body = call.body();
    const auto confirm = body.text("confirm");
    const auto password = body.text_or_null("password");
    const auto found = ctx.db.transaction([&] {
      const auto caller = authenticate(ctx.db, ctx.clock, call);
      return std::make_pair(caller, holder(ctx.db, caller.account_id));
    });
    const auto& caller = found.first;
    const auto& h = found.second;
    // Only the typed side is normalized; the stored username is compared as it stands.
    if (confirmation_key(confirm) != h.username) throw wrong_confirmation();
    // Checked outside the lock: the hash is slow on purpose. A wrong
    // password is 403, never 401, which would make the client renew and
    // send the deletion again.
    if (h.password_hash) {
      // A zero result means the password matches. An account without a hash skips this block, so
      // there the typed username is the whole confirmation.
      if (!password || crypto_pwhash_str_verify(h.password_hash->c_str(), password->data(), password->size()) != 0)
        throw wrong_password();
    }
    ctx.db.transaction([&] {
      // The session may have ended while the password was checked.
      authenticate(ctx.db, ctx.clock, call);
      // Asked in the same transaction as the DELETE, so the answer still holds when the row goes;
      // the list from the GET route may be out of date by now.
      if (!blocked(ctx.db, *shared_parts, caller.account_id).empty()) throw spaces_need_admin();
      for (const auto& part : *shared_parts) {
        if (part.forget) part.forget(ctx.db, caller.account_id);
      }
      ctx.db.prepare("DELETE FROM accounts WHERE id = ?1").bind(1, caller.account_id).run();
    });
    for (const auto& part : *shared_parts) {
      if (part.committed) part.committed();
    }
    // The address comes from the copy read in the first transaction, since the row is already
    // gone.
    ctx.outbox.send(deleted_mail(h.email));
    return Reply::empty();
  });
}

}  // namespace norvo::server
