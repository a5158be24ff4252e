/*
 * Finds, fetches and installs a newer release of the application. A check builds a Service from
 * the configuration, downloads the JSON manifest and compares its version with the running one. An
 * install repeats that check, downloads the package into a staging folder beside the installation
 * while hashing it, verifies the minisign signature, unpacks, swaps the two folders and restarts.
 * The order matters: nothing is unpacked before the signature holds, and the installed folder is
 * not moved before the new tree is complete. Failures travel back as text in std::expected, and an
 * atomic flag keeps two installs from overlapping.
 */
#include "desktop/updates/updater.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_handle.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/http_client.h"
#include "desktop/core/json_writer.h"
#include "desktop/updates/minisign.h"
#include "engine/base/atomic_write.h"
#include "engine/base/leftovers.h"
#include "engine/base/os_error.h"
#include "engine/base/temp_name.h"
#include "engine/base/unique_fd.h"

#ifndef KV_UPDATE_PUBLIC_KEY
#define KV_UPDATE_PUBLIC_KEY ""
#endif

namespace fs = std::filesystem;

namespace kv {

namespace {

constexpr std::string_view kManifestPath = "/downloads/latest.json";
constexpr std::string_view kInvalidManifest = "Could not fetch a valid release JSON from the remote";

// ---- versions -------------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // empty: a release
};

// Accepts a whole decimal number without leading zeros: "0" and "10" pass, while "", "01", "1x"
// and a value beyond 64 bits fail.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and parse_version() can refuse doubled
// separators.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first because it may contain a hyphen, which would be taken for the start
  // of a pre-release. "v1.4.0-beta.2+7" is cut to "1.4.0-beta.2", then into the core "1.4.0" and
  // the identifiers "beta" and "2".
  text = text.substr(0, text.find('+'));
  Version v;
  std::string_view core = text.substr(0, text.find('-'));
  if (core.size() < text.size()) {
    for (std::string_view id : split(text.substr(core.size() + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos)
        return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3 || !parse_number(numbers[0], v.major) || !parse_number(numbers[1], v.minor) ||
      !parse_number(numbers[2], v.patch))
    return std::nullopt;
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  std::uint64_t na = 0, nb = 0;
  const bool a_num = a.find_first_not_of("0123456789") == std::string_view::npos;
  const bool b_num = b.find_first_not_of("0123456789") == std::string_view::npos;
  // Numbers are compared by value, so 9 comes before 10, which a text comparison would reverse.
  if (a_num && b_num) {
    std::from_chars(a.data(), a.data() + a.size(), na);
    std::from_chars(b.data(), b.data() + b.size(), nb);
    return na < nb ? -1 : na > nb ? 1 : 0;
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- the manifest ---------------------------------------------------------

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  // Exceptions are turned off, so malformed JSON yields a discarded value, which is not an object.
  // Keys are tested with contains() first, because operator[] on a const object requires the key
  // to exist.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string())
    return std::unexpected(std::string(kInvalidManifest));
  Manifest m;
  m.version = doc["version"].get<std::string>();
  // After this test, a failed comparison in check() can only come from the running application's
  // own version.
  if (!parse_version(m.version)) return std::unexpected(std::string(kInvalidManifest));
  if (doc.contains("notes") && !doc["notes"].is_null()) {
    if (!doc["notes"].is_string()) return std::unexpected(std::string(kInvalidManifest));
    m.notes = doc["notes"].get<std::string>();
  }
  // The download fields sit at the top level or, when `platforms` is a non-empty object, in this
  // platform's entry. A non-empty `platforms` that lacks ours is an error, with no fallback to the
  // top level.
  const nlohmann::json* entry = &doc;
  if (doc.contains("platforms") && doc["platforms"].is_object() && !doc["platforms"].empty()) {
    const auto& platforms = doc["platforms"];
    if (!platforms.contains(kUpdatePlatform) || !platforms[std::string(kUpdatePlatform)].is_object())
      return std::unexpected(
          fmt::format("the platform `{}` was not found on the response `platforms` object", kUpdatePlatform));
    entry = &platforms[std::string(kUpdatePlatform)];
  }
  if (!entry->contains("url") || !(*entry)["url"].is_string())
    return std::unexpected("the `url` field was not set on the updater response");
  if (!entry->contains("signature") || !(*entry)["signature"].is_string())
    return std::unexpected("the `signature` field was not set on the updater response");
  m.url = (*entry)["url"].get<std::string>();
  m.signature = (*entry)["signature"].get<std::string>();
  return m;
}

// ---- the service: set-up and check ----------------------------------------

struct Service {
  std::string manifest_url;
  MinisignPublicKey key;
  HttpClient http;
};

std::expected<std::unique_ptr<Service>, std::string> set_up(const UpdateConfig& config) {
  if (!endpoint_configured(Endpoint::Update)) return std::unexpected("Updater does not have any endpoints set.");
  auto base = endpoint_url(Endpoint::Update);
  if (!base) return std::unexpected(base.error());
  if (config.public_key.empty()) return std::unexpected("The updater public key is not configured.");
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  auto service = std::make_unique<Service>();
  service->manifest_url = *base + std::string(kManifestPath);
  service->key = *key;
  return service;
}

// The manifest when it offers a version newer than `current`.
std::expected<std::optional<Manifest>, std::string> check(Service& service, std::string_view current) {
  HttpRequest request;
  request.url = service.manifest_url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = std::chrono::seconds(60);
  auto response = service.http.send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300) return std::unexpected(std::string(kInvalidManifest));
  auto manifest = read_manifest(response->body);
  if (!manifest) return std::unexpected(manifest.error());
  auto newer = compare_versions(manifest->version, current);
  if (!newer) return std::unexpected(std::string(kInvalidManifest));
  // An equal or older version counts as nothing to offer, so an outdated manifest causes no
  // downgrade.
  if (*newer <= 0) return std::nullopt;
  return std::optional<Manifest>(std::move(*manifest));
}

// ---- install --------------------------------------------------------------

// A folder removed with everything in it when the guard goes away.
struct StagingFolder {
  fs::path path;
  ~StagingFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// An entry name relative to the package root that stays inside it: not
// absolute, no "..", not empty once "." parts are dropped.
std::optional<fs::path> inside_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path clean;
  for (const auto& part : fs::path(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    clean /= part;
  }
  // A package's own "./" entry ends up here and stands for the unpacking folder itself.
  if (clean.empty()) return fs::path(".");
  return clean;
}

// A link target that, read from the link's own folder, stays inside the package.
bool link_stays_inside(const fs::path& link_name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The walk starts at the depth of the link's folder and must not drop below zero at any step,
  // even if later names would lead back. For "lib/x/a.so" the depth is 2: "../../bin/a" goes 1, 0,
  // 1, 2 and passes, while "../../../etc" reaches -1 and is refused.
  int depth = 0;
  for (const auto& part : link_name.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const auto& part : fs::path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::expected<void, std::string> extract(const fs::path& package, const fs::path& into) {
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  // libarchive's flag against absolute paths is left out because the writer is given absolute
  // paths below `into`. The symlink flag keeps an entry from being written through a link that an
  // earlier entry created.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Frees both handles on each way out. Error texts are built as its argument, so they are copied
  // before the handle that owns them is freed.
  const auto finish = [&](std::expected<void, std::string> result) {
    archive_read_free(in);
    archive_write_free(out);
    return result;
  };
  if (archive_read_open_filename(in, package.c_str(), 65536) != ARCHIVE_OK)
    return finish(std::unexpected(fmt::format("the package cannot be read: {}", archive_error_string(in))));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return finish(std::unexpected(fmt::format("the package cannot be read: {}", archive_error_string(in))));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // The entries are written below the staging folder under absolute names
    // of ours, so the package's own names are held to the secure-extraction
    // rules here: relative, no "..", links that stay inside.
    auto inside = inside_name(name);
    if (!inside) return finish(std::unexpected(fmt::format("the package entry {} points outside the package", name)));
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // A hard link names its target from the package root, not from its own folder, so it takes the
    // same check as an entry name and is rewritten to the unpacked file's path.
    if (hardlink) {
      auto target = inside_name(hardlink);
      if (!target) return finish(std::unexpected(fmt::format("the package entry {} points outside the package", name)));
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    } else if (type == AE_IFLNK) {
      // A symlink's target is left as stored: being relative, it still resolves after the tree is
      // renamed to the install path.
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*inside, target))
        return finish(std::unexpected(fmt::format("the package entry {} points outside the package", name)));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return finish(std::unexpected(fmt::format("the package entry {} is of an unsupported kind", name)));
    }
    archive_entry_set_pathname(entry, (into / *inside).c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK)
      return finish(std::unexpected(fmt::format("cannot unpack {}: {}", name, archive_error_string(out))));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      // Each block comes with its position in the file, and passing that on keeps the gaps of a
      // sparse file in place.
      la_int64_t offset = 0;
      for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
          return finish(std::unexpected(fmt::format("the package cannot be read: {}", archive_error_string(in))));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
          return finish(std::unexpected(fmt::format("cannot unpack {}: {}", name, archive_error_string(out))));
      }
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK)
      return finish(std::unexpected(fmt::format("cannot unpack {}: {}", name, archive_error_string(out))));
  }
  // Closing applies folder permissions and times that libarchive holds back until the contents are
  // written, so it can still fail.
  if (archive_write_close(out) != ARCHIVE_OK)
    return finish(std::unexpected(fmt::format("cannot unpack the package: {}", archive_error_string(out))));
  return finish({});
}

