// Reports and their replies, notices, and the staff's moderation paths
// under /moderacao/ (staff accounts only: others get 403 FORBIDDEN). Every
// staff change is written to the staff log.
#pragma once

#include "server/core/base64.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/account/accounts.h"

namespace norvo::server {

// /feedback, /feedback/mine, /feedback/replies/seen.
void add_feedback_routes(Router& router, AccountContext& ctx);
// /avisos and /avisos/{id}/imagem.
void add_notice_routes(Router& router, AccountContext& ctx);
// /moderacao/… but its error paths.
void add_moderation_routes(Router& router, AccountContext& ctx);

// `equipe LOGIN`: the account becomes staff.
std::string staff_word(Database& db, const std::vector<std::string>& args);

// What moderation shares between its files.
namespace moderation {

struct Staff {
  std::string account_id;
  std::string name;
};
// The caller, who must be staff.
Staff require_staff(AccountContext& ctx, const Call& call);
void log_action(Database& db, std::int64_t now_ms, const Staff& by, std::string_view action,
                const std::string& target_name, const std::string& note);

using norvo::server::from_base64;
using norvo::server::to_base64;
// "image/png", "image/jpeg", "image/gif" or "image/webp", from the bytes.
std::optional<std::string> image_type(std::string_view bytes);
// A query parameter, empty when absent.
std::string query(const Call& call, const char* name);
// Record time of a time given as RFC 3339 UTC text; nothing when it is not one.
std::optional<std::int64_t> time_ms(const std::string& text);

void add_report_moderation(Router& router, AccountContext& ctx);
std::int64_t open_reports(Database& db);
void add_notice_moderation(Router& router, AccountContext& ctx);

}  // namespace moderation

}  // namespace norvo::server
