#pragma once
// A test that needs a tool the set-up installs (the keyring daemon, the
// session bus, yt-dlp, a Trash) skips itself where that tool is missing or
// cannot start, which ctest counts as a pass. Where the set-up has run (CI
// sets KESTRAVO_TEST_REQUIRE_TOOLS=1) a missing tool is a fault of the
// machine or of the code, and the test fails instead.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace kv::test {

inline bool tools_required() {
  const char* flag = std::getenv("KESTRAVO_TEST_REQUIRE_TOOLS");
  return flag && std::string_view(flag) == "1";
}

}  // namespace kv::test

// Skips the test, or fails it when the set-up's tools are required; either
// way the test ends here.
#define KV_SKIP_UNLESS_TOOLS_REQUIRED(reason)                                               \
  do {                                                                                      \
    if (::kv::test::tools_required()) GTEST_FAIL() << "the set-up installs it: " << reason; \
    GTEST_SKIP() << reason;                                                                 \
  } while (0)
