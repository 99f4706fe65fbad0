// Notices: the staff's announcements (each on the air from its start for
// its hours, for an audience), the banner and the lowest version allowed.
// No plans exist here, so every account counts as "sem_plano".
#include "core/ids.h"
#include "core/text.h"
#include "server/account/rules.h"
#include "server/account/sessions.h"
#include "server/moderation/moderation.h"

namespace norvo::server {

namespace {

using namespace moderation;

// Applies to the decoded bytes, not to the base64 text that carries them: a full-size image of
// 1,048,576 bytes arrives as 1,398,104 characters.
constexpr std::size_t kMaxNoticeImageBytes = 1024 * 1024;
// The LL keeps products in 64 bits: the longest notice, 8,784 hours, is 31,622,400,000 ms, more
// than 32 bits can hold.
constexpr std::int64_t kHourMs = 3600LL * 1000;

// The image route also answers with this when the notice exists but has no image.
ApiError no_notice() { return {404, "NOT_FOUND", "Anúncio não encontrado."}; }
// For input the staff member can correct from the message. A value outside the fixed lists gets
// bad_request() instead.
ApiError refused_notice(const char* message) { return {400, "INVALID_NOTICE", message}; }

bool one_of(const std::string& v, std::initializer_list<const char*> options) {
  for (const char* o : options) {
    if (v == o) return true;
  }
  return false;
}

// "agendado", "no_ar" or "encerrado" at `now`.
std::string notice_state(bool ended, std::int64_t starts, std::int64_t ends, std::int64_t now) {
  // The ended flag comes first, so a notice closed before its start reads "encerrado", not
  // "agendado". The start is inclusive and the end exclusive: with starts 1000 and ends 5000, 999
  // gives "agendado", 1000 and 4999 give "no_ar", and 5000 gives "encerrado".
  if (ended || now >= ends) return "encerrado";
  return now < starts ? "agendado" : "no_ar";
}

// Reads the one settings row, id 1. The PUT routes below only UPDATE that row, so it has to exist
// beforehand. Staff get the banner even while it is off, with "ativo" to tell; users get null for
// a banner that is off.
json::Ordered banner_and_version(Database& db, bool for_staff) {
  auto st = db.prepare(
      "SELECT banner_active, banner_text, banner_kind, min_version, min_version_text FROM notice_settings WHERE id = 1");
  st.step();
  json::Ordered out = json::Ordered::object();
  json::Ordered banner = json::Ordered::object();
  if (for_staff) {
    banner["ativo"] = st.integer(0) != 0;
    banner["texto"] = st.text(1);
    banner["tipo"] = st.text(2);
    out["banner"] = std::move(banner);
  } else if (st.integer(0) != 0) {
    banner["tipo"] = st.text(2);
    banner["texto"] = st.text(1);
    out["banner"] = std::move(banner);
  } else {
    out["banner"] = nullptr;
  }
  // A NULL version alone means there is no minimum; clearing it sets its text to NULL too.
  if (st.is_null(3)) {
    out["versaoMinima"] = nullptr;
  } else {
    json::Ordered v = json::Ordered::object();
    v["versao"] = st.text(3);
    v["texto"] = st.text(4);
    out["versaoMinima"] = std::move(v);
  }
  return out;
}

Reply user_notices(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    authenticate(ctx.db, ctx.clock, call);
    const auto now = ctx.clock.now_ms();
    // The time window matches notice_state: start included, end excluded. A "com_plano" notice is
    // stored but not selected here. The image is reduced to a yes or no, so listing does not load
    // its bytes; the client fetches them from the image route.
    auto st = ctx.db.prepare(
        "SELECT id, kind, title, text, button, link, image IS NOT NULL, starts_ms FROM notices "
        "WHERE ended = 0 AND starts_ms <= ?1 AND ends_ms > ?1 AND audience IN ('todos', 'sem_plano') "
        "ORDER BY starts_ms DESC, id");
    st.bind(1, now);
    json::Ordered list = json::Ordered::array();
    while (st.step()) {
      json::Ordered n = json::Ordered::object();
      n["id"] = st.text(0);
      n["tipo"] = st.text(1);
      n["titulo"] = st.text(2);
      n["texto"] = st.text(3);
      n["botao"] = st.text(4);
      n["link"] = st.text(5);
      n["temImagem"] = st.integer(6) != 0;
      // The moment it went on the air, not the moment it was written, which may be earlier for a
      // scheduled notice.
      n["em"] = record_time(st.integer(7));
      list.push_back(std::move(n));
    }
    json::Ordered out = json::Ordered::object();
    out["avisos"] = std::move(list);
    auto rest = banner_and_version(ctx.db, false);
    out["banner"] = rest["banner"];
    out["versaoMinima"] = rest["versaoMinima"];
    return Reply::json(out);
  });
}

