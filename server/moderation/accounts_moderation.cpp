// The staff's summary, dashboard, accounts and log.
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/maintenance/error_reports.h"
#include "server/moderation/moderation.h"

namespace norvo::server {

namespace {

using namespace moderation;

// The LL makes the product 64-bit. Thirty days are 2,592,000,000 ms, more than a 32-bit int can
// hold.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// Older entries are reached by asking again with "antes".
constexpr int kLogPage = 100;
// The search has no next page: accounts beyond the newest 100 matches show up only with a narrower
// search.
constexpr int kAccountsPage = 100;

// Binds since only if the SQL uses ?1, so one helper serves both total and time-window counts.
// Pass only aggregates without GROUP BY: they return one row even for an empty table, which is why
// step() goes unchecked.
std::int64_t count(Database& db, const std::string& sql, std::int64_t since = 0) {
  auto st = db.prepare(sql);
  if (sql.find("?1") != std::string::npos) st.bind(1, since);
  st.step();
  return st.integer(0);
}

// Expects to run inside a transaction, after the staff check, as its route does. The clock is read
// once, so the time windows below end at the same moment.
json::Ordered dashboard(AccountContext& ctx) {
  const auto now = ctx.clock.now_ms();
  auto& db = ctx.db;
  json::Ordered accounts = json::Ordered::object();
  accounts["total"] = count(db, "SELECT COUNT(*) FROM accounts");
  accounts["desativadas"] = count(db, "SELECT COUNT(*) FROM accounts WHERE disabled = 1");
  // An account with several devices counts once. The windows are nested: someone active today is
  // in all three. Device rows deleted by account_action no longer count here.
  const std::string active =
      "SELECT COUNT(DISTINCT account_id) FROM devices WHERE last_used_ms >= ?1";
  accounts["ativas24h"] = count(db, active, now - kDayMs);
  accounts["ativas7d"] = count(db, active, now - 7 * kDayMs);
  accounts["ativas30d"] = count(db, active, now - 30 * kDayMs);
  // created_at is record time, which sorts as text.
  auto created_since = [&](std::int64_t days) {
    auto st = db.prepare("SELECT COUNT(*) FROM accounts WHERE created_at >= ?1");
    st.bind(1, record_time(now - days * kDayMs));
    st.step();
    return st.integer(0);
  };
  accounts["novas30d"] = created_since(30);
  accounts["novas7d"] = created_since(7);
  json::Ordered out = json::Ordered::object();
  out["contas"] = std::move(accounts);
  // There are no plans to count, so this is null and porPlano below is an empty list, but both
  // keys stay in the answer.
  out["planos"] = nullptr;
  // Only counts and sizes: what the spaces hold is sealed.
  json::Ordered spaces = json::Ordered::object();
  spaces["spaces"] = count(db, "SELECT COUNT(*) FROM sync_spaces");
  // SUM over an empty table is NULL, and NULL plus a number is NULL again, so each sum needs its
  // own COALESCE.
  spaces["bytes"] = count(db,
                          "SELECT COALESCE((SELECT SUM(length(sealed)) FROM sync_entities), 0) + "
                          "COALESCE((SELECT SUM(length(sealed)) FROM sync_assets), 0)");
  out["espacos"] = std::move(spaces);
  out["relatosAbertos"] = open_reports(db);
  out["porPlano"] = json::Ordered::array();
  json::Ordered days = json::Ordered::array();
  // The first ten characters of a record time are its date, so the groups are UTC days. Days
  // without a new account are missing, not zero. The window starts at the present time of day 30
  // days ago, so its first day is usually partial and up to 31 days can appear.
  auto st = db.prepare(
      "SELECT substr(created_at, 1, 10) AS dia, COUNT(*) FROM accounts WHERE created_at >= ?1 GROUP BY dia ORDER BY dia");
  st.bind(1, record_time(now - 30 * kDayMs));
  while (st.step()) {
    json::Ordered d = json::Ordered::object();
    d["dia"] = st.text(0);
    d["n"] = st.integer(1);
    days.push_back(std::move(d));
  }
  out["cadastrosPorDia"] = std::move(days);
  return out;
}

// ASCII lower case, with LIKE's wild cards taken literally.
std::string like_pattern(const std::string& text) {
  // The text is wrapped in % to match anywhere: "a_b" becomes "%a\_b%". An empty text gives "%%",
  // which search_accounts tests for to skip the matching. Queries using this need ESCAPE '\'.
  std::string out = "%";
  for (char c : ascii_lower(text)) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "%";
}

Reply search_accounts(AccountContext& ctx, Call& call) {
  const auto q = trimmed(query(call, "q"));
  auto filter = query(call, "filtro");
  // An empty filter means all accounts; an unknown one is refused instead of giving an empty list.
  if (filter.empty()) filter = "todas";
  if (filter != "todas" && filter != "com_plano" && filter != "desativadas" && filter != "equipe") throw bad_request();
  return ctx.db.transaction([&] {
    // Comes before the shortcut below, so that filter too is answered to staff only.
    require_staff(ctx, call);
    json::Ordered list = json::Ordered::array();
    // Nobody has a plan here.
    if (filter == "com_plano") return Reply::json(list);
    // Per-account figures are subselects, so devices, spaces and sizes cannot multiply each
    // other's rows. The last-seen time looks at all the account's device rows, the computer count
    // only at those not disconnected. Stored assets carry no author of their own here, so their
    // size goes to the author of the matching ASSET entity. The loop below reads the columns by
    // position.
    auto st = ctx.db.prepare(
        "SELECT a.id, a.display_name, a.username, a.email, a.email_verified, a.team, a.disabled_ms, "
        "a.disabled_reason, a.created_at, "
        "(SELECT MAX(last_used_ms) FROM devices d WHERE d.account_id = a.id), "
        "(SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id AND d.disconnected_ms IS NULL), "
        "(SELECT COUNT(*) FROM sync_members m WHERE m.account_id = a.id), "
        // What the account keeps on the server, as its usage counts it.
        "COALESCE((SELECT SUM(length(sealed)) FROM sync_entities e WHERE e.author_account_id = a.id), 0) + "
        "COALESCE((SELECT SUM(length(s.sealed)) FROM sync_assets s JOIN sync_entities e ON e.space_id = s.space_id "
        "AND e.kind = 'ASSET' AND e.entity_id = s.asset_id WHERE e.author_account_id = a.id), 0) + "
        "COALESCE((SELECT SUM(length(recovery_blob)) FROM sync_account_keys k WHERE k.account_id = a.id), 0) + "
        "COALESCE((SELECT SUM(length(sealed)) FROM sync_account_data d WHERE d.account_id = a.id), 0) "
        "FROM accounts a WHERE (?1 = '%%' OR lower(a.display_name) LIKE ?1 ESCAPE '\\' OR a.username LIKE ?1 ESCAPE '\\' "
        "OR a.email_key LIKE ?1 ESCAPE '\\' OR a.id LIKE ?1 ESCAPE '\\') "
        "AND (?2 = 'todas' OR (?2 = 'desativadas' AND a.disabled = 1) OR (?2 = 'equipe' AND a.team = 1)) "
        "ORDER BY a.created_at DESC, a.id LIMIT ?3");
    // One leading @ is dropped so that a handle typed as "@ana" finds the username ana. A lone "@"
    // then becomes "%%" and lists everyone.
    st.bind(1, like_pattern(q.rfind('@', 0) == 0 ? q.substr(1) : q)).bind(2, filter).bind(3, kAccountsPage);
    while (st.step()) {
      json::Ordered a = json::Ordered::object();
      a["id"] = st.text(0);
      a["nome"] = st.text(1);
      a["usuario"] = st.text(2);
      a["email"] = st.text(3);
      a["emailConfirmado"] = st.integer(4) != 0;
      a["equipe"] = st.integer(5) != 0;
      a["desativadaEm"] = st.is_null(6) ? json::Ordered(nullptr) : json::Ordered(record_time(st.integer(6)));
      a["motivo"] = st.is_null(7) ? json::Ordered(nullptr) : json::Ordered(st.text(7));
      a["plano"] = nullptr;
      a["criadaEm"] = st.text(8);
      // Null when the account has no device rows, for example after its sessions were ended.
      a["vistaEm"] = st.is_null(9) ? json::Ordered(nullptr) : json::Ordered(record_time(st.integer(9)));
      a["computadores"] = st.integer(10);
      a["espacos"] = st.integer(11);
      a["bytes"] = st.integer(12);
      list.push_back(std::move(a));
    }
    return Reply::json(list);
  });
}

// A ban, an unban or the end of every session of an account that is not
// staff; the text is the log's note.
Reply account_action(AccountContext& ctx, Call& call, const std::string& action) {
  auto body = call.body();
  // The ban sends its text as "motivo", the other two actions as "nota".
  const auto note = trimmed(body.text(action == "desativar" ? "motivo" : "nota"));
  return ctx.db.transaction([&] {
    const auto staff = require_staff(ctx, call);
    auto st = ctx.db.prepare("SELECT display_name, team FROM accounts WHERE id = ?1");
    st.bind(1, call.params[0]);
    if (!st.step()) throw ApiError(404, "NOT_FOUND", "Conta não encontrada.");
    // Staff accounts cannot be banned, unbanned or signed out through these routes.
    if (st.integer(1) != 0) throw forbidden();
    const auto name = st.text(0);
    const auto& id = call.params[0];
    const auto now = ctx.clock.now_ms();
    // Disconnect orders stay: their computers must still hear them.
    const char* end_sessions = "DELETE FROM devices WHERE account_id = ?1 AND disconnected_ms IS NULL";
    if (action == "desativar") {
      ctx.db.prepare("UPDATE accounts SET disabled = 1, disabled_ms = ?1, disabled_reason = ?2 WHERE id = ?3")
          .bind(1, now)
          .bind(2, note)
          .bind(3, id)
          .run();
      // Done in the same transaction as the ban, so the two take effect together. A later unban
      // does not bring these rows back.
      ctx.db.prepare(end_sessions).bind(1, id).run();
      log_action(ctx.db, now, staff, "conta.desativar", name, note);
    } else if (action == "reativar") {
      // Clears the time and reason too, so the search shows null for both; the old reason stays in
      // the log entry of the ban.
      ctx.db.prepare("UPDATE accounts SET disabled = 0, disabled_ms = NULL, disabled_reason = NULL WHERE id = ?1")
          .bind(1, id)
          .run();
      log_action(ctx.db, now, staff, "conta.reativar", name, note);
    } else {
      // Ends the sessions but leaves the disabled state as it is.
      ctx.db.prepare(end_sessions).bind(1, id).run();
      log_action(ctx.db, now, staff, "conta.encerrar_sessoes", name, note);
    }
    return Reply::empty();
  });
}

Reply staff_log(AccountContext& ctx, Call& call) {
  const auto before = query(call, "antes");
  return ctx.db.transaction([&] {
    require_staff(ctx, call);
    // "antes" is the id of the last entry the client already has; empty means the newest page.
    // With 250 entries the pages hold 100, 100 and 50. An unknown id makes the inner SELECT NULL,
    // the comparison is then not true, and the list comes back empty. Paging goes by seq because
    // two entries can share a created_ms.
    auto st = ctx.db.prepare(
        "SELECT id, created_ms, by_name, action, target_name, note FROM staff_log "
        "WHERE ?1 = '' OR seq < (SELECT seq FROM staff_log WHERE id = ?1) ORDER BY seq DESC LIMIT ?2");
    st.bind(1, before).bind(2, kLogPage);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered e = json::Ordered::object();
      e["id"] = st.text(0);
      e["em"] = record_time(st.integer(1));
      e["por"] = st.text(2);
      e["acao"] = st.text(3);
      e["alvoNome"] = st.text(4);
      e["nota"] = st.text(5);
      list.push_back(std::move(e));
    }
    return Reply::json(list);
  });
}

}  // namespace

