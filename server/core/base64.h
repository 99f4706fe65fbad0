// Base64 as the clients write it: the standard alphabet with padding. The
// one decoder is the program's own (core/base64.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base64.h"

namespace norvo::server {

// Nothing when the text is not exactly that.
inline std::optional<std::string> from_base64(std::string_view text) { return decode_base64(text); }
inline std::string to_base64(std::string_view bytes) { return encode_base64(bytes); }

}  // namespace norvo::server
