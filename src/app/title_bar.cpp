/*
 * Parses the page's colours and applies them, with the theme, to a window's title bar. The steps
 * differ in how they fail: a refused theme is only logged, a missing native handle throws, and a
 * refused colour quietly ends the painting.
 */
#include "app/title_bar.h"

#include <atomic>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/texts.h"

namespace norvo {

namespace {

std::atomic<bool> title_bar_notice_logged{false};

}  // namespace

std::optional<std::uint32_t> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  for (char c : text.substr(1)) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    rgb = rgb * 16 + std::uint32_t(v);
  }
  // Swaps the red and blue bytes: "#112233" is read as 0x112233 and returned as 0x332211.
  const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r + g * 256 + b * 65536;
}

void apply_title_bar_colors(platform::Window& window, std::uint32_t caption, std::uint32_t text,
                            std::uint32_t border, bool light) {
  std::string error;
  if (!window.set_theme(light, error)) {
    write_log(LogLevel::Aviso, "[Norvo] Aviso: não foi possível trocar o tema da janela: " + error);
  }
  // Cleared so that a theme failure's text cannot show up in the handle's message.
  error.clear();
  if (!window.has_native_handle(error)) {
    write_log(LogLevel::Aviso, "[Norvo] Aviso: janela sem identificador nativo: " + error);
    throw storage_error("Não foi possível pintar a barra de título.");
  }
  using P = platform::TitleBarPart;
  const std::pair<P, std::uint32_t> parts[] = {{P::Caption, caption}, {P::Text, text}, {P::Border, border}};
  for (const auto& [part, colour] : parts) {
    if (window.set_title_bar_color(part, colour)) continue;
    // exchange returns the earlier value, so only the first refusal in the process writes the
    // notice.
    if (!title_bar_notice_logged.exchange(true)) {
      write_log(LogLevel::Info, platform::texts().title_bar_colors_unsupported);
    }
    break;
  }
}

}  // namespace norvo
