# What a desktop needs to start the program from its menu: the desktop
# entry and the icon in the hicolor sizes (made from the page's logo), and
# the install rules that put them and the program under the prefix.
include(GNUInstallDirs)

set(NORVO_APP_ID com.zentharovilmanex.norvo)
set(NORVO_ICON_SOURCE ${CMAKE_SOURCE_DIR}/web/public/logo.png)
set(NORVO_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(NORVO_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons/hicolor)

pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(norvo_icon_sizes ${CMAKE_SOURCE_DIR}/cmake/icon_sizes.cpp)
target_link_libraries(norvo_icon_sizes PRIVATE PkgConfig::GDKPIXBUF)

add_custom_command(
  OUTPUT ${NORVO_ICON_DIR}/icons.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${NORVO_ICON_DIR}
  COMMAND norvo_icon_sizes ${NORVO_ICON_SOURCE} ${NORVO_ICON_DIR} ${NORVO_APP_ID} ${NORVO_ICON_SIZES}
  COMMAND ${CMAKE_COMMAND} -E touch ${NORVO_ICON_DIR}/icons.stamp
  DEPENDS ${NORVO_ICON_SOURCE} norvo_icon_sizes
  COMMENT "Application icon in the hicolor sizes")
add_custom_target(norvo_icons ALL DEPENDS ${NORVO_ICON_DIR}/icons.stamp)

# The entry in the build folder, pointing at the program there, is what the
# tests validate; the installed one is written at install time, when the
# prefix is known (cmake --install --prefix may change it).
set(NORVO_DESKTOP_IN ${CMAKE_SOURCE_DIR}/src/app/desktop/${NORVO_APP_ID}.desktop.in)
set(NORVO_DESKTOP_EXEC "$<TARGET_FILE:norvo>")
configure_file(${NORVO_DESKTOP_IN} ${CMAKE_BINARY_DIR}/generated/${NORVO_APP_ID}.desktop.tmp @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${NORVO_APP_ID}.desktop
  INPUT ${CMAKE_BINARY_DIR}/generated/${NORVO_APP_ID}.desktop.tmp)

install(TARGETS norvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(NORVO_DESKTOP_IN \"${NORVO_DESKTOP_IN}\")
  set(NORVO_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/generated/install/${NORVO_APP_ID}.desktop\")
  set(NORVO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(NORVO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
install(DIRECTORY ${NORVO_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
  FILES_MATCHING PATTERN "*.png")
