# The front end is built by Vite into a folder of the build tree, then
# tools/embed_assets compresses each file with Brotli into a generated C++ table
# that the executable carries. Without KV_BUILD_WEB a small stand-in page of the
# end-to-end tests is embedded instead, so the shell builds without npm.
add_executable(embed_assets tools/embed_assets/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${KV_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM fmt::fmt)

set(KV_EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

if(KV_BUILD_WEB)
  set(KV_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
  file(GLOB_RECURSE KV_WEB_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/*
    ${CMAKE_SOURCE_DIR}/web/public/*)
  list(APPEND KV_WEB_INPUTS
    ${CMAKE_SOURCE_DIR}/web/index.html
    ${CMAKE_SOURCE_DIR}/web/package.json
    ${CMAKE_SOURCE_DIR}/web/vite.config.ts)

  add_custom_command(
    OUTPUT ${KV_WEB_DIST}/index.html
    COMMAND npm run build -- --outDir ${KV_WEB_DIST} --emptyOutDir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${KV_WEB_INPUTS}
    COMMENT "Building the front end"
    VERBATIM)
  set(KV_WEB_DIST_FILES ${KV_WEB_DIST}/index.html)
else()
  set(KV_WEB_DIST ${CMAKE_SOURCE_DIR}/tests/e2e/fixture-page)
  file(GLOB_RECURSE KV_WEB_DIST_FILES CONFIGURE_DEPENDS ${KV_WEB_DIST}/*)
endif()

add_custom_command(
  OUTPUT ${KV_EMBEDDED_ASSETS_CPP}
  COMMAND embed_assets ${KV_WEB_DIST} ${KV_EMBEDDED_ASSETS_CPP}
  DEPENDS embed_assets ${KV_WEB_DIST_FILES}
  COMMENT "Embedding the front end"
  VERBATIM)