// Sends the image as base64 inside JSON, together with the type found when it was stored, rather
// than as a raw body.
Reply notice_image(AccountContext& ctx, Call& call) {
  return ctx.db.transaction([&] {
    authenticate(ctx.db, ctx.clock, call);
    auto st = ctx.db.prepare("SELECT image_mime, image FROM notices WHERE id = ?1 AND image IS NOT NULL");
    st.bind(1, call.params[0]);
    if (!st.step()) throw no_notice();
    json::Ordered out = json::Ordered::object();
    out["mime"] = st.text(0);
    out["dataBase64"] = to_base64(st.blob(1));
    return Reply::json(out);
  });
}

// The full picture for staff: scheduled, running and ended notices for every audience. It opens no
// transaction itself; the staff routes call it as the last step of theirs, so the answer already
// holds the change just made.
json::Ordered staff_state(AccountContext& ctx) {
  const auto now = ctx.clock.now_ms();
  auto st = ctx.db.prepare(
      "SELECT id, kind, audience, by_name, created_ms, ends_ms, image IS NOT NULL, title, text, ended, starts_ms "
      "FROM notices ORDER BY created_ms DESC, id");
  json::Ordered list = json::Ordered::array();
  while (st.step()) {
    json::Ordered n = json::Ordered::object();
    n["id"] = st.text(0);
    n["tipo"] = st.text(1);
    n["publico"] = st.text(2);
    n["por"] = st.text(3);
    // Column 10 is the start, as in user_notices. The creation time only orders this list.
    n["em"] = record_time(st.integer(10));
    n["ate"] = record_time(st.integer(5));
    n["temImagem"] = st.integer(6) != 0;
    n["titulo"] = st.text(7);
    n["texto"] = st.text(8);
    // Worked out on each read, so no job has to update rows when a start or an end passes.
    n["estado"] = notice_state(st.integer(9) != 0, st.integer(10), st.integer(5), now);
    list.push_back(std::move(n));
  }
  json::Ordered out = json::Ordered::object();
  out["avisos"] = std::move(list);
  auto rest = banner_and_version(ctx.db, true);
  out["banner"] = rest["banner"];
  out["versaoMinima"] = rest["versaoMinima"];
  return out;
}

// An announcement that passed the checks of read_announcement. image_mime and image are either
// both set or both empty; an empty starts means the moment it is stored.
struct Announcement {
  std::string title, text, kind, button, link, audience;
  std::optional<std::string> image_mime, image;
  std::optional<std::int64_t> starts;
  std::int64_t hours = 0;
};

