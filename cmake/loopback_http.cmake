# kv_loopback_http: the one loopback HTTP server of the program (request heads
# and bodies read under a budget, the listener binder, the random-token maker).
# The asset route, the assistant connector and the sign-in wait run on it;
# libsodium (Base64, wiping the token's bytes) links only here.
file(GLOB_RECURSE KV_LOOPBACK_HTTP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/loopback_http/*.cpp)
add_library(kv_loopback_http STATIC ${KV_LOOPBACK_HTTP_SOURCES})
target_include_directories(kv_loopback_http PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kv_loopback_http PRIVATE ${KV_WARNINGS})
target_link_libraries(kv_loopback_http PUBLIC kv_engine Threads::Threads PRIVATE PkgConfig::SODIUM)
