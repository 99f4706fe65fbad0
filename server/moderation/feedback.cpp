// Reports of problems and suggestions: what their authors send and read,
// and the staff's queue of them.
#include <set>

#include "core/ids.h"
#include "core/text.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/moderation/moderation.h"

namespace norvo::server {

namespace {

using namespace moderation;

// The stand-in's own limits: the page sends at most ten pictures.
constexpr std::size_t kMaxReportImages = 10;
// Applies to the decoded picture, not to its base64 text, which is about a third longer.
constexpr std::size_t kMaxReportImageBytes = 5u * 1024 * 1024;
// This limit counts bytes, while the one below counts characters.
constexpr std::size_t kMaxReportTextBytes = 200'000;
constexpr std::size_t kMaxStaffTextChars = 4000;

ApiError no_report() { return {404, "NOT_FOUND", "Relato não encontrado."}; }
// Shared by the four picture failures: too many, not valid base64, too large, or of an unknown
// type.
ApiError bad_image() {
  return {400, "INVALID_IMAGE", "As imagens do relato precisam ser PNG, JPEG, GIF ou WebP de até 5 MB."};
}

// Used both for what authors send and for the staff's filter, so a new kind added here is accepted
// by both.
bool is_kind(const std::string& k) { return k == "problema" || k == "sugestao"; }

// The first line of the text, trimmed.
std::string title_of(const std::string& text) { return trimmed(text.substr(0, text.find('\n'))); }

// Tells a missing text, sent as null, apart from an empty one.
json::Ordered null_or(const std::optional<std::string>& t) { return t ? json::Ordered(*t) : json::Ordered(nullptr); }

// A picture already decoded and checked, held in memory until the transaction stores it; bytes is
// the raw content, not base64.
struct Image {
  std::string name, mime, bytes;
};

// The pictures are decoded and checked before the transaction opens, so a bad one is refused
// before anything is written and the database is not held during the decoding.
Reply send_report(AccountContext& ctx, Call& call) {
  auto body = call.body();
  const auto app_version = body.text("appVersion");
  const auto kind = body.text("kind");
  const auto text = body.text("text");
  // A missing list becomes null and is refused below: a report without pictures must send an empty
  // array.
  const auto& images_value = body.value().contains("images") ? body.value()["images"] : json::Value();
  if (!is_kind(kind) || text.size() > kMaxReportTextBytes || !images_value.is_array()) throw bad_request();
  if (images_value.size() > kMaxReportImages) throw bad_image();
  std::vector<Image> images;
  for (const auto& item : images_value) {
    // The types are tested first because get<std::string>() throws its own exception on any other
    // type.
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("dataBase64") ||
        !item["dataBase64"].is_string()) {
      throw bad_request();
    }
    auto bytes = from_base64(item["dataBase64"].get<std::string>());
    if (!bytes || bytes->size() > kMaxReportImageBytes) throw bad_image();
    // The type is found from the bytes, not from the name the client sent, and the result is
    // stored for the staff's image route to return.
    auto mime = image_type(*bytes);
    if (!mime) throw bad_image();
    // Only the file's own name: the folders it came from are the sender's.
    images.push_back(Image{file_name_of(item["name"].get<std::string>()), *mime, std::move(*bytes)});
  }
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    const auto id = new_uuid_v4().to_string();
    ctx.db
        .prepare(
            "INSERT INTO reports (id, account_id, kind, text, app_version, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, id)
        .bind(2, caller.account_id)
        .bind(3, kind)
        .bind(4, text)
        .bind(5, app_version)
        .bind(6, ctx.clock.now_ms())
        .run();
    // The position is the picture's index in the sent list, from 0. Staff later fetch the picture
    // by this number.
    for (std::size_t i = 0; i < images.size(); ++i) {
      ctx.db.prepare("INSERT INTO report_images (report_id, position, name, mime, bytes) VALUES (?1, ?2, ?3, ?4, ?5)")
          .bind(1, id)
          .bind(2, static_cast<std::int64_t>(i))
          .bind(3, images[i].name)
          .bind(4, images[i].mime)
          .bind_blob(5, images[i].bytes)
          .run();
    }
    return Reply::empty();
  });
}