// Puts `fresh` in place of `installed` in one step; the old installation ends
// up at `fresh`'s path. Two renames (with the first undone on failure) where
// the file system cannot exchange.
// Where the fallback swap puts the old installation, inside the staging
// folder.
constexpr std::string_view kMovedAside = "previous";

std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& installed) {
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  // EINVAL, as from a file system without the exchange flag, and ENOSYS lead to the two renames
  // below. Another error, such as a missing permission, is final.
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(fmt::format("cannot replace {}: {}", installed.string(), os_error_text(errno)));
  // Between the two renames nothing exists at the install path. If the process ends there, the old
  // installation survives under this name, and remove_update_leftovers() keeps a staging folder
  // that holds it.
  const fs::path old = fresh.parent_path() / kMovedAside;
  if (rename(installed.c_str(), old.c_str()) != 0)
    return std::unexpected(fmt::format("cannot replace {}: {}", installed.string(), os_error_text(errno)));
  if (rename(fresh.c_str(), installed.c_str()) != 0) {
    // Saved first, because the undoing rename may overwrite errno.
    const int error = errno;
    rename(old.c_str(), installed.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", installed.string(), os_error_text(error)));
  }
  return {};
}

struct Downloaded {
  Blake2b512 digest{};
};

std::expected<Downloaded, std::string> download(Service& service, AppHandle& app, const std::string& url,
                                                const fs::path& file) {
  UniqueFd out(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(os_error_text(errno));
  crypto_generichash_state hash;
  // No key and 64 bytes of output give plain BLAKE2b-512, the digest verify_minisign() expects.
  crypto_generichash_init(&hash, nullptr, 0, 64);
  std::uint64_t received = 0;
  bool write_failed = false;
  int write_error = 0;
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/octet-stream"}};
  // A chunk is hashed after it was written in full, so the digest describes the file and the
  // package need not be read again for it. Two chunks of 16384 bytes out of 100000 report
  // "[16384,100000]" and "[32768,100000]"; an unknown total is null.
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (!write_all(out.get(), chunk)) {
      write_failed = true;
      write_error = errno;
      return false;
    }
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    received += chunk.size();
    app.emit("update-progress", total ? fmt::format("[{},{}]", received, *total) : fmt::format("[{},null]", received));
    return true;
  };
  auto response = service.http.send(request);
  // Tested before the response, so that the disk error is reported rather than what send() made of
  // the refused chunk.
  if (write_failed) return std::unexpected(os_error_text(write_error));
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300)
    return std::unexpected(fmt::format("Download request failed with status: {}", http_status_text(response->status)));
  if (fsync(out.get()) != 0) return std::unexpected(os_error_text(errno));
  Downloaded done;
  crypto_generichash_final(&hash, done.digest.data(), done.digest.size());
  return done;
}

