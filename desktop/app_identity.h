/*
 * Gives each includer the same compile-time name, version and package strings; KV_VERSION must
 * expand to a quoted string, because it initialises a string_view.
 */
#pragma once
// The application's identity, fixed at build time.
#include <string_view>

#ifndef KV_VERSION
#error "KV_VERSION must be defined by the build"
#endif

namespace kv {

inline constexpr std::string_view kProductName = "KESTRAVO";
inline constexpr std::string_view kAppVersion = KV_VERSION;  // "0.3.6"
inline constexpr std::string_view kAppIdentifier = "com.kestravo.desktop";
inline constexpr std::string_view kPackageName = "kestravo-desktop";
inline constexpr std::string_view kPackageDescription = "KESTRAVO desktop app";

}  // namespace kv
