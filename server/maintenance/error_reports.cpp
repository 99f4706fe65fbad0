/*
 * Signed-in accounts post batches of errors, and repeats are folded into one error_reports row per
 * tipo and texto, with a count per account and version in error_report_hits. Staff list those
 * rows, open one, and mark it resolved or open again. Resolving records the newest version seen,
 * which the receiving side later compares with to decide whether a report reopens the error. The
 * staff handlers do their checks and queries in one transaction. The update feed at the end is
 * separate: it reads files from a folder and touches no database.
 */
#include "server/maintenance/error_reports.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/ids.h"
#include "core/time.h"
#include "server/account/sessions.h"
#include "server/core/server_clock.h"

namespace norvo::server {

namespace {

// Bounds the work one request can do inside its transaction; a longer list is refused whole, not
// cut.
constexpr std::size_t kEntriesMax = 100;
// Compared with std::string::size, so it counts bytes: an accented letter in UTF-8 takes two.
constexpr std::size_t kTextMaxBytes = 4000;

// An id with no account row gives false, the same as an account outside the team.
bool is_staff(Database& db, const std::string& account_id) {
  auto st = db.prepare("SELECT team FROM accounts WHERE id = ?1");
  st.bind(1, account_id);
  return st.step() && st.integer(0) != 0;
}

// Call it inside the caller's transaction, so the permission is read together with the data it
// protects.
void require_staff(AccountContext& ctx, Call& call) {
  const Caller caller = authenticate(ctx.db, ctx.clock, call);
  if (!is_staff(ctx.db, caller.account_id)) throw forbidden();
}

// The client writes times as "YYYY-MM-DDTHH:MM:SS.sssZ": a time that reads
// and is already in that form.
bool is_record_time(const std::string& s) {
  try {
    // The parser returns the time as text, so the comparison is what refuses a time that parses
    // but is spelled another way.
    return parse_utc_timestamp(s) == s;
  } catch (const std::exception&) {
    // A parse failure becomes a plain false, so receive_errors answers with bad_request instead of
    // the parser's own exception.
    return false;
  }
}

// Reads the current row of a statement built on kSummarySelect, so step() must have returned true
// first. The column numbers follow that SELECT's order: change both together.
json::Ordered summary(Statement& st) {
  // id, tipo, vezes, contas, versao, ultima, estado, texto
  json::Ordered o;
  o["id"] = st.text(0);
  o["tipo"] = st.text(1);
  o["vezes"] = st.integer(2);
  o["contas"] = st.integer(3);
  // The version is NULL when the error has no hit rows, and goes out as JSON null.
  o["versao"] = st.is_null(4) ? json::Ordered() : json::Ordered(st.text(4));
  o["ultima"] = st.text(5);
  o["estado"] = st.text(6);
  o["texto"] = st.text(7);
  return o;
}

// Has no WHERE or ORDER BY, so callers append their own. The totals are subselects, not joins, so
// they cannot multiply each other's rows: if one account met the error 3 times and another 2
// times, vezes is 5 and contas is 2. COALESCE turns the NULL sum of no rows into 0. The version is
// that of the latest hit, not the highest one.
constexpr const char* kSummarySelect =
    "SELECT e.id, e.tipo, (SELECT COALESCE(SUM(vezes), 0) FROM error_report_hits WHERE error_id = e.id), "
    "(SELECT COUNT(DISTINCT account_id) FROM error_report_hits WHERE error_id = e.id), "
    "(SELECT versao FROM error_report_hits WHERE error_id = e.id ORDER BY last_at DESC, versao DESC LIMIT 1), "
    "e.last_at, e.estado, e.texto FROM error_reports e";

// Gives the summary fields plus who resolved it, the versions and the people. It throws a 404 for
// an unknown id, which set_error_state also relies on as its existence check.
json::Ordered error_detail(Database& db, const std::string& id) {
  auto st = db.prepare(std::string(kSummarySelect) + " WHERE e.id = ?1");
  st.bind(1, id);
  if (!st.step()) throw ApiError(404, "NOT_FOUND", "Erro não encontrado.");
  json::Ordered o = summary(st);
  auto more = db.prepare(
      "SELECT e.first_at, e.resolved_at, a.display_name, e.resolved_version FROM error_reports e "
      "LEFT JOIN accounts a ON a.id = e.resolved_by WHERE e.id = ?1");
  more.bind(1, id);
  // The result needs no check: the summary query has just found this id in the same transaction.
  // The LEFT JOIN keeps the row even when nobody resolved the error or the resolver's account is
  // gone.
  more.step();
  o["primeira"] = more.text(0);
  o["resolvidoEm"] = more.is_null(1) ? json::Ordered() : json::Ordered(more.text(1));
  o["resolvidoPor"] = more.is_null(2) ? json::Ordered() : json::Ordered(more.text(2));
  o["resolvidoNaVersao"] = more.is_null(3) ? json::Ordered() : json::Ordered(more.text(3));
  json::Ordered versions = json::Ordered::array();
  // Hits are stored per account and version, so this adds up the accounts that share a version.
  auto v = db.prepare(
      "SELECT versao, SUM(vezes), MAX(last_at) FROM error_report_hits WHERE error_id = ?1 GROUP BY versao "
      "ORDER BY MAX(last_at) DESC");
  v.bind(1, id);
  while (v.step()) {
    json::Ordered row;
    row["versao"] = v.text(0);
    row["vezes"] = v.integer(1);
    row["ultima"] = v.text(2);
    versions.push_back(std::move(row));
  }
  o["versoes"] = std::move(versions);
  json::Ordered people = json::Ordered::array();
  // Grouped by account, so someone who met the error in two versions is listed once with both
  // counts added. The LEFT JOIN keeps hits whose account no longer exists and gives them a
  // substitute name.
  auto p = db.prepare(
      "SELECT h.account_id, COALESCE(a.display_name, 'Conta apagada'), COALESCE(a.username, ''), SUM(h.vezes), "
      "MAX(h.last_at) FROM error_report_hits h LEFT JOIN accounts a ON a.id = h.account_id WHERE h.error_id = ?1 "
      "GROUP BY h.account_id ORDER BY MAX(h.last_at) DESC");
  p.bind(1, id);
  while (p.step()) {
    json::Ordered row;
    row["id"] = p.text(0);
    row["nome"] = p.text(1);
    row["usuario"] = p.text(2);
    row["vezes"] = p.integer(3);
    row["ultima"] = p.text(4);
    people.push_back(std::move(row));
  }
  o["pessoas"] = std::move(people);
  return o;
}

// Authentication, checks and writes share one transaction, and a bad entry ends the whole request
// by throwing instead of being skipped.
Reply receive_errors(AccountContext& ctx, Call& call) {
  const Body body = call.body();
  return ctx.db.transaction([&] {
    const Caller caller = authenticate(ctx.db, ctx.clock, call);
    const std::string version = body.text("versao");
    // A missing key becomes a null value, which the is_array test below refuses. The const
    // reference keeps the temporary alive for the rest of the block.
    const json::Value& list = body.value().contains("erros") ? body.value()["erros"] : json::Value();
    // An empty list passes and changes nothing.
    if (!list.is_array() || list.size() > kEntriesMax || version.empty() || version.size() > 64) throw bad_request();
    // Taken once, so errors of the same batch share one time.
    const std::string now = record_time(ctx.clock.now_ms());
    for (const json::Value& e : list) {
      if (!e.is_object()) throw bad_request();
      // Written out and read again so that each entry goes through the same typed getters as the
      // request body.
      const Body entry(json::write(e));
      const std::string tipo = entry.text("tipo"), texto = entry.text("texto"), em = entry.text("em");
      const std::int64_t vezes = entry.integer("vezes");
      // The form of em is checked although the stored times come from now. The upper limit on
      // vezes equals the ceiling used in the hit count below.
      if ((tipo != "app" && tipo != "interface" && tipo != "queda") || texto.empty() ||
          texto.size() > kTextMaxBytes || vezes < 1 || vezes > 4'294'967'295LL || !is_record_time(em))
        throw bad_request();
      // The time the server saw it: a client's clock may be off.
      auto find = ctx.db.prepare("SELECT id, estado, resolved_version FROM error_reports WHERE tipo = ?1 AND texto = ?2");
      // Sees rows inserted earlier in this loop, so two equal entries in one list end up on the
      // same error.
      find.bind(1, tipo).bind(2, texto);
      std::string id;
      if (find.step()) {
        id = find.text(0);
        const bool resolved = find.text(1) == "resolvido";
        // Null if the error had no hits when it was resolved; then any report reopens it.
        // Otherwise, with a fix recorded in 1.4.0, a report from 1.4.0 or 1.3.0 only moves
        // last_at, while one from 1.5.0 reopens the error.
        const auto fixed_in = find.text_or_null(2);
        // A resolved error comes back only from a version after its fix.
        const bool reopen = resolved && (!fixed_in || compare_versions(version, *fixed_in) > 0);
        // Reopening clears the three resolved columns along with the state, so an open error never
        // shows an old resolver or version.
        auto up = ctx.db.prepare(
            reopen ? "UPDATE error_reports SET last_at = ?2, estado = 'aberto', resolved_at = NULL, resolved_by = "
                     "NULL, resolved_version = NULL WHERE id = ?1"
                   : "UPDATE error_reports SET last_at = ?2 WHERE id = ?1");
        up.bind(1, id).bind(2, now);
        up.run();
      } else {
        id = new_uuid_v4().to_string();
        auto ins = ctx.db.prepare(
            "INSERT INTO error_reports (id, tipo, texto, first_at, last_at, estado) VALUES (?1, ?2, ?3, ?4, ?4, "
            "'aberto')");
        ins.bind(1, id).bind(2, tipo).bind(3, texto).bind(4, now);
        ins.run();
      }
      // One row per error, account and version. On a repeat the counts are added, so 3 stored and
      // 2 new make 5, and the sum stops at the ceiling instead of growing past it. first_at is
      // left as it was.
      auto hit = ctx.db.prepare(
          "INSERT INTO error_report_hits (error_id, account_id, versao, vezes, first_at, last_at) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT (error_id, account_id, versao) DO UPDATE SET "
          "vezes = MIN(vezes + excluded.vezes, 4294967295), last_at = excluded.last_at");
      hit.bind(1, id).bind(2, caller.account_id).bind(3, version).bind(4, vezes).bind(5, now);
      hit.run();
    }
    return Reply::empty();
  });
}

Reply list_errors(AccountContext& ctx, Call& call) {
  // Without the parameter the list shows open errors only.
  const std::string state = call.request.has_param("estado") ? call.request.get_param_value("estado") : "aberto";
  if (state != "aberto" && state != "resolvido" && state != "todos") throw bad_request();
  return ctx.db.transaction([&] {
    require_staff(ctx, call);
    // Errors of one batch share the same last_at, so the id settles their order and keeps it
    // stable between calls.
    auto st = ctx.db.prepare(std::string(kSummarySelect) +
                             (state == "todos" ? "" : " WHERE e.estado = ?1") + " ORDER BY e.last_at DESC, e.id");
    if (state != "todos") st.bind(1, state);
    json::Ordered list = json::Ordered::array();
    while (st.step()) list.push_back(summary(st));
    return Reply::json(list);
  });
}

Reply open_error(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    require_staff(ctx, call);
    return Reply::json(error_detail(ctx.db, call.params.at(0)));
  });
}

Reply set_error_state(AccountContext& ctx, Call& call) {
  const Body body = call.body();
  const std::string state = body.text("estado");
  if (state != "aberto" && state != "resolvido") throw bad_request();
  return ctx.db.transaction([&] {
    // Does the two steps of require_staff by hand, because the caller's id is needed below for
    // resolved_by and the log.
    const Caller caller = authenticate(ctx.db, ctx.clock, call);
    if (!is_staff(ctx.db, caller.account_id)) throw forbidden();
    const std::string& id = call.params.at(0);
    error_detail(ctx.db, id);  // 404 for an unknown one
    if (state == "resolvido") {
      // Fixed in the newest version that reported it: only a later one reopens it.
      auto newest = ctx.db.prepare("SELECT versao FROM error_report_hits WHERE error_id = ?1");
      newest.bind(1, id);
      std::optional<std::string> fixed_in;
      // The highest version is picked here and not in SQL, where text order would put 1.10.0
      // before 1.9.0. With no hits fixed_in stays empty and is stored as NULL.
      while (newest.step()) {
        const std::string v = newest.text(0);
        if (!fixed_in || compare_versions(v, *fixed_in) > 0) fixed_in = v;
      }
      auto up = ctx.db.prepare(
          "UPDATE error_reports SET estado = 'resolvido', resolved_at = ?2, resolved_by = ?3, resolved_version = ?4 "
          "WHERE id = ?1");
      // Resolving an error that is already resolved overwrites the time, the person and the
      // version, so the fix moves up to the newest version seen by now.
      up.bind(1, id).bind(2, record_time(ctx.clock.now_ms())).bind(3, caller.account_id).bind(4, fixed_in);
      up.run();
    } else {
      auto up = ctx.db.prepare(
          "UPDATE error_reports SET estado = 'aberto', resolved_at = NULL, resolved_by = NULL, resolved_version = "
          "NULL WHERE id = ?1");
      up.bind(1, id);
      up.run();
    }
    // Written to the staff log as every other staff change is.
    auto who = ctx.db.prepare("SELECT display_name FROM accounts WHERE id = ?1");
    who.bind(1, caller.account_id);
    who.step();
    auto what = ctx.db.prepare("SELECT tipo, texto FROM error_reports WHERE id = ?1");
    what.bind(1, id);
    what.step();
    // The log gets the kind and the first line of the text; without a line break find gives npos
    // and the whole text is taken.
    std::string target = what.text(0) + ": " + what.text(1).substr(0, what.text(1).find('\n'));
    if (target.size() > 200) {
      // Steps back over UTF-8 continuation bytes so that no letter is split. If a two-byte letter
      // sits at bytes 199 and 200, the cut moves to 199 and the letter is dropped whole.
      std::size_t cut = 200;
      while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80) --cut;
      target.resize(cut);
    }
    ctx.db
        .prepare(
            "INSERT INTO staff_log (id, created_ms, by_name, action, target_name, note) VALUES (?1, ?2, ?3, ?4, ?5, '')")
        .bind(1, new_uuid_v4().to_string())
        .bind(2, ctx.clock.now_ms())
        .bind(3, who.text(0))
        .bind(4, state == "resolvido" ? "erro.resolver" : "erro.reabrir")
        .bind(5, target)
        .run();
    // Read again after the update, so the answer shows the new state.
    return Reply::json(error_detail(ctx.db, id));
  });
}

