// Base64 as every reader of the program and its server takes it: the whole
// text or nothing (no spaces, no trailing characters), in the original
// alphabet with padding unless the caller names the web-safe one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo {

enum class Base64 { Original, UrlSafeUnpadded };

std::optional<std::string> decode_base64(std::string_view text, Base64 variant = Base64::Original);
std::string encode_base64(std::string_view bytes, Base64 variant = Base64::Original);

}  // namespace norvo
