// The check behind `check_local_storage`: does the live database answer a
// trivial query at all.
#pragma once

#include <optional>
#include <string_view>

#include "store/mod.h"

namespace norvo::db {

inline constexpr std::string_view kStorageUnavailable = "Armazenamento local indisponível";

// True when "SELECT 1;" answers 1, false for another number. A storage
// failure is logged at ERRO and answers nullopt; the command then rejects
// with the plain text kStorageUnavailable.
std::optional<bool> check_local_storage(DbState& state);

}  // namespace norvo::db
