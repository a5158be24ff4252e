#pragma once
// Client profiles: one user working for several channels. The user's own
// profile (id "") always exists; up to 9 client profiles live in the settings
// (profiles, activeProfile). The current profile (current_profile.h) selects
// the account secrets, the brand folder and the clips folder.
//
// The store operations run on the main thread (profile commands); the readers
// run on any thread. Lock order: the settings lock, then the current profile
// id inside it; never the reverse.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings.h"

namespace kv {

struct AppState;
class SecretStore;

inline constexpr std::uint32_t kMaxProfiles = 10;  // counting the user's own

struct ProfilesView {
  std::string active;
  std::vector<Profile> list;
  std::uint32_t max = kMaxProfiles;
};

// Takes the settings lock.
ProfilesView profiles_view(AppState& state);
// {"active","list":[{"id","name"}...],"max"}, compact.
std::string write_profiles_view(const ProfilesView& view);

// 6 random bytes as 12 lower-case hex digits.
std::string new_profile_id();
// Exactly 12 lower-case hex digits: the only ids ever used in a folder name.
bool is_profile_id(std::string_view id);

// Letters and digits of any script, space, "-" and "_" kept, the rest
// dropped; trimmed; at most 40 characters; "Cliente" when nothing is left.
std::string profile_folder_name(std::string_view name);

// The trimmed name, or "El nombre del cliente debe tener de 1 a 40
// caracteres" / "Ya tienes un cliente con ese nombre" (another profile, all
// but the one with `except_id` when given, whose folder name equals this
// one's, ASCII case aside).
std::expected<std::string, std::string> check_profile_name(std::string_view name, const std::vector<Profile>& profiles,
                                                           std::optional<std::string_view> except_id = std::nullopt);

// The base name while the user's own profile is current, else
// base "@" current id ("youtube@0a1b2c3d4e5f"). Any thread.
std::string profile_scoped_name(std::string_view base);

// The clips folder of the current profile inside `clips`: `clips` itself for
// the user's own profile (or an id that names no profile), else
// clips/"Clientes"/folder name, made with its parents (a failure is ignored).
// Takes the settings lock.
std::filesystem::path profile_clips_dir_in(AppState& state, const std::filesystem::path& clips);

// The brand folder of the current profile (not created): "brand" in the data
// folder for the user's own profile, "brand"/id for a client. A current id
// that is not 12 lower-case hex digits (settings.json edited by hand), or a
// data folder that cannot be determined (no home folder), names no folder:
// nothing. Any thread.
std::optional<std::filesystem::path> profile_brand_folder();

// The store operations behind the profile commands; each answers the fresh
// view or one Spanish error text. What each saves, clears and deletes:
//  - switch: activeProfile saved, then the current profile set and both
//    token caches emptied ("" = the user's own profile);
//  - add: a new profile appended and saved (it does not become current);
//  - rename: the name replaced and saved (no folder is renamed or moved);
//  - remove: the profile taken out and saved, then its two account secrets
//    and its brand folder deleted (only for a well-formed id, and only when
//    the data folder is known); its clips stay.
std::expected<ProfilesView, std::string> switch_profile(AppState& state, std::string_view id);
std::expected<ProfilesView, std::string> add_profile(AppState& state, std::string_view name);
std::expected<ProfilesView, std::string> rename_profile(AppState& state, std::string_view id, std::string_view name);
std::expected<ProfilesView, std::string> remove_profile(AppState& state, std::string_view id, SecretStore& secrets);

}  // namespace kv