// Loads the whole file into memory. Binary mode keeps the bytes exact on Windows, where text mode
// would change line ends. Nothing is returned if the file cannot be opened; an empty file gives an
// empty string.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Checks no permission itself; the staff summary calls it after its own staff check.
std::int64_t count_open_errors(Database& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM error_reports WHERE estado = 'aberto'");
  return st.step() ? st.integer(0) : 0;
}

// The handlers keep ctx by reference, so it must outlive the router. The first route is open to
// signed-in accounts, the others to staff.
void add_error_report_routes(Router& router, AccountContext& ctx) {
  router.add("POST", "/v1/erros", [&ctx](Call& c) { return receive_errors(ctx, c); });
  router.add("GET", "/v1/moderacao/erros", [&ctx](Call& c) { return list_errors(ctx, c); });
  router.add("GET", "/v1/moderacao/erros/{}", [&ctx](Call& c) { return open_error(ctx, c); });
  router.add("POST", "/v1/moderacao/erros/{}/estado", [&ctx](Call& c) { return set_error_state(ctx, c); });
}

// The folder is copied into the handler, so the caller's path need not live on.
void add_update_feed_routes(Router& router, std::filesystem::path folder) {
  router.add("GET", "/atualizacao/{}", [folder](Call& c) {
    const std::string& name = c.params.at(0);
    // One plain file name of the folder, nothing above it.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) throw not_found_path();
    const auto bytes = read_file(folder / name);
    // A file that cannot be opened gets the same answer as a refused name.
    if (!bytes) throw not_found_path();
    Reply r;
    r.body = *bytes;
    r.content_type = name.ends_with(".json") ? "application/json" : "application/octet-stream";
    return r;
  });
}

}  // namespace norvo::server
