#include "platform/webview/font_stacks.h"

#include <array>

namespace norvo::webview {

namespace {

struct FontStack {
  std::string_view property;
  std::array<std::string_view, 5> families;  // empty names end the list
  std::string_view generic;
};

// The same stacks, in the same order, as the page's fallbacks.
constexpr std::array<FontStack, 2> kStacks{{
    {"--norvo-font-sans", {"Inter", "-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto"}, "sans-serif"},
    {"--norvo-font-mono", {"JetBrains Mono", "Cascadia Code", "Fira Code"}, "monospace"},
}};

// A family as a CSS string: quoted, so names with spaces or a leading
// hyphen stay one family.
std::string quoted(std::string_view family) {
  std::string out = "\"";
  for (char c : family) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string font_stacks_css(const std::function<bool(std::string_view family)>& installed) {
  std::string css = ":root{";
  for (const auto& stack : kStacks) {
    css += stack.property;
    css += ':';
    for (std::string_view family : stack.families) {
      if (family.empty() || !installed(family)) continue;
      css += quoted(family);
      css += ',';
    }
    css += stack.generic;
    css += ';';
  }
  return css + "}";
}

}  // namespace norvo::webview
