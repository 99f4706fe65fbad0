// The system's fonts, as the page's font stacks need them.
#pragma once

#include <future>
#include <string>
#include <string_view>

namespace norvo::platform {

// Whether fontconfig lists a font of this family (under any of its names).
bool font_family_installed(std::string_view family);

// The page's font stacks narrowed to the installed families (see
// webview/font_stacks.h), worked out on a thread of its own: fontconfig's
// first load must not hold up the window.
std::shared_future<std::string> installed_font_stacks_css();

}  // namespace norvo::platform
