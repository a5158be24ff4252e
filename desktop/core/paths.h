#pragma once
// Where the application keeps its data and, by default, its clips (both keep
// their macOS form on every system), and whether a path lies within a folder.
// Nothing is created here. Any thread.
#include <filesystem>

namespace kv {

// HOME, then "Library/Application Support", then "com.kestravo.desktop";
// relative ("Library/Application Support/com.kestravo.desktop") without HOME.
std::filesystem::path app_data_dir();

// The user's home folder: HOME, else USERPROFILE (a variable that is set
// counts even when empty); empty without either.
std::filesystem::path user_home_dir();

// user_home_dir(), then "Movies", then "KESTRAVO"; relative without a home.
std::filesystem::path default_clips_dir();

// The settings file in the data folder.
std::filesystem::path settings_path();

// True when `inner` is `outer` or lies below it, compared by whole components
// ("KESTRAVO-old" is not within "KESTRAVO"; a trailing separator of `outer`
// changes nothing). Both paths are taken as they are, without file-system
// access: callers that guard a folder compare canonical paths, so that ".."
// or a link leading out of the folder ends outside it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace kv