// Handlers hold ctx by reference, so it must outlive the router. They check for staff again after
// the guard: its transaction has ended by then, and their own check shares a transaction with what
// they read and write.
void add_moderation_routes(Router& router, AccountContext& ctx) {
  // Staff only, before a body is read or a path looked up: others learn
  // nothing of what is there.
  router.guard("/v1/moderacao/", [&ctx](const Call& call) { ctx.db.transaction([&] { require_staff(ctx, call); }); });
  router.add("GET", "/v1/moderacao/resumo", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      json::Ordered out = json::Ordered::object();
      out["relatosAbertos"] = open_reports(ctx.db);
      out["errosAbertos"] = count_open_errors(ctx.db);
      return Reply::json(out);
    });
  });
  router.add("GET", "/v1/moderacao/painel", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      return Reply::json(dashboard(ctx));
    });
  });
  router.add("GET", "/v1/moderacao/contas", [&ctx](Call& call) { return search_accounts(ctx, call); });
  for (const char* action : {"desativar", "reativar", "encerrar-sessoes"}) {
    // One handler serves the three actions. The action is copied into the lambda as a string,
    // since the loop variable is gone by the time a request comes.
    router.add("POST", std::string("/v1/moderacao/contas/{}/") + action,
               [&ctx, a = std::string(action)](Call& call) { return account_action(ctx, call, a); });
  }
  router.add("GET", "/v1/moderacao/registro", [&ctx](Call& call) { return staff_log(ctx, call); });
  moderation::add_report_moderation(router, ctx);
  moderation::add_notice_moderation(router, ctx);
}

}  // namespace norvo::server
