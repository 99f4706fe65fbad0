// The page paints the main window's title bar in its theme colours. Where
// the desktop does not let a program colour its title bar, only the light
// or dark theme follows, and that is said once in the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace norvo {

// "#RRGGBB" (either case) as 0x00BBGGRR; anything else is no colour.
std::optional<std::uint32_t> parse_hex_color(std::string_view text);

// Theme first (a failure is logged and passed over), then the three colours
// in order, stopping at the first the desktop refuses. Throws
// STORAGE_ERROR when the window has no native handle.
void apply_title_bar_colors(platform::Window& window, std::uint32_t caption, std::uint32_t text,
                            std::uint32_t border, bool light);

}  // namespace norvo
