// The error reports the program sends by itself, kept grouped by kind and
// text with who met them and in which version, and the staff's queue of
// them under /moderacao/erros; and the update feed served from the data
// folder's "atualizacao".
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/version.h"
#include "server/account/accounts.h"
#include "server/core/router.h"

namespace norvo::server {

void add_error_report_routes(Router& router, AccountContext& ctx);

// The staff summary's `errosAbertos`.
std::int64_t count_open_errors(Database& db);

// GET /atualizacao/<name>: files of `folder` only, no token.
void add_update_feed_routes(Router& router, std::filesystem::path folder);

using norvo::compare_versions;

}  // namespace norvo::server
