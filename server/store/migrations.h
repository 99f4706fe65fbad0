// The server's schema, one step per version (PRAGMA user_version counts the
// steps applied). Steps are only ever appended.
#pragma once

#include <vector>

namespace norvo::server {

const std::vector<const char*>& migrations();

}  // namespace norvo::server
