#pragma once
// Giving a finished render its final name without ever sharing or replacing
// a file. A derived clip ("S_marca.mp4", "S_musica2.mp4", "resumen_{ms}.mp4")
// is rendered inside a work folder of its own in the destination folder (same
// file system), and only then moved to the first name of its series that is
// free at that moment: the move itself refuses a taken name, so two jobs that
// finish together get two names, and a file that appeared meanwhile is never
// overwritten. Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// The n-th candidate name of a series (n from 1), a file name without folder.
using NameSeries = std::function<std::string(std::uint64_t n)>;

// "{stem}_{suffix}.mp4", then "{stem}_{suffix}2.mp4", "{stem}_{suffix}3.mp4"...
// The stem is the clip's file stem ("clip" when it has none or it is not
// UTF-8).
NameSeries derived_clip_names(const std::filesystem::path& clip, std::string_view suffix);

// Moves `file` into `folder` under the first name of the series that is free,
// never replacing anything. Where the file system cannot refuse a taken name
// on rename, the name is first reserved by creating it exclusively and the
// file then renamed over that reservation. The error is the operating
// system's text; `file` then stays where it was.
std::expected<std::filesystem::path, std::string> claim_free_name(const std::filesystem::path& file,
                                                                  const std::filesystem::path& folder,
                                                                  const NameSeries& names);

// The same with the exclusive reservation only (what claim_free_name falls
// back to); for tests of that road.
std::expected<std::filesystem::path, std::string> claim_free_name_by_reservation(const std::filesystem::path& file,
                                                                                 const std::filesystem::path& folder,
                                                                                 const NameSeries& names);

}  // namespace kv
