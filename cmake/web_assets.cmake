# Builds the page in web/ (npm run build, when its sources change) and turns
# web/dist into a C++ table of Brotli streams: target norvo_web_assets.
# Without web/package.json the table is empty and the program says so.

set(NORVO_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(NORVO_WEB_DIST ${NORVO_WEB_DIR}/dist)
set(NORVO_WEB_GEN ${CMAKE_BINARY_DIR}/generated/webview)
file(MAKE_DIRECTORY ${NORVO_WEB_GEN})

add_executable(norvo_embed_assets
  ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/webview/assets.cpp)
target_link_libraries(norvo_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::BROTLIDEC)

set(web_inputs "")
if(EXISTS ${NORVO_WEB_DIR}/package.json)
  if(NOT EXISTS ${NORVO_WEB_DIR}/node_modules)
    message(FATAL_ERROR
      "web/node_modules is missing, so the page cannot be built. Run scripts/setup "
      "(it runs npm ci in web/), then configure again.")
  endif()
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
    ${NORVO_WEB_DIR}/src/*
    ${NORVO_WEB_DIR}/public/*)
  file(GLOB web_top CONFIGURE_DEPENDS
    ${NORVO_WEB_DIR}/index.html
    ${NORVO_WEB_DIR}/package.json
    ${NORVO_WEB_DIR}/package-lock.json
    ${NORVO_WEB_DIR}/vite.config.*
    ${NORVO_WEB_DIR}/tsconfig*.json)
  list(APPEND web_inputs ${web_top})
  list(FILTER web_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
  add_custom_command(
    OUTPUT ${NORVO_WEB_GEN}/web-build.stamp
    COMMAND ${NPM_PROGRAM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${NORVO_WEB_GEN}/web-build.stamp
    WORKING_DIRECTORY ${NORVO_WEB_DIR}
    DEPENDS ${web_inputs}
    COMMENT "Building the page (npm run build in web/)"
    USES_TERMINAL)
else()
  add_custom_command(
    OUTPUT ${NORVO_WEB_GEN}/web-build.stamp
    COMMAND ${CMAKE_COMMAND} -E touch ${NORVO_WEB_GEN}/web-build.stamp
    COMMENT "No web/package.json: the program carries no page")
endif()

# The table is a byproduct so that Ninja's restat skips recompiling it when
# the generator left it unchanged.
add_custom_command(
  OUTPUT ${NORVO_WEB_GEN}/embed.stamp
  BYPRODUCTS ${NORVO_WEB_GEN}/web_assets.cpp
  COMMAND norvo_embed_assets ${NORVO_WEB_DIST} ${NORVO_WEB_GEN}/web_assets.cpp
  COMMAND ${CMAKE_COMMAND} -E touch ${NORVO_WEB_GEN}/embed.stamp
  DEPENDS ${NORVO_WEB_GEN}/web-build.stamp norvo_embed_assets
  COMMENT "Embedding web/dist")
add_custom_target(norvo_web_assets_gen DEPENDS ${NORVO_WEB_GEN}/embed.stamp)

add_library(norvo_web_assets STATIC ${NORVO_WEB_GEN}/web_assets.cpp)
add_dependencies(norvo_web_assets norvo_web_assets_gen)
set_source_files_properties(${NORVO_WEB_GEN}/web_assets.cpp PROPERTIES GENERATED TRUE)
target_include_directories(norvo_web_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
