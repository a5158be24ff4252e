#include "engine/base/legacy_temp_names.h"

#include <algorithm>

#include "engine/base/temp_name.h"

namespace kv {

namespace {

using Maker = std::optional<pid_t>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter_or_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// What mkstemp and mkdtemp put in place of "XXXXXX".
bool is_random_six(std::string_view text) { return text.size() == 6 && std::ranges::all_of(text, is_letter_or_digit); }

// "{pid}-{n}" followed by `rest`: the maker when the counter n (digits) is
// there and what follows it passes `rest_ok`.
template <class RestOk>
Maker pid_then_counter(std::string_view text, RestOk rest_ok) {
  const auto pid = leading_pid(text);
  if (!pid || !pid->second.starts_with('-')) return std::nullopt;
  const std::string_view counter = pid->second.substr(1);
  const std::size_t digits = std::min(counter.find_first_not_of("0123456789"), counter.size());
  if (digits == 0 || !rest_ok(counter.substr(digits))) return std::nullopt;
  return pid->first;
}

// A session folder in the temporary folder: "kestravo-{pid}-{n}".
Maker session_folder(std::string_view name) {
  constexpr std::string_view prefix = "kestravo-";
  if (!name.starts_with(prefix)) return std::nullopt;
  return pid_then_counter(name.substr(prefix.size()), [](std::string_view rest) { return rest.empty(); });
}

// An ffmpeg output beside the clips: ".kestravo-{pid}-{n}.{extension}".
Maker tool_output(std::string_view name) {
  constexpr std::string_view prefix = ".kestravo-";
  if (!name.starts_with(prefix)) return std::nullopt;
  return pid_then_counter(name.substr(prefix.size()), [](std::string_view rest) {
    return rest.size() >= 2 && rest.front() == '.' && std::ranges::all_of(rest.substr(1), is_letter_or_digit);
  });
}

// A vertical render's work folder in the temporary folder:
// "kestravo-v-{pid}-{stem}-XXXXXX", the stem not empty (dashes allowed).
Maker vertical_work_folder(std::string_view name) {
  constexpr std::string_view prefix = "kestravo-v-";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto pid = leading_pid(name.substr(prefix.size()));
  if (!pid) return std::nullopt;
  const std::string_view rest = pid->second;  // "-{stem}-XXXXXX", read from the end
  if (rest.size() < 9 || rest.front() != '-' || rest[rest.size() - 7] != '-') return std::nullopt;
  if (!is_random_six(rest.substr(rest.size() - 6))) return std::nullopt;
  return pid->first;
}

// A transcript's folder in the temporary folder: "kestravo-copy-{pid}-XXXXXX".
Maker transcript_folder(std::string_view name) {
  constexpr std::string_view prefix = "kestravo-copy-";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto pid = leading_pid(name.substr(prefix.size()));
  if (!pid || !pid->second.starts_with('-') || !is_random_six(pid->second.substr(1))) return std::nullopt;
  return pid->first;
}

// The temporary file of an atomic save: ".{name}.tmp-{pid}-XXXXXX".
Maker atomic_save(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  const auto at = name.rfind(marker);
  if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return std::nullopt;
  const auto pid = leading_pid(name.substr(at + marker.size()));
  if (!pid || !pid->second.starts_with('-') || !is_random_six(pid->second.substr(1))) return std::nullopt;
  return pid->first;
}

struct LegacyForm {
  LegacyPlace place;
  Maker (*maker)(std::string_view name);
  LeftoverKind kind;
};

constexpr LegacyForm kLegacyForms[] = {
    {LegacyPlace::temporary_folder, session_folder, LeftoverKind::folder},
    {LegacyPlace::temporary_folder, vertical_work_folder, LeftoverKind::folder},
    {LegacyPlace::temporary_folder, transcript_folder, LeftoverKind::folder},
    {LegacyPlace::data_folder, atomic_save, LeftoverKind::file},
    {LegacyPlace::clips_folder, tool_output, LeftoverKind::file},
};

}  // namespace

std::optional<LeftoverMark> read_legacy_temp_name(std::string_view name, LegacyPlace place) {
  for (const LegacyForm& form : kLegacyForms)
    if (form.place == place)
      if (const Maker maker = form.maker(name)) return LeftoverMark{*maker, form.kind};
  return std::nullopt;
}

}  // namespace kv
