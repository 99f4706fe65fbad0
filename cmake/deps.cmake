find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(date REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The non-GUI libraries everything in the core and the store may use.
add_library(norvo_deps INTERFACE)
target_link_libraries(norvo_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json fmt::fmt
  OpenSSL::Crypto OpenSSL::SSL CURL::libcurl ZLIB::ZLIB ICU::uc ICU::i18n date::date date::date-tz
  PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::LIBZIP)

if(NORVO_BUILD_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()

if(NORVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NORVO_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(NORVO_BUILD_BENCH OFF)
  endif()
endif()

# Test helper: one GoogleTest executable per area, from tests/<area>/*_test.cpp.
function(norvo_area_tests name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Tests that run the command tool as a separate process get its path.
function(norvo_tests_use_invoke name)
  if(TARGET ${name} AND TARGET norvo-invoke)
    add_dependencies(${name} norvo-invoke)
    target_compile_definitions(${name} PRIVATE NORVO_INVOKE_PATH="$<TARGET_FILE:norvo-invoke>")
  endif()
endfunction()
