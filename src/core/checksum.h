// Checksums over byte sequences read from outside.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvo {

// CRC-32 as ZIP and PNG use it (reflected polynomial 0xEDB88320, initial
// value and final XOR all ones).
std::uint32_t crc32(std::string_view bytes) noexcept;

}  // namespace norvo
