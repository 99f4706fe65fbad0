/*
 * Asks fontconfig which font families are present and builds the page's font CSS from the answers
 * on a separate thread.
 */
#include "platform/linux/gtk_fonts.h"

#include <fontconfig/fontconfig.h>

#include <string>

#include "platform/webview/font_stacks.h"

namespace norvo::platform {

bool font_family_installed(std::string_view family) {
  // fontconfig needs a NUL-terminated string, which a string_view does not promise.
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  // The null configuration means fontconfig's current one, which is loaded on first use.
  FcFontSet* fonts = fields != nullptr ? FcFontList(nullptr, pattern, fields) : nullptr;
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  if (fields != nullptr) FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return found;
}

std::shared_future<std::string> installed_font_stacks_css() {
  // Letting go of the last copy of this future waits for the thread to finish, as with any future
  // from std::async.
  return std::async(std::launch::async, [] { return webview::font_stacks_css(font_family_installed); }).share();
}

}  // namespace norvo::platform
