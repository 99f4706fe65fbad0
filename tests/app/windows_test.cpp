#include "app/windows.h"

#include <cmath>
#include <limits>

#include "fixtures/desktop_fixture.h"

namespace norvo {
namespace {

using platform::ScreenRect;
using platform::TrayIconEvent;
using platform::WindowEvent;

TEST(CalendarPopup, CentredOnTheIconAboveOrBelowAndClamped) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ScreenRect icon;
    double scale;
    std::int32_t x, y;
  };
  const Case cases[] = {
      // Icon at the bottom of a 1080-pixel screen: above it, 8 pixels away.
      {{1800, 1040, 40, 40, true}, 1.0, 1650, 572},
      // At the top: below it, y = h + 8.
      {{1800, 0, 40, 40, true}, 1.0, 1650, 48},
      // Near the left edge: never a negative x.
      {{10, 1040, 40, 40, true}, 1.0, 0, 572},
      // Logical rectangle at scale 2: everything doubles, the gap too.
      {{900, 520, 20, 20, false}, 2.0, 1480, 104},
      // Halves round away from zero.
      {{170.5, 0, 0, 0, true}, 1.0, 1, 8},
      // Not a number becomes 0; beyond the 32-bit range saturates.
      {{nan, 1e12, 40, 40, true}, 1.0, 0, std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) {
    const PopupPosition p = calendar_popup_position(c.icon, c.scale);
    EXPECT_EQ(p.x, c.x) << c.icon.x << "," << c.icon.y << " @" << c.scale;
    EXPECT_EQ(p.y, c.y) << c.icon.x << "," << c.icon.y << " @" << c.scale;
  }
}

TEST(CalendarCorner, TopRightOfTheWorkAreaAndWhollyInsideIt) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ScreenRect area;
    double scale;
    std::int32_t x, y;
  };
  const Case cases[] = {
      // A 1920 x 1080 monitor without panels: 8 pixels in from the right and the top.
      {{0, 0, 1920, 1080, true}, 1.0, 1572, 8},
      // A panel along the top: below it.
      {{0, 27, 1920, 1053, true}, 1.0, 1572, 35},
      // Logical pixels at scale 2: the window, the gap and the area double.
      {{0, 0, 1280, 720, false}, 2.0, 1864, 16},
      // The second monitor, right of the first.
      {{1920, 0, 1280, 1024, true}, 1.0, 2852, 8},
      // A monitor below another: its own top, not above the area.
      {{0, 1080, 1920, 1080, true}, 1.0, 1572, 1088},
      // An area lower than the window and the gap: the bottom edge holds.
      {{0, 0, 1024, 464, true}, 1.0, 676, 4},
      // Smaller than the window: the left and top edges hold.
      {{100, 50, 300, 400, true}, 1.0, 100, 50},
      {{nan, 0, 1920, 1080, true}, 1.0, 0, 8},
  };
  for (const auto& c : cases) {
    const PopupPosition p = calendar_corner_position(c.area, c.scale);
    EXPECT_EQ(p.x, c.x) << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height << " @" << c.scale;
    EXPECT_EQ(p.y, c.y) << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height << " @" << c.scale;
  }
}

using Windows = testing::DesktopTest;

TEST_F(Windows, CloseBecomesAHideOnlyWithAShownTrayMinimizeOnAndNotQuitting) {
  auto& main = windows.add("main");
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close)) << "no tray";
  EXPECT_TRUE(main.visible);

  give_tray();
  EXPECT_TRUE(close->tray_ready);
  EXPECT_TRUE(tray_on_close(&windows, *minimize, *close));
  EXPECT_FALSE(main.visible);

  minimize->on = false;
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close));
  minimize->on = true;
  close->quitting = true;
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close));
}

TEST_F(Windows, TheTrayFollowsAPanelThatComesLateAndGoes) {
  auto& main = windows.add("main");
  main.minimized = true;
  trays.available = false;
  EXPECT_FALSE(start_tray(&trays, &windows, *states));
  EXPECT_FALSE(close->tray_ready);
  EXPECT_EQ(find_main_tray(), nullptr);
  main.fire(WindowEvent::Resized);
  EXPECT_TRUE(main.visible) << "no panel: minimizing keeps the window";
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close));
  EXPECT_NE(log_text().find("[AVISO] [Norvo Bandeja] Ícone na área de notificação indisponível: " +
                            trays.why),
            std::string::npos);

  trays.set_available(true);  // the panel started after the program
  ASSERT_NE(find_main_tray(), nullptr);
  EXPECT_EQ(find_main_tray()->id(), "norvo");
  EXPECT_TRUE(close->tray_ready);
  EXPECT_NE(log_text().find("[INFO] [Norvo Bandeja] Ícone na área de notificação pronto."),
            std::string::npos);
  main.fire(WindowEvent::Resized);
  EXPECT_FALSE(main.visible) << "minimized into the tray";

  trays.set_available(false);  // the panel went away
  EXPECT_EQ(find_main_tray(), nullptr);
  EXPECT_FALSE(close->tray_ready);
  EXPECT_TRUE(main.visible) << "a window hidden in the tray comes back";
  EXPECT_FALSE(main.handler) << "the minimize handler went with the icon";
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close));
  EXPECT_EQ(count(log_text(), "Ícone na área de notificação indisponível"), 2u);

  trays.set_available(true);  // and came back: a new icon, the close hides again
  EXPECT_EQ(trays.built, 2);
  EXPECT_TRUE(tray_on_close(&windows, *minimize, *close));
  EXPECT_FALSE(main.visible);
}

