/*
 * Keeps the client profiles stored in the settings: it lists, adds, renames, removes and switches
 * them, and derives from the current one the scoped names and folders that other code uses. Each
 * change is checked, then saved, and only then followed by its side effects, so a failed save
 * returns before the current profile, the token caches, the secrets or the brand folder are
 * touched. Names are compared through the folder names they produce, so the name check and the
 * folder naming share the same code point helpers. The settings mutex guards the list; the current
 * id is held apart from it and read through current_profile_id.
 */
#include "desktop/profiles/profiles.h"

#include <algorithm>
#include <mutex>

#include <sodium.h>

#include <unicode/uchar.h>

#include "desktop/app_state.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "desktop/current_profile.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// Counted in code points, not bytes: forty "ñ" take 80 bytes and still fit. The text below spells
// out the number and has to change with it.
constexpr size_t kMaxNameChars = 40;
constexpr std::string_view kNameLengthText = "El nombre del cliente debe tener de 1 a 40 caracteres";
constexpr std::string_view kNameTakenText = "Ya tienes un cliente con ese nombre";
constexpr std::string_view kNoSuchProfileText = "Ese cliente ya no existe";
constexpr std::string_view kRemoveCurrentText = "Cambia a otro perfil antes de quitar este cliente";
// The 9 is kMaxProfiles - 1, the limit add_profile tests, because the user's own profile takes one
// of the 10 places.
constexpr std::string_view kTooManyText = "Ya tienes 9 clientes, el máximo. Quita uno para añadir otro.";

struct CodePoint {
  UChar32 c;
  // A view into the decoded text, not a copy: that text must outlive the list.
  std::string_view bytes;
};

// The text's code points. The names come from JSON, so they are UTF-8; a
// broken sequence would count as one U+FFFD and keep its bytes.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // The call moves `at` past what it read, which advances the loop and marks where this
    // character's bytes end.
    const char32_t c = next_code_point(text, at).value_or(U'\uFFFD');
    out.push_back({static_cast<UChar32>(c), text.substr(start, at - start)});
  }
  return out;
}

// Numbers beyond plain digits count too, such as "½" or "Ⅷ". A separate combining accent does not:
// "e" followed by U+0301 keeps only the "e" in a folder name.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<CodePoint> trimmed(std::vector<CodePoint> points) {
  auto first = std::find_if(points.begin(), points.end(), [](const CodePoint& p) { return !is_white_space(p.c); });
  // For all-blank text `first` is the end, so this empties the list and the loop below has nothing
  // to do.
  points.erase(points.begin(), first);
  while (!points.empty() && is_white_space(points.back().c)) points.pop_back();
  return points;
}

std::string join(const std::vector<CodePoint>& points, size_t limit = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < points.size() && i < limit; ++i) out += points[i].bytes;
  return out;
}

// Bytes other than A to Z must match exactly: "Ana" equals "ANA", while "É" and "é" differ.
bool equal_ascii_case_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The caller holds the settings mutex. Operations still inside their lock answer with this, since
// profiles_view would lock a second time.
ProfilesView view_locked(const Settings& settings) {
  return ProfilesView{current_profile_id(), settings.profiles, kMaxProfiles};
}

// The pointer leads into settings.profiles, so it holds only while the lock is kept and the list
// is unchanged.
const Profile* find_profile(const Settings& settings, std::string_view id) {
  auto it =
      std::find_if(settings.profiles.begin(), settings.profiles.end(), [&](const Profile& p) { return p.id == id; });
  return it == settings.profiles.end() ? nullptr : &*it;
}

}  // namespace

ProfilesView profiles_view(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return view_locked(state.settings);
}

std::string write_profiles_view(const ProfilesView& view) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("active").string(view.active).key("list").begin_array();
  for (const Profile& p : view.list) w.begin_object().key("id").string(p.id).key("name").string(p.name).end_object();
  w.end_array().key("max").uint(view.max).end_object();
  return out;
}

std::string new_profile_id() {
  // A result of 1 means the library was already set up; only a negative one is a failure.
  if (sodium_init() < 0) std::abort();
  unsigned char raw[6];
  randombytes_buf(raw, sizeof raw);
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : raw) {
    // High half first: the byte 0x3f becomes "3f", and 6 bytes give the 12 digits that
    // is_profile_id requires.
    id.push_back(digits[b >> 4]);
    id.push_back(digits[b & 15]);
  }
  return id;
}

