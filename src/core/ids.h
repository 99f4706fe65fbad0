// Identifiers: UUIDs kept as text (random version 4 for entities,
// time-ordered version 7 for outbox mutations and temporary files) and
// block identifiers ("blk_" + Unix milliseconds + "_" + 8 hex digits).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace norvo {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The high four bits of the seventh byte.
  unsigned version() const { return bytes[6] >> 4; }
  // Lower-case hyphenated 8-4-4-4-12.
  std::string to_string() const;
  // 32 lower-case hexadecimal digits.
  std::string to_simple_string() const;
  auto operator<=>(const Uuid&) const = default;
};

Uuid new_uuid_v4(Random& random = system_random());

// 48-bit Unix milliseconds, version 7, a 12-bit sequence that rises for ids
// made in the same millisecond, variant 10, 62 random bits.
Uuid new_uuid_v7(const Clock& clock = system_clock(), Random& random = system_random());

// Reads the 32-digit, hyphenated, braced and "urn:uuid:" forms, either case
// of hexadecimal digits. Checks nothing about version or variant.
std::optional<Uuid> parse_uuid_text(std::string_view text);

// Both fail with VALIDATION_ERROR when the text is no UUID or has another
// version. The text that passed may be stored as given.
Uuid parse_uuid_v4(std::string_view text);
Uuid parse_uuid_v7(std::string_view text);

std::string new_block_id(const Clock& clock = system_clock(), Random& random = system_random());

// The id of one person's vote in one poll, the same on every computer: the
// first 16 bytes of SHA-256 of "norvo-voto:<poll>:<voter>" marked as a
// version 4 UUID. Fails with STORAGE_ERROR only when no digest can be made.
std::string poll_vote_id(std::string_view poll_id, std::string_view voter_id);

}  // namespace norvo