TEST_F(Windows, LeftReleaseTogglesTheMainWindowOtherClicksDoNot) {
  auto& icon = give_tray();
  auto& main = windows.add("main");
  auto click = [&](TrayIconEvent::Button b, TrayIconEvent::Kind k) { icon.spec.on_icon({b, k}); };
  using B = TrayIconEvent::Button;
  using K = TrayIconEvent::Kind;

  click(B::Left, K::Press);
  click(B::Right, K::Release);
  click(B::Left, K::DoubleClick);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.calls.empty());

  click(B::Left, K::Release);  // visible, in front: hidden
  EXPECT_FALSE(main.visible);
  click(B::Left, K::Release);  // hidden: shown and focused
  EXPECT_TRUE(main.visible);
  main.minimized = true;
  main.calls.clear();
  click(B::Left, K::Release);  // minimized: restored
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(Windows, MenuOffersTheUpdateOnlyWhenFoundAndCloseQuitsThroughThePage) {
  auto& icon = give_tray();
  std::vector<std::string> ids;
  for (const auto& item : icon.spec.menu) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"abrir", "calendario", "", "fechar"}));
  EXPECT_EQ(icon.spec.menu[0].label, "Abrir o Norvo");
  EXPECT_EQ(build_tray_menu(true)[3].label, "Baixar atualização");

  auto& main = windows.add("main");
  auto& calendar = windows.add("calendario");
  icon.spec.on_menu("atualizar");
  EXPECT_EQ(windows.broadcasts.back(), "norvo:baixar-atualizacao:null");
  icon.spec.on_menu("desconhecido");

  main.calls.clear();
  icon.spec.on_menu("fechar");
  EXPECT_TRUE(close->quitting);
  EXPECT_FALSE(calendar.visible);
  EXPECT_EQ(main.calls, std::vector<std::string>{"close"});
  // The page's close guard now lets the window close.
  EXPECT_FALSE(tray_on_close(&windows, *minimize, *close));

  windows.windows.erase("main");
  quit_app(&windows, *close);
  EXPECT_EQ(windows.exit_code, 0);
}

TEST_F(Windows, CalendarOpensNextToTheIconOnceAndIsShownAgainLater) {
  auto& icon = give_tray();
  windows.add("main");

  // No rectangle: the main window opens its own calendar.
  icon.spec.on_menu("calendario");
  EXPECT_TRUE(windows.created.empty());
  EXPECT_EQ(windows.broadcasts.back(), "norvo:abrir-calendario:null");

  icon.icon_rect = ScreenRect{1800, 1040, 40, 40, true};
  windows.create_error = "sem memória";
  icon.spec.on_menu("calendario");
  EXPECT_NE(log_text().find("[ERRO] [Norvo Bandeja] Não foi possível abrir o calendário pequeno: sem memória"),
            std::string::npos);

  windows.create_error.clear();
  icon.spec.on_menu("calendario");
  ASSERT_EQ(windows.created.size(), 1u);
  EXPECT_EQ(windows.created[0].page, "index.html?janela=calendario");
  EXPECT_EQ(windows.created[0].title, "Calendário do Norvo");
  EXPECT_EQ(windows.created[0].width, 340);
  EXPECT_EQ(windows.created[0].height, 460);
  auto& calendar = *windows.windows["calendario"];
  EXPECT_EQ(calendar.calls, (std::vector<std::string>{"move:1650,572", "show", "focus"}));
  calendar.fire(WindowEvent::FocusLost);
  EXPECT_FALSE(calendar.visible);

  calendar.scale.reset();  // an unknown scale counts as 1
  icon.spec.on_menu("calendario");
  EXPECT_EQ(windows.created.size(), 1u);
  EXPECT_TRUE(calendar.visible);
  EXPECT_EQ(windows.broadcasts.back(), "calendario:reabrir:null");
}

TEST_F(Windows, WithoutTheIconsPlaceTheCalendarOpensInTheCornerOfTheWorkAreaUnderThePointer) {
  auto& icon = give_tray();
  windows.add("main");
  windows.work_area = ScreenRect{1920, 0, 1280, 1024, true};
  icon.spec.on_menu("calendario");
  ASSERT_EQ(windows.created.size(), 1u);
  auto& calendar = *windows.windows["calendario"];
  EXPECT_EQ(calendar.calls, (std::vector<std::string>{"move:2852,8", "show", "focus"}));
  EXPECT_TRUE(windows.broadcasts.empty()) << "the main window stays as it was";

  // Shown again on the monitor the pointer is on now, at its scale.
  calendar.fire(WindowEvent::FocusLost);
  calendar.calls.clear();
  calendar.scale = 2.0;
  windows.work_area = ScreenRect{0, 0, 1280, 720, false};
  icon.spec.on_menu("calendario");
  EXPECT_EQ(calendar.calls,
            (std::vector<std::string>{"move:1864,16", "show", "focus", "emit:calendario:reabrir:null"}));

  // The icon's own place, when known, comes first.
  calendar.calls.clear();
  calendar.scale = 1.0;
  icon.icon_rect = ScreenRect{1800, 1040, 40, 40, true};
  icon.spec.on_menu("calendario");
  EXPECT_EQ(calendar.calls.front(), "move:1650,572");
}

}  // namespace
}  // namespace norvo
