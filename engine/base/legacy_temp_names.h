#pragma once
// Temporary names that older versions gave and nothing makes any more: what
// a killed run of an older version left under them is swept at start-up like
// any other leftover. Some of these forms are plain enough for a user to
// give one of their own folders ("kestravo-2024-1"), so each is read only in
// the place where older versions used it. Names of older versions that
// already have the present form (".kestravo-copy-{pid}-XXXXXX" and the like)
// are read by parse_temp_name. Pure; any thread.
#include <optional>
#include <string_view>

#include "engine/base/leftovers.h"

namespace kv {

// Where older versions put temporaries of their own forms.
enum class LegacyPlace {
  temporary_folder,  // the system's: session folders, work folders of verticals and transcripts
  data_folder,       // the data folder and the brand folders: atomic saves of the stores
  clips_folder,      // a clips folder: ffmpeg outputs before their rename
};

// The maker and kind of an entry that an older version named so in that
// place; nothing for any other name.
std::optional<LeftoverMark> read_legacy_temp_name(std::string_view name, LegacyPlace place);

}  // namespace kv
