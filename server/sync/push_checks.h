// What a pushed mutation must be before the server keeps it: the server
// stores and hands on only what every client can store in turn, so a
// mutation one member's computer could not take is refused on its own and
// the rest of the push goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace norvo::server {

// The clients keep revisions as safe integers of the page's numbers.
inline constexpr std::int64_t kMaxRevision = 9'007'199'254'740'991;  // 2^53 - 1
// The clients' outbox holds at most 5 MiB of state, about 6.7 MiB once
// sealed; one item must also fit a pull page of 8 MiB.
inline constexpr std::size_t kMaxSealedItemChars = 8u * 1024 * 1024;

struct PushRefusal {
  std::string code;
  std::string message;
};

// The refusal of one pushed mutation object, or nothing when every client
// can store it. Its keys' types were read before (a key missing or of the
// wrong type refuses the whole request); this judges their values. A
// revision is an integer 1…2^53−1, the resulting one above the base
// (clients fold several changes into one mutation, so the step is not
// always one); an entity id is a lower-case hyphenated version 4 UUID, the
// only ids clients make.
std::optional<PushRefusal> refused_mutation(const json::Value& mutation);

}  // namespace norvo::server