// Lists the caller's reports, newest first, with one further query per report for its replies. The
// author gets the title, not the whole text.
Reply my_reports(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare(
        "SELECT id, kind, text, created_ms FROM reports WHERE account_id = ?1 ORDER BY created_ms DESC, id");
    st.bind(1, caller.account_id);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered r = json::Ordered::object();
      const auto id = st.text(0);
      r["id"] = id;
      r["kind"] = st.text(1);
      r["titulo"] = title_of(st.text(2));
      r["criadoEm"] = record_time(st.integer(3));
      json::Ordered replies = json::Ordered::array();
      // internal = 0 keeps the staff's notes out of what the author reads, and by_name is not
      // selected, so the author does not learn who replied.
      auto rs = ctx.db.prepare(
          "SELECT id, text, created_ms, seen FROM report_entries WHERE report_id = ?1 AND internal = 0 "
          "ORDER BY created_ms, id");
      rs.bind(1, id);
      while (rs.step()) {
        json::Ordered reply = json::Ordered::object();
        reply["id"] = rs.text(0);
        reply["texto"] = rs.text(1);
        reply["em"] = record_time(rs.integer(2));
        // Turns true once the client has sent this reply's id to replies_seen.
        reply["vista"] = rs.integer(3) != 0;
        replies.push_back(std::move(reply));
      }
      r["respostas"] = std::move(replies);
      list.push_back(std::move(r));
    }
    json::Ordered out = json::Ordered::object();
    out["relatos"] = std::move(list);
    return Reply::json(out);
  });
}

Reply replies_seen(AccountContext& ctx, Call& call) {
  auto body = call.body();
  if (!body.has("ids") || !body.value()["ids"].is_array()) throw bad_request();
  std::vector<std::string> ids;
  // The ids are all checked before the transaction, so one that is not a string refuses the
  // request before any reply is marked.
  for (const auto& id : body.value()["ids"]) {
    if (!id.is_string()) throw bad_request();
    ids.push_back(id.get<std::string>());
  }
  return ctx.db.transaction([&] {
    const auto caller = authenticate(ctx.db, ctx.clock, call);
    // Only replies to the caller's own reports; other ids change nothing.
    for (const auto& id : ids) {
      // The filter on internal means a staff note's id changes nothing either. Marking a reply
      // twice has no further effect.
      ctx.db
          .prepare(
              "UPDATE report_entries SET seen = 1 WHERE id = ?1 AND internal = 0 AND report_id IN "
              "(SELECT id FROM reports WHERE account_id = ?2)")
          .bind(1, id)
          .bind(2, caller.account_id)
          .run();
    }
    return Reply::empty();
  });
}

// The author as the staff sees it; a deleted account leaves its reports.
struct Author {
  std::string name, username;
};
// Covers both ways an account can be missing, a NULL account_id on the report and an id with no
// row left, with the same substitute name and an empty username.
Author author_of(Database& db, const std::optional<std::string>& account_id) {
  if (!account_id) return {"Conta apagada", ""};
  auto st = db.prepare("SELECT display_name, username FROM accounts WHERE id = ?1");
  st.bind(1, *account_id);
  if (!st.step()) return {"Conta apagada", ""};
  return {st.text(0), st.text(1)};
}

