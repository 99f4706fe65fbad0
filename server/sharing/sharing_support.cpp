#include "server/sharing/sharing_support.h"

#include "server/sync/sync_routes.h"

#include "server/core/base64.h"

namespace norvo::server::sharing {

std::optional<std::string> bytes_of_base64(std::string_view text) { return from_base64(text); }

std::string base64_of(std::string_view bytes) { return to_base64(bytes); }

void raise_account_tick(Database& db, const std::string& account_id) {
  norvo::server::raise_account_tick(db, account_id);
}

}  // namespace norvo::server::sharing