// Reads and checks the whole body without touching the database. The first failed check throws, so
// the order of the checks decides which message is shown when several fields are wrong.
Announcement read_announcement(const Body& body) {
  Announcement a;
  if (!body.boolean("confirmar")) throw refused_notice("Confirme o envio do anúncio.");
  a.title = trimmed(body.text("titulo"));
  a.text = trimmed(body.text("texto"));
  a.kind = body.text("tipo");
  a.button = trimmed(body.text("botao"));
  a.link = trimmed(body.text("link"));
  a.audience = body.text("publico");
  a.hours = body.integer("horas");
  if (count_chars(a.title) > 120) throw refused_notice("O título do anúncio pode ter até 120 letras.");
  // The text is required, while the title above may be empty. Lengths are counted after trimming.
  if (count_chars(a.text) < 3 || count_chars(a.text) > 4000) throw refused_notice("O texto do anúncio precisa ter de 3 a 4.000 letras.");
  if (!one_of(a.kind, {"emergencia", "promocao", "termos", "novidade"})) throw bad_request();
  if (!one_of(a.audience, {"todos", "sem_plano", "com_plano"})) throw bad_request();
  if (count_chars(a.button) > 40) throw refused_notice("O texto do botão pode ter até 40 letras.");
  const bool link_ok = a.link.empty() || (count_chars(a.link) <= 500 && a.link.rfind("https://", 0) == 0 && a.link.size() > 8 &&
                                          a.link.find_first_of(" \t\r\n") == std::string::npos);
  if (!link_ok) throw refused_notice("O link do botão precisa começar com https://");
  // One way only: a button needs a link, but a link without button text is accepted.
  if (!a.button.empty() && a.link.empty()) throw refused_notice("Coloque o link do botão (ou apague o texto do botão).");
  // Both ends are allowed: 1 to 8,784 hours, which is 366 days so that a leap year fits.
  if (a.hours < 1 || a.hours > 24 * 366) throw refused_notice("A duração do anúncio vai de 1 hora a um ano.");
  // A missing "inicio" and a null one both leave starts empty; text that is not a UTC time is
  // refused rather than treated as "now".
  if (body.has("inicio")) {
    if (auto start = body.text_or_null("inicio")) {
      a.starts = time_ms(*start);
      if (!a.starts) throw refused_notice("O início do anúncio precisa ser uma data e hora UTC.");
    }
  }
  // Missing or null means no image. A wrong JSON shape is a bad request, while bad base64, another
  // format or too many bytes gets the message below.
  if (body.has("imagem") && !body.value()["imagem"].is_null()) {
    const auto& img = body.value()["imagem"];
    if (!img.is_object() || !img.contains("dataBase64") || !img["dataBase64"].is_string()) throw bad_request();
    auto bytes = from_base64(img["dataBase64"].get<std::string>());
    // When decoding fails, mime is empty too, so the !mime test below stops before bytes is
    // dereferenced.
    auto mime = bytes ? image_type(*bytes) : std::nullopt;
    if (!mime || bytes->size() > kMaxNoticeImageBytes)
      throw refused_notice("A imagem precisa ser PNG, JPG, GIF ou WebP, até 1 MB.");
    // The type comes from the bytes themselves; a type named in the request is not consulted.
    a.image_mime = *mime;
    a.image = std::move(*bytes);
  }
  return a;
}

