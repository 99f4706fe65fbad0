#include "server/sharing/organizations_redeem.h"

#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/sync/sync_routes.h"

namespace norvo::server {

namespace {

// Codes are printed in capitals with one hyphen ("ABCD-EFGH"); people may
// type them in lower case or with blanks around.
std::string code_key(std::string_view typed) {
  std::string code = trimmed(typed);
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return code;
}

Reply redeem(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto code = code_key(body.text("code"));
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT id FROM organizations WHERE redeem_code = ?1");
    st.bind(1, code);
    if (code.empty() || !st.step()) throw ApiError(400, "INVALID_CODE", "Código de organização inválido.");
    ctx.db
        .prepare(
            "INSERT OR IGNORE INTO organization_members (organization_id, account_id, role, joined_ms) "
            "VALUES (?1, ?2, 'MEMBRO', ?3)")
        .bind(1, st.text(0))
        .bind(2, caller.account_id)
        .bind(3, ctx.clock.now_ms())
        .run();
    raise_account_tick(ctx.db, caller.account_id);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

Reply leave(AccountContext& ctx, Call& call) {
  const std::string& id = call.params.at(0);
  Reply reply = ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const int removed = ctx.db.prepare("DELETE FROM organization_members WHERE organization_id = ?1 AND account_id = ?2")
                            .bind(1, id)
                            .bind(2, caller.account_id)
                            .run();
    if (removed == 0) throw ApiError(404, "NOT_FOUND", "Organização não encontrada.");
    raise_account_tick(ctx.db, caller.account_id);
    return Reply::empty();
  });
  // Held long polls read the raised counters once they have committed.
  ring_sync_ticks();
  return reply;
}

}  // namespace

void add_organization_membership_routes(Router& router, AccountContext& ctx) {
  router.add("POST", "/v1/sync/organizations/redeem", [&ctx](Call& call) { return redeem(ctx, call); });
  router.add("DELETE", "/v1/sync/organizations/{}", [&ctx](Call& call) { return leave(ctx, call); });
}

}  // namespace norvo::server
