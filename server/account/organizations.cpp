/*
 * Lists the organizations of a signed-in account and creates new ones from a list of command
 * words. The route reads memberships in one transaction with the authentication. The command first
 * goes through all its words, then inserts the organization and its members in a single
 * transaction and returns the redeem code. Features are written as JSON text at creation and
 * parsed again for the listing.
 */
#include "server/account/organizations.h"

#include <sodium.h>

#include <stdexcept>

#include "core/ids.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"

namespace norvo::server {

namespace {

// Eight letters and digits without the look-alikes (0/O, 1/I), as
// "ABCD-EFGH".
std::string new_redeem_code() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    // The size less one leaves out the terminating zero, giving 32 characters to draw from and
    // 32^8, or 2^40, possible codes. randombytes_uniform draws without favouring any of them.
    code.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
  }
  return code;
}

Reply list_organizations(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare(
        "SELECT o.id, o.name, o.features, m.role FROM organization_members m "
        "JOIN organizations o ON o.id = m.organization_id WHERE m.account_id = ?1 ORDER BY m.joined_ms, o.id");
    st.bind(1, caller.account_id);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered o = json::Ordered::object();
      o["organizationId"] = st.text(0);
      o["name"] = st.text(1);
      // Parsed so that the reply carries a JSON array, not a string with JSON inside.
      o["features"] = json::Ordered::parse(st.text(2));
      o["role"] = st.text(3);
      list.push_back(std::move(o));
    }
    json::Ordered out = json::Ordered::object();
    out["organizations"] = std::move(list);
    return Reply::json(out);
  });
}

}  // namespace

std::string account_of_login(Database& db, const std::string& login) {
  const auto key = ascii_lower(trimmed(login));
  auto st = db.prepare("SELECT id FROM accounts WHERE username = ?1 OR email_key = ?1");
  st.bind(1, key);
  if (!st.step()) throw std::runtime_error("Conta não encontrada: " + login);
  return st.text(0);
}

void add_organization_routes(Router& router, AccountContext& ctx) {
  router.add("GET", "/v1/sync/organizations", [&ctx](Call& call) { return list_organizations(ctx, call); });
}

std::string organization_word(Database& db, const std::vector<std::string>& args) {
  std::string name;
  json::Ordered features = json::Ordered::array();
  std::vector<std::string> members;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--recurso" || a == "--membro") {
      // The value must exist and be non-empty before ++i below consumes it, which also keeps the
      // loop from reading it as the name.
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::runtime_error("Falta o valor de " + a + ".");
      (a == "--recurso" ? features.push_back(args[++i]) : members.push_back(args[++i]));
    } else if (name.empty() && a.rfind("--", 0) != 0) {
      name = trimmed(a);
    } else {
      throw std::runtime_error("Argumento desconhecido: " + a);
    }
  }
  if (name.empty()) throw std::runtime_error("uso: organizacao NOME --recurso R [--recurso R2...] [--membro LOGIN...]");
  return db.transaction([&] {
    const auto id = new_uuid_v4().to_string();
    const auto code = new_redeem_code();
    ServerClock clock;
    // Read once, so the organization and its first members carry the same time.
    const auto now = clock.now_ms();
    db.prepare("INSERT INTO organizations (id, name, features, redeem_code, created_ms) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, id)
        .bind(2, name)
        .bind(3, json::write(features))
        .bind(4, code)
        .bind(5, now)
        .run();
    for (const auto& login : members) {
      // The same account may be named twice, say by username and by e-mail; a row that would break
      // a uniqueness rule is skipped and the command goes on.
      db.prepare(
            "INSERT OR IGNORE INTO organization_members (organization_id, account_id, role, joined_ms) "
            "VALUES (?1, ?2, 'MEMBRO', ?3)")
          .bind(1, id)
          .bind(2, account_of_login(db, login))
          .bind(3, now)
          .run();
    }
    return code;
  });
}

}  // namespace norvo::server
