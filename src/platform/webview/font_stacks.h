// The page's two font stacks start with families of other systems. A web
// view looks a stack up family by family for every new weight and size of
// text, and each family that is not installed costs it a fontconfig search:
// about 60-90 ms of the first screen's layout for the stacks below. The
// page reads them from two custom properties, which the shell sets to the
// stacks narrowed to the installed families (the generic family last, as in
// the page's own fallback, web/src/styles.css).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norvo::webview {

// A style sheet setting `--norvo-font-sans` and `--norvo-font-mono` on the
// root element to each stack's families for which `installed` answers true,
// in order, followed by the stack's generic family.
std::string font_stacks_css(const std::function<bool(std::string_view family)>& installed);

}  // namespace norvo::webview
