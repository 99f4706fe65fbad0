/*
 * Holds the staff check, the staff log and the small parsers the moderation routes share, plus the
 * command that makes an account staff. A handler calls require_staff inside its transaction and
 * hands the resulting Staff to log_action, so the log row commits with the change it describes.
 * Staff standing is the team column of accounts, which staff_word sets and require_staff reads on
 * every call, so a grant counts from the next request.
 */
#include <sodium.h>

#include <chrono>
#include <stdexcept>

#include "core/ids.h"

#include "server/core/base64.h"
#include "core/time.h"
#include "server/account/organizations.h"
#include "server/account/sessions.h"
#include "server/moderation/moderation.h"

namespace norvo::server {

namespace moderation {

Staff require_staff(AccountContext& ctx, const Call& call) {
  const auto caller = authenticate(ctx.db, ctx.clock, call);
  auto st = ctx.db.prepare("SELECT display_name, team FROM accounts WHERE id = ?1");
  st.bind(1, caller.account_id);
  // A missing account row and a team of 0 get the same refusal.
  if (!st.step() || st.integer(1) == 0) throw forbidden();
  return Staff{caller.account_id, st.text(0)};
}

// Stores the display name as it was at the time of the action, so a later rename does not alter
// old entries.
void log_action(Database& db, std::int64_t now_ms, const Staff& by, std::string_view action,
                const std::string& target_name, const std::string& note) {
  db.prepare(
        "INSERT INTO staff_log (id, created_ms, by_name, action, target_name, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind(1, new_uuid_v4().to_string())
      .bind(2, now_ms)
      .bind(3, by.name)
      .bind(4, action)
      .bind(5, target_name)
      .bind(6, note)
      .run();
}

std::optional<std::string> image_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // RIFF also opens other formats such as WAV, so the mark at byte 8, after the 4-byte size, has
  // to match too.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string query(const Call& call, const char* name) {
  return call.request.has_param(name) ? call.request.get_param_value(name) : std::string();
}

std::optional<std::int64_t> time_ms(const std::string& text) {
  std::string record;
  try {
    // Brings the text to one fixed-width form, which the offsets below rely on.
    // "1970-01-02T00:00:01.500Z" gives 86,400,000 + 1,000 + 500 = 86,401,500.
    record = parse_utc_timestamp(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(record.substr(at, n)); };
  using namespace std::chrono;
  const sys_days date = year_month_day{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                                      std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  const auto ms = duration_cast<milliseconds>(date.time_since_epoch()).count();
  return ms + ((num(11, 2) * 60 + num(14, 2)) * 60 + num(17, 2)) * 1000LL + num(20, 3);
}

}  // namespace moderation

std::string staff_word(Database& db, const std::vector<std::string>& args) {
  if (args.size() != 1) throw std::runtime_error("uso: equipe LOGIN");
  return db.transaction([&] {
    const auto id = account_of_login(db, args[0]);
    db.prepare("UPDATE accounts SET team = 1 WHERE id = ?1").bind(1, id).run();
    return args[0] + " agora é da equipe do Norvo.";
  });
}

}  // namespace norvo::server
