#pragma once
// The one road of every render that makes a new clip file beside others:
// render into a work folder of its own inside the destination folder (same
// file system, removed afterwards whatever happens; hidden, so that listings
// of clips pass it by: ".kestravo-work-{pid}-XXXXXX"), then claim the first
// free name of the series (claim_name.h). A failed or killed render leaves
// nothing in the destination folder and touches no other file. Blocks for as
// long as the render runs: never call it from the main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/edit/claim_name.h"

namespace kv {

// Writes the render to the given path (inside the work folder).
using RenderStep = std::function<std::expected<void, std::string>(const std::filesystem::path& output)>;

// The claimed path of the finished file, or the render's error, or the
// system's text when the work folder cannot be made or the name not claimed.
std::expected<std::filesystem::path, std::string> render_and_claim(const std::filesystem::path& folder,
                                                                   const NameSeries& names, const RenderStep& render);

}  // namespace kv
