#pragma once
// The JSON forms of the shared records (engine/records.h) and the small reply
// writers of the commands. Record writers append compact JSON to a buffer;
// reply writers give the whole reply text. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/music_info.h"
#include "engine/records.h"

namespace kv {

// {"id","url","bufferedSecs","uptimeSecs","alive","paused","chatLive",
//  "seriesSecs","seriesMade"}; seriesSecs null when off.
void write_stream_info(const StreamInfo& info, std::string& out);
// {"streamId","url","path","thumbnail","durationSecs","tookMs","createdAt"}
// then "highlight", "trigger" and "part" only when present.
void write_clip_info(const ClipInfo& info, std::string& out);

// Reply bodies.
std::string write_stream_info_result(const StreamInfo& info);
std::string write_stream_list_result(const std::vector<StreamInfo>& list);
std::string write_clip_info_result(const ClipInfo& info);
// {"path","thumbnail","durationSecs","tookMs"}
std::string write_clip_result(const ClipResult& result);
std::string write_text_result(std::string_view text);
std::string write_opt_text_result(const std::optional<std::string>& text);
std::string write_bool_result(bool value);
std::string write_uint_result(std::uint64_t value);
std::string write_null_result();
// {"song","name","songSecs","volume","auto","position"}: compact for replies,
// pretty for music.json.
std::string write_music_info(const Music& music, bool pretty = false);

}  // namespace kv
