// Checksums over byte sequences read from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvo {

// CRC-32 as ZIP and PNG use it (reflected polynomial 0xEDB88320, initial
// value and final XOR all ones).
std::uint32_t crc32(std::string_view bytes) noexcept;

// SHA-256 as 64 lower-case hex digits; nothing when the digest could not be
// computed (an exhausted machine).
std::optional<std::string> sha256_hex(std::string_view bytes);

}  // namespace norvo
