// What the sharing routes share: base64 as the client writes it and the
// account's change counter, raised for whatever its other computers should
// fetch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/store/database.h"

namespace norvo::server::sharing {

// Standard alphabet with padding; nothing when the text is not that.
std::optional<std::string> bytes_of_base64(std::string_view text);
std::string base64_of(std::string_view bytes);

// Inside the caller's transaction.
void raise_account_tick(Database& db, const std::string& account_id);

}  // namespace norvo::server::sharing
