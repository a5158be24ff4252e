#pragma once
// Self-update. The manifest lives at "/downloads/latest.json" of the update
// endpoint (endpoints.h: Endpoint::Update, KESTRAVO_UPDATE_URL). This build
// takes the manifest's platform entry "linux-x86_64" (or its top-level url
// and signature when it lists no platforms). The package is a .tar.gz of the
// install folder's contents (the folder of the executable), signed with
// minisign (prehashed) by the key pair whose public half comes with the build
// (CMake cache string KV_UPDATE_PUBLIC_KEY).
//
// Installing streams the package to an owner-only file in a staging folder
// beside the install folder while hashing it, verifies the signature,
// unpacks it there with libarchive's secure extraction, swaps it in for the
// install folder in one rename and starts the application again with its
// arguments. Any failure leaves the installed application as it was. A
// folder shared with other programs (the root, the home folder, a bin folder)
// is never replaced.
//
// Both operations run on the task pool (they wait on the network).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kv {

class AppHandle;

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateConfig {
  std::string public_key;             // minisign public key text; empty = not configured
  std::filesystem::path install_dir;  // replaced whole by an update
  std::string executable_name;        // must be in every package
  std::vector<std::string> restart_args;
};

// The build's key, the folder and name of the running executable, and the
// running process's arguments after the program name.
UpdateConfig default_update_config();

// An installation is prepared in a temporary folder of this role beside the
// install folder (".kestravo-update-{pid}-XXXXXX", engine/base/temp_name.h)
// and removed when it ends; one whose process was killed midway stays.
inline constexpr std::string_view kUpdateStagingRole = "update";

// Removes from `folder` (the one holding the install folder) the staging
// folders of updates whose process is gone, this user's own, and nothing
// else. One that holds an old installation moved aside (a swap without an
// atomic exchange that stopped between its two renames) is kept: it may be
// the only copy left of that installation. Any thread.
void remove_update_leftovers(const std::filesystem::path& folder);

struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
};

// null, or {"version","current","notes"} (notes null when absent); compact.
std::string write_update_info(const std::optional<UpdateInfo>& info);

// The offered update, or none when the offered version is not newer than
// app.version(). Errors: the set-up's text alone, else
// "No pude buscar actualizaciones: {}".
std::expected<std::optional<UpdateInfo>, std::string> check_for_update(AppHandle& app, const UpdateConfig& config);

// Checks anew, downloads with "update-progress" events [bytes so far, total
// or null], verifies, installs and calls app.restart(config.restart_args),
// which does not return when it works. Errors: as check_for_update, "Ya
// tienes la última versión", "No pude instalar la actualización: {}".
std::expected<void, std::string> install_update(AppHandle& app, const UpdateConfig& config);

// Semantic versions ("1.2.3", "1.2.3-beta.1", build metadata ignored, an
// optional leading "v"): <0, 0, >0 like a comparison; nothing when either
// text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace kv