// Everything from the download to the swap. The installed application is
// untouched unless this succeeds.
std::expected<void, std::string> download_and_install(Service& service, AppHandle& app, const UpdateConfig& config,
                                                      const Manifest& manifest) {
  std::error_code ec;
  // Symbolic links are resolved so that the renames move the real folder and not a link to it.
  const fs::path installed = fs::canonical(config.install_dir, ec);
  if (ec)
    return std::unexpected(
        fmt::format("the install folder {} cannot be found: {}", config.install_dir.string(), os_error_text(ec)));
  // The whole folder is replaced: it must be the application's own, never a
  // folder it shares with other programs (the root, the home folder, a bin
  // folder such as /usr/bin or ~/.local/bin).
  const char* home = std::getenv("HOME");
  const bool shared = installed == installed.root_path() || installed.filename() == "bin" ||
                      installed.filename() == "sbin" || (home && *home && fs::equivalent(installed, home, ec));
  if (shared)
    return std::unexpected(
        fmt::format("the install folder {} is shared with other programs and cannot be replaced", installed.string()));
  // A folder that cannot be replaced is found out before anything is fetched.
  if (access(installed.c_str(), W_OK) != 0)
    return std::unexpected(
        fmt::format("the install folder {} cannot be written: {}", installed.string(), os_error_text(errno)));
  // A sibling of the installation normally lies on the same file system, which rename needs. The
  // role is how remove_update_leftovers() recognises the folder.
  auto made = make_temp_folder(installed.parent_path(), kUpdateStagingRole);
  if (!made)
    return std::unexpected(
        fmt::format("the install folder {} cannot be replaced: {}", installed.string(), made.error()));
  // From here each return deletes this folder, with the package and any half-unpacked tree in it.
  // After a successful swap that includes the old installation, which by then lies inside.
  StagingFolder staging{std::move(*made)};

  // Parsed before the download, so a malformed signature costs no traffic.
  auto signature = parse_minisign_signature(manifest.signature);
  if (!signature) return std::unexpected(signature.error());
  const fs::path package = staging.path / "package.tar.gz";
  auto downloaded = download(service, app, manifest.url, package);
  if (!downloaded) return std::unexpected(downloaded.error());
  if (auto verified = verify_minisign(service.key, *signature, downloaded->digest); !verified) return verified;

  const fs::path fresh = staging.path / "new";
  struct stat old_mode {};
  const bool keep_mode = stat(installed.c_str(), &old_mode) == 0;
  if (mkdir(fresh.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  if (auto unpacked = extract(package, fresh); !unpacked) return unpacked;
  struct stat exe {};
  const fs::path new_exe = fresh / config.executable_name;
  // lstat does not follow links, so a symlink under the executable's name does not count.
  if (lstat(new_exe.c_str(), &exe) != 0 || !S_ISREG(exe.st_mode))
    return std::unexpected(fmt::format("the package does not hold {}", config.executable_name));
  // Done after unpacking, because a "./" entry in the package can set a mode of its own on this
  // folder. The mask drops the file type: 040755 becomes 0755.
  if (keep_mode) chmod(fresh.c_str(), old_mode.st_mode & 07777);
  return swap_in(fresh, installed);  // the old installation goes with the staging folder
}

std::atomic<bool> installing{false};

}  // namespace

// Orders two versions as -1, 0 or 1, and gives nothing when either cannot be parsed. Build
// metadata has no weight, so "1.4.0+7" and "1.4.0+8" are equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const auto cmp3 = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp3(va->major, vb->major)) return c;
  if (int c = cmp3(va->minor, vb->minor)) return c;
  if (int c = cmp3(va->patch, vb->patch)) return c;
  // A release comes after its own pre-releases: "1.4.0" beats "1.4.0-beta".
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  // The first differing identifier decides: "beta.2" is below "beta.10" because 2 is below 10. If
  // one list runs out first, the longer one wins, so "beta" is below "beta.1".
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  return cmp3(va->pre.size(), vb->pre.size());
}