// Builds the staff's full view of one report. The routes that change a report also answer with it,
// called after their writes so that the client gets the new state. An unknown id throws no_report.
json::Ordered report_detail(Database& db, const std::string& id) {
  auto st = db.prepare(
      "SELECT id, kind, account_id, created_ms, app_version, status, closed_by, closed_ms, text FROM reports "
      "WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw no_report();
  const auto author = author_of(db, st.text_or_null(2));
  json::Ordered r = json::Ordered::object();
  r["id"] = st.text(0);
  r["kind"] = st.text(1);
  json::Ordered a = json::Ordered::object();
  a["nome"] = author.name;
  a["usuario"] = author.username;
  r["autor"] = std::move(a);
  r["criadoEm"] = record_time(st.integer(3));
  r["appVersion"] = st.text(4);
  r["status"] = st.text(5);
  r["fechadoPor"] = null_or(st.text_or_null(6));
  r["fechadoEm"] = st.is_null(7) ? json::Ordered(nullptr) : json::Ordered(record_time(st.integer(7)));
  r["texto"] = st.text(8);
  json::Ordered images = json::Ordered::array();
  // Only positions and names are listed; the bytes are fetched one picture at a time through the
  // image route, which keeps this answer small.
  auto is = db.prepare("SELECT position, name FROM report_images WHERE report_id = ?1 ORDER BY position");
  is.bind(1, id);
  while (is.step()) {
    json::Ordered i = json::Ordered::object();
    i["posicao"] = is.integer(0);
    i["nome"] = is.text(1);
    images.push_back(std::move(i));
  }
  r["imagens"] = std::move(images);
  json::Ordered replies = json::Ordered::array();
  json::Ordered notes = json::Ordered::array();
  // Replies and notes live in one table and are read in one pass, then split by internal into two
  // lists that both keep the time order. The id settles entries of the same millisecond.
  auto es = db.prepare(
      "SELECT id, by_name, created_ms, seen, text, internal FROM report_entries WHERE report_id = ?1 "
      "ORDER BY created_ms, id");
  es.bind(1, id);
  while (es.step()) {
    json::Ordered e = json::Ordered::object();
    e["id"] = es.text(0);
    e["por"] = es.text(1);
    e["em"] = record_time(es.integer(2));
    // Only replies carry "vista", as the author never receives the notes.
    if (es.integer(5) == 0) e["vista"] = es.integer(3) != 0;
    e["texto"] = es.text(4);
    (es.integer(5) == 0 ? replies : notes).push_back(std::move(e));
  }
  r["respostas"] = std::move(replies);
  r["notas"] = std::move(notes);
  return r;
}

// What the log names a report by: its title, else its id.
std::string report_name(Database& db, const std::string& id) {
  // Throws no_report for an unknown id, so callers also use it as their existence check. A text
  // that starts with a line break has an empty title, and the id is then used.
  auto st = db.prepare("SELECT text FROM reports WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw no_report();
  auto title = title_of(st.text(0));
  return title.empty() ? id : title;
}

// A reply or note text: trimmed, 1 to 4,000 characters.
std::string staff_text(const Body& body) {
  auto t = trimmed(body.text("texto"));
  // Tested after trimming, so a text of spaces alone counts as empty and is refused.
  if (t.empty() || count_chars(t) > kMaxStaffTextChars) throw bad_request();
  return t;
}

void add_entry(AccountContext& ctx, const Staff& staff, const std::string& report_id, bool internal,
               const std::string& text) {
  // Called for its exception alone: an unknown report must end in a 404 before the insert.
  report_name(ctx.db, report_id);
  // One reading of the clock, so the entry and its log line carry the same time.
  const auto now = ctx.clock.now_ms();
  ctx.db
      .prepare(
          "INSERT INTO report_entries (id, report_id, internal, by_name, created_ms, text) VALUES (?1, ?2, ?3, ?4, "
          "?5, ?6)")
      .bind(1, new_uuid_v4().to_string())
      .bind(2, report_id)
      .bind(3, internal)
      .bind(4, staff.name)
      .bind(5, now)
      .bind(6, text)
      .run();
  // The log's note stays empty: it records that a reply or note was written and on which report,
  // not its text.
  log_action(ctx.db, now, staff, internal ? "relato.nota" : "relato.responder", report_name(ctx.db, report_id), "");
}

}  // namespace

// These three routes are for authors: each handler authenticates the caller and none asks for
// staff. ctx is kept by reference and must outlive the router.
void add_feedback_routes(Router& router, AccountContext& ctx) {
  router.add("POST", "/v1/feedback", [&ctx](Call& call) { return send_report(ctx, call); });
  router.add("GET", "/v1/feedback/mine", [&ctx](Call& call) { return my_reports(ctx, call); });
  router.add("POST", "/v1/feedback/replies/seen", [&ctx](Call& call) { return replies_seen(ctx, call); });
}

namespace moderation {

void add_report_moderation(Router& router, AccountContext& ctx) {
  router.add("GET", "/v1/moderacao/relatos", [&ctx](Call& call) {
    const auto state = query(call, "estado");
    const auto kind = query(call, "tipo");
    // Checked before the database is used, so a mistyped state gives an error and not an empty
    // list that looks like a real answer.
    if (!state.empty() && state != "todos" && state != "aberto" && state != "concluido" && state != "descartado")
      throw bad_request();
    if (!kind.empty() && !is_kind(kind)) throw bad_request();
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      auto st = ctx.db.prepare(
          "SELECT r.id, r.kind, r.text, r.account_id, r.created_ms, r.status, "
          "(SELECT COUNT(*) FROM report_images i WHERE i.report_id = r.id), "
          "(SELECT COUNT(*) FROM report_entries e WHERE e.report_id = r.id AND e.internal = 0) "
          "FROM reports r WHERE (?1 = '' OR ?1 = 'todos' OR r.status = ?1) AND (?2 = '' OR r.kind = ?2) "
          "ORDER BY r.created_ms DESC, r.id");
      st.bind(1, state).bind(2, kind);
      json::Ordered list = json::Ordered::array();
      while (st.step()) {
        json::Ordered r = json::Ordered::object();
        r["id"] = st.text(0);
        r["kind"] = st.text(1);
        r["titulo"] = title_of(st.text(2));
        json::Ordered a = json::Ordered::object();
        // The list shows only the author's name; the username is in the detail view. This runs one
        // extra query per report with an account.
        a["nome"] = author_of(ctx.db, st.text_or_null(3)).name;
        r["autor"] = std::move(a);
        r["criadoEm"] = record_time(st.integer(4));
        r["imagens"] = st.integer(6);
        r["respostas"] = st.integer(7);
        r["status"] = st.text(5);
        list.push_back(std::move(r));
      }
      return Reply::json(list);
    });
  });

  router.add("GET", "/v1/moderacao/relatos/{}", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      return Reply::json(report_detail(ctx.db, call.params[0]));
    });
  });

  router.add("GET", "/v1/moderacao/relatos/{}/imagens/{}", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      // The position from the path is compared as text, so it needs no number parsing: "1" finds
      // the second picture, while "01" or "abc" match nothing and give the 404.
      auto st = ctx.db.prepare("SELECT mime, bytes FROM report_images WHERE report_id = ?1 AND CAST(position AS TEXT) = ?2");
      st.bind(1, call.params[0]).bind(2, call.params[1]);
      if (!st.step()) throw ApiError(404, "NOT_FOUND", "Imagem não encontrada.");
      json::Ordered out = json::Ordered::object();
      out["mime"] = st.text(0);
      // JSON cannot carry raw bytes, so the picture goes back to base64, the form in which it was
      // sent.
      out["dataBase64"] = to_base64(st.blob(1));
      return Reply::json(out);
    });
  });

  router.add("POST", "/v1/moderacao/relatos/{}/estado", [&ctx](Call& call) {
    auto body = call.body();
    const auto state = body.text("estado");
    // The note is optional: a missing key and a null both end up as an empty note in the log.
    const auto note = body.has("nota") ? body.text_or_null("nota") : std::nullopt;
    // Picks the log's action name and checks the state at the same time: an unknown state gives
    // nullptr and is refused before the transaction.
    const char* action = state == "aberto"       ? "relato.reabrir"
                         : state == "concluido"  ? "relato.concluir"
                         : state == "descartado" ? "relato.descartar"
                                                 : nullptr;
    if (action == nullptr) throw bad_request();
    return ctx.db.transaction([&] {
      const auto staff = require_staff(ctx, call);
      const auto& id = call.params[0];
      // Gives the name for the log and throws the 404 for an unknown report before the update
      // runs.
      const auto name = report_name(ctx.db, id);
      const auto now = ctx.clock.now_ms();
      const bool open = state == "aberto";
      ctx.db.prepare("UPDATE reports SET status = ?1, closed_by = ?2, closed_ms = ?3 WHERE id = ?4")
          .bind(1, state)
          .bind(2, open ? std::optional<std::string>() : std::optional<std::string>(staff.name))
          .bind(3, now)
          .bind(4, id)
          .run();
      // The update above stores the present time as closed_ms for every state, so this must come
      // after it. A reopened report then has neither a closer nor a closing time.
      if (open) ctx.db.prepare("UPDATE reports SET closed_ms = NULL WHERE id = ?1").bind(1, id).run();
      log_action(ctx.db, now, staff, action, name, note.value_or(""));
      return Reply::json(report_detail(ctx.db, id));
    });
  });

  // Notes and replies differ only in their path and in the internal flag, which is captured by
  // value so that each handler keeps its own.
  for (const bool internal : {true, false}) {
    router.add("POST", internal ? "/v1/moderacao/relatos/{}/notas" : "/v1/moderacao/relatos/{}/responder",
               [&ctx, internal](Call& call) {
                 auto body = call.body();
                 // An empty or overlong text is refused before the transaction opens.
                 const auto text = staff_text(body);
                 return ctx.db.transaction([&] {
                   const auto staff = require_staff(ctx, call);
                   add_entry(ctx, staff, call.params[0], internal, text);
                   return Reply::json(report_detail(ctx.db, call.params[0]));
                 });
               });
  }
}

// Used by the staff's summary and dashboard, which check for staff first; this does not. COUNT
// returns a row even when nothing matches, so step() needs no check.
std::int64_t open_reports(Database& db) {
  auto st = db.prepare("SELECT COUNT(*) FROM reports WHERE status = 'aberto'");
  st.step();
  return st.integer(0);
}

}  // namespace moderation

}  // namespace norvo::server
