#pragma once
// Where the application keeps its data and, by default, its clips. Both keep
// their macOS form on every system. Nothing is created here. Any thread.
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

}  // namespace kv