bool is_profile_id(std::string_view id) {
  return id.size() == 12 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string profile_folder_name(std::string_view name) {
  std::vector<CodePoint> kept;
  for (const CodePoint& p : code_points(name))
    if (is_alphanumeric(p.c) || p.c == ' ' || p.c == '-' || p.c == '_') kept.push_back(p);
  // Trimming comes after the filter, because dropping a character can leave a space at the edge:
  // "! Ana" becomes " Ana" first.
  kept = trimmed(std::move(kept));
  // Names made only of symbols end here. Dots and slashes are dropped as well, so ".." gives
  // "Cliente" and never a path step.
  if (kept.empty()) return "Cliente";
  return join(kept, kMaxNameChars);
}

std::expected<std::string, std::string> check_profile_name(std::string_view name, const std::vector<Profile>& profiles,
                                                           std::optional<std::string_view> except_id) {
  const auto points = trimmed(code_points(name));
  if (points.empty() || points.size() > kMaxNameChars) return std::unexpected(std::string(kNameLengthText));
  std::string clean = join(points);
  const std::string folder = profile_folder_name(clean);
  for (const Profile& p : profiles) {
    if (except_id && p.id == *except_id) continue;
    if (equal_ascii_case_folded(profile_folder_name(p.name), folder))
      return std::unexpected(std::string(kNameTakenText));
  }
  return clean;
}

std::string profile_scoped_name(std::string_view base) {
  const std::string id = current_profile_id();
  if (id.empty()) return std::string(base);
  return std::string(base) + "@" + id;
}

fs::path profile_clips_dir_in(AppState& state, const fs::path& clips) {
  std::string folder;
  {
    // Held just long enough to copy the folder name out; the directories are made after the
    // release, so slow disk work does not block the settings.
    std::lock_guard lock(state.settings_mutex);
    const Profile* profile = find_profile(state.settings, current_profile_id());
    if (!profile) return clips;
    folder = profile_folder_name(profile->name);
  }
  fs::path dir = clips / "Clientes" / folder;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

namespace {

// The data folder when it can be determined: without a home folder its path
// would be relative to wherever the process happens to run.
std::optional<fs::path> known_data_dir() {
  fs::path data = app_data_dir();
  if (!data.is_absolute()) return std::nullopt;
  return data;
}

}  // namespace

std::optional<fs::path> profile_brand_folder() {
  const std::string id = current_profile_id();
  const auto data = known_data_dir();
  if (!data) return std::nullopt;
  if (id.empty()) return *data / "brand";
  if (!is_profile_id(id)) return std::nullopt;
  return *data / "brand" / id;
}

std::expected<ProfilesView, std::string> switch_profile(AppState& state, std::string_view id) {
  {
    std::lock_guard lock(state.settings_mutex);
    // The empty id stands for the user's own profile, which has no entry to look up.
    if (!id.empty() && !find_profile(state.settings, id)) return std::unexpected(std::string(kNoSuchProfileText));
    auto saved = save_changed_settings(state.settings, [&](Settings& s) { s.active_profile = std::string(id); });
    if (!saved) return std::unexpected(saved.error());
  }
  // Set only once the choice is saved, so a failed save leaves the running profile as it was.
  set_current_profile(id);
  // The cached tokens belonged to the previous profile's accounts.
  state.youtube_api.token_cache.clear();
  state.tiktok_api.token_cache.clear();
  return profiles_view(state);
}

std::expected<ProfilesView, std::string> add_profile(AppState& state, std::string_view name) {
  std::lock_guard lock(state.settings_mutex);
  // With 9 clients stored, 9 >= 9 refuses the tenth before its name is even checked.
  if (state.settings.profiles.size() >= kMaxProfiles - 1) return std::unexpected(std::string(kTooManyText));
  auto clean = check_profile_name(name, state.settings.profiles);
  if (!clean) return std::unexpected(clean.error());
  auto saved = save_changed_settings(
      state.settings, [&](Settings& s) { s.profiles.push_back(Profile{new_profile_id(), std::move(*clean)}); });
  if (!saved) return std::unexpected(saved.error());
  return view_locked(state.settings);
}

std::expected<ProfilesView, std::string> rename_profile(AppState& state, std::string_view id, std::string_view name) {
  std::lock_guard lock(state.settings_mutex);
  // Passing the id leaves the profile's own entry out of the comparison, so changing "ana" to
  // "Ana" is not refused as taken.
  auto clean = check_profile_name(name, state.settings.profiles, id);
  if (!clean) return std::unexpected(clean.error());
  if (!find_profile(state.settings, id)) return std::unexpected(std::string(kNoSuchProfileText));
  auto saved = save_changed_settings(state.settings, [&](Settings& s) {
    for (Profile& p : s.profiles)
      if (p.id == id) p.name = std::move(*clean);
  });
  if (!saved) return std::unexpected(saved.error());
  return view_locked(state.settings);
}

std::expected<ProfilesView, std::string> remove_profile(AppState& state, std::string_view id, SecretStore& secrets) {
  if (id == current_profile_id()) return std::unexpected(std::string(kRemoveCurrentText));
  {
    std::lock_guard lock(state.settings_mutex);
    if (!find_profile(state.settings, id)) return std::unexpected(std::string(kNoSuchProfileText));
    auto saved = save_changed_settings(
        state.settings, [&](Settings& s) { std::erase_if(s.profiles, [&](const Profile& p) { return p.id == id; }); });
    if (!saved) return std::unexpected(saved.error());
  }
  // The same form profile_scoped_name builds, written out here because that function works only
  // for the current profile. The profile is already out of the settings, so failures of the
  // removals below are ignored.
  const std::string suffix = "@" + std::string(id);
  (void)secrets.remove("youtube" + suffix);
  (void)secrets.remove("tiktok" + suffix);
  // Only a well-formed id ever names a folder: anything else could climb out
  // of the brand folder.
  const auto data = known_data_dir();
  if (is_profile_id(id) && data) {
    std::error_code ignored;
    fs::remove_all(*data / "brand" / std::string(id), ignored);
  }
  return profiles_view(state);
}

}  // namespace kv