// Clears staging folders of updates whose process ended before StagingFolder could remove them,
// picked out by the role in their names.
void remove_update_leftovers(const fs::path& folder) {
  const auto staging_folder = [](std::string_view name) -> std::optional<LeftoverMark> {
    const auto temp = parse_temp_name(name);
    if (!temp || temp->role != kUpdateStagingRole) return std::nullopt;
    return LeftoverMark{temp->maker, LeftoverKind::folder};
  };
  for (const auto& staging : find_leftovers(folder, staging_folder)) {
    std::error_code ec;
    // Such a folder may hold the only copy of the application, left by a swap that stopped between
    // its two renames.
    if (fs::exists(fs::symlink_status(staging / kMovedAside, ec))) continue;
    fs::remove_all(staging, ec);
  }
}

UpdateConfig default_update_config() {
  UpdateConfig config;
  config.public_key = KV_UPDATE_PUBLIC_KEY;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    config.install_dir = exe.parent_path();
    config.executable_name = exe.filename().string();
  }
  // The arguments are separated by NUL bytes. The first is the program's name and is dropped;
  // empty arguments are kept, so the restart gets the same list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) config.restart_args.push_back(arg);
    first = false;
  }
  return config;
}

std::string write_update_info(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("version").string(info->version).key("current").string(info->current);
  w.key("notes").opt_string(info->notes).end_object();
  return out;
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(AppHandle& app, const UpdateConfig& config) {
  auto service = set_up(config);
  if (!service) return std::unexpected(service.error());
  const std::string current = app.version();
  auto offered = check(**service, current);
  if (!offered) return std::unexpected(fmt::format("No pude buscar actualizaciones: {}", offered.error()));
  if (!*offered) return std::nullopt;
  return UpdateInfo{(*offered)->version, current, (*offered)->notes};
}

// The manifest is fetched again instead of relying on an earlier check_for_update(), so address
// and signature belong to the version offered now.
std::expected<void, std::string> install_update(AppHandle& app, const UpdateConfig& config) {
  auto service = set_up(config);
  if (!service) return std::unexpected(service.error());
  auto offered = check(**service, app.version());
  if (!offered) return std::unexpected(fmt::format("No pude buscar actualizaciones: {}", offered.error()));
  if (!*offered) return std::unexpected("Ya tienes la última versión");
  // exchange() returns the old value, so of two callers arriving together one sees false and goes
  // on, and the other returns before the line that clears the flag.
  if (installing.exchange(true))
    return std::unexpected("No pude instalar la actualización: an update is already being installed");
  auto installed = download_and_install(**service, app, config, **offered);
  installing = false;  // nothing in there throws
  if (!installed) return std::unexpected(fmt::format("No pude instalar la actualización: {}", installed.error()));
  // The new version is already in place here, so a failed restart gets a message that says so.
  if (auto restarted = app.restart(config.restart_args); !restarted)
    return std::unexpected(
        fmt::format("La actualización está instalada, pero no pude reiniciar la aplicación: {}", restarted.error()));
  return {};
}

}  // namespace kv
