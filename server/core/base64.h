// Base64 as the clients write it: the standard alphabet with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::server {

// Nothing when the text is not exactly that.
std::optional<std::string> from_base64(std::string_view text);
std::string to_base64(std::string_view bytes);

}  // namespace norvo::server