// Folds a missing key and a null value into the same empty result.
std::optional<std::string> optional_text(const Body& body, const char* key) {
  return body.has(key) ? body.text_or_null(key) : std::nullopt;
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the router.
void add_notice_routes(Router& router, AccountContext& ctx) {
  router.add("GET", "/v1/avisos", [&ctx](Call& call) { return user_notices(ctx, call); });
  router.add("GET", "/v1/avisos/{}/imagem", [&ctx](Call& call) { return notice_image(ctx, call); });
}

namespace moderation {

// Every route here calls require_staff first inside its transaction. Those that change something
// then write the change, log it and answer with staff_state, so the change and its log entry
// commit together.
void add_notice_moderation(Router& router, AccountContext& ctx) {
  router.add("GET", "/v1/moderacao/avisos", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      require_staff(ctx, call);
      return Reply::json(staff_state(ctx));
    });
  });

  router.add("POST", "/v1/moderacao/avisos", [&ctx](Call& call) {
    auto body = call.body();
    // Done before the transaction opens, so decoding a large image does not prolong it.
    const auto a = read_announcement(body);
    return ctx.db.transaction([&] {
      const auto staff = require_staff(ctx, call);
      const auto now = ctx.clock.now_ms();
      // One reading of the clock serves creation, default start and log entry. Without "inicio", a
      // 24-hour notice stored at T ends at T + 86,400,000.
      const auto starts = a.starts.value_or(now);
      auto st = ctx.db.prepare(
          "INSERT INTO notices (id, kind, audience, by_name, created_ms, starts_ms, ends_ms, title, text, button, "
          "link, image_mime, image) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
      st.bind(1, new_uuid_v4().to_string())
          .bind(2, a.kind)
          .bind(3, a.audience)
          .bind(4, staff.name)
          .bind(5, now)
          .bind(6, starts)
          .bind(7, starts + a.hours * kHourMs)
          .bind(8, a.title)
          .bind(9, a.text)
          .bind(10, a.button)
          .bind(11, a.link)
          .bind(12, a.image_mime);
      // A missing image must be stored as NULL, since the queries above test image IS NOT NULL to
      // tell whether there is one.
      if (a.image) {
        st.bind_blob(13, *a.image);
      } else {
        st.bind_null(13);
      }
      st.run();
      // An untitled notice goes into the log under the start of its text. The closing route below
      // builds the name by the same rule, so both entries can be matched.
      log_action(ctx.db, now, staff, "aviso.enviar", a.title.empty() ? a.text.substr(0, 80) : a.title, "");
      return Reply::json(staff_state(ctx));
    });
  });

  router.add("POST", "/v1/moderacao/avisos/{}/encerrar", [&ctx](Call& call) {
    return ctx.db.transaction([&] {
      const auto staff = require_staff(ctx, call);
      // Read before the update, both to answer 404 for an unknown id and to get the name for the
      // log.
      auto st = ctx.db.prepare("SELECT title, text FROM notices WHERE id = ?1");
      st.bind(1, call.params[0]);
      if (!st.step()) throw no_notice();
      const auto name = st.text(0).empty() ? st.text(1).substr(0, 80) : st.text(0);
      // Only the flag changes; ends_ms keeps the planned end. Closing a notice again leaves it
      // closed but adds another log entry.
      ctx.db.prepare("UPDATE notices SET ended = 1 WHERE id = ?1").bind(1, call.params[0]).run();
      log_action(ctx.db, ctx.clock.now_ms(), staff, "aviso.encerrar", name, "");
      return Reply::json(staff_state(ctx));
    });
  });

  router.add("PUT", "/v1/moderacao/avisos/faixa", [&ctx](Call& call) {
    auto body = call.body();
    const bool active = body.boolean("ativo");
    const auto text = trimmed(body.text("texto"));
    const auto kind = body.text("tipo");
    if (!one_of(kind, {"info", "atencao", "manutencao"}) || count_chars(text) > 300) throw bad_request();
    // The minimum applies only when switching on: an empty text is accepted with "ativo" false and
    // refused with it true.
    if (active && count_chars(text) < 3) throw refused_notice("Escreva a mensagem da faixa (pelo menos 3 letras).");
    return ctx.db.transaction([&] {
      const auto staff = require_staff(ctx, call);
      ctx.db.prepare("UPDATE notice_settings SET banner_active = ?1, banner_text = ?2, banner_kind = ?3 WHERE id = 1")
          .bind(1, active)
          .bind(2, text)
          .bind(3, kind)
          .run();
      // The banner has no name, so the target stays empty and its text goes into the note.
      log_action(ctx.db, ctx.clock.now_ms(), staff, active ? "aviso.faixa_ligar" : "aviso.faixa_desligar", "", text);
      return Reply::json(staff_state(ctx));
    });
  });

  router.add("PUT", "/v1/moderacao/avisos/versao-minima", [&ctx](Call& call) {
    auto body = call.body();
    const auto version = trimmed(body.text("versao"));
    // "texto" may be missing or null; both count as empty.
    const auto text = trimmed(optional_text(body, "texto").value_or(""));
    if (count_chars(version) > 64 || count_chars(text) > 300) throw bad_request();
    return ctx.db.transaction([&] {
      const auto staff = require_staff(ctx, call);
      // An empty version removes the minimum. Both columns become NULL, so a text sent along is
      // not kept in the settings, though the log entry still records it.
      const bool clear = version.empty();
      ctx.db.prepare("UPDATE notice_settings SET min_version = ?1, min_version_text = ?2 WHERE id = 1")
          .bind(1, clear ? std::optional<std::string>() : std::optional<std::string>(version))
          .bind(2, clear ? std::optional<std::string>() : std::optional<std::string>(text))
          .run();
      log_action(ctx.db, ctx.clock.now_ms(), staff, clear ? "aviso.versao_minima_tirar" : "aviso.versao_minima",
                 version, text);
      return Reply::json(staff_state(ctx));
    });
  });
}

}  // namespace moderation

}  // namespace norvo::server
