/*
 * Polls a broadcast's live chat over HTTP and hands each new message to a sink at roughly the pace
 * it was written. start_youtube_chat spawns a task around youtube_chat_task, which runs
 * watch_youtube_chat: the link gives a video id, the video id a chat id, and the chat is then read
 * page by page, each reply carrying the token for the next. The decoders check a reply before it
 * is used, and the clock and spreading helpers turn its timestamps into pauses. Network, account
 * and sleeping come in through YouTubeChatDeps. The loop raises chat_live and only reads stop;
 * both are atomics shared with the session.
 */
#include "desktop/chat/youtube_chat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/json_reader.h"
#include "desktop/core/tasks.h"
#include "desktop/publishing/youtube_token.h"
#include "engine/base/process.h"
#include "engine/base/text.h"
#include "engine/base/utf8.h"
#include "engine/chat/chat_handles.h"
#include "engine/media/tool_lookup.h"

namespace kv {

namespace {

// Spelled out as ASCII ranges because isalnum depends on the locale and is undefined for negative
// char values.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Markers are tried in array order, not by their place in the link: "youtu.be/" wins over a "v="
// that stands before it.
LinkVideoId video_id_in_link(std::string_view link) {
  static constexpr std::array<std::string_view, 3> kMarkers = {"youtu.be/", "v=", "/live/"};
  for (std::string_view marker : kMarkers) {
    auto at = link.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view piece = link.substr(at + marker.size());
    // Cuts at the next copy of the same marker, whose letters could otherwise join the run:
    // "v=abcdefghijkv=x" gives the 11 characters "abcdefghijk", where the uncut run would be 12
    // long and refused. Without a second copy, find gives npos and the piece stays whole.
    piece = piece.substr(0, piece.find(marker));
    std::size_t run = 0;
    while (run < piece.size() && is_id_char(piece[run])) ++run;
    // A longer run is refused, not shortened to 11, and the remaining markers are not tried.
    if (run != 11) return {true, std::nullopt};
    return {true, std::string(piece.substr(0, run))};
  }
  return {false, std::nullopt};
}

std::optional<std::string> youtube_video_id_job(const std::string& link) {
  auto in_link = video_id_in_link(link);
  // A marker with a bad id ends here with nothing; yt-dlp is asked only when the link has no
  // marker.
  if (in_link.has_marker) return in_link.id;
  RunOptions options;
  options.deadline = std::chrono::seconds(60);
  // The "--" ends yt-dlp's options, so a link that starts with a dash is still read as a link.
  auto result = run({tool_path("yt-dlp").string(), "--quiet", "--no-warnings", "--print", "id", "--", link}, options);
  if (!result) return std::nullopt;
  std::string text = lossy_utf8(result->out);
  std::string_view id = trim_white_space(text);
  // Trimming has removed the newline after the id. A link to several videos prints one id per
  // line, so two ids make 11 + 1 + 11 = 23 characters and are refused.
  if (id.size() != 11) return std::nullopt;
  return std::string(id);
}

namespace {

std::optional<double> read_number(std::string_view text) {
  // from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12x" gives nothing, not 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Splits at the first two colons after the "T": "T12:30:05.5Z" gives 43200 + 1800 + 5.5 = 45005.5.
double youtube_clock_seconds(std::string_view published_at) {
  auto t = published_at.find('T');
  if (t == std::string_view::npos) return 0;
  std::string_view time = published_at.substr(t + 1);
  time = time.substr(0, time.find('T'));
  auto first = time.find(':');
  if (first == std::string_view::npos) return 0;
  auto second = time.find(':', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view seconds_text = time.substr(second + 1);
  std::size_t run = 0;
  // Stops at the zone, so "05Z" and "05+02:00" both leave "05" for the number reader.
  while (run < seconds_text.size() &&
         ((seconds_text[run] >= '0' && seconds_text[run] <= '9') || seconds_text[run] == '.'))
    ++run;
  auto hours = read_number(time.substr(0, first));
  auto minutes = read_number(time.substr(first + 1, second - first - 1));
  auto seconds = read_number(seconds_text.substr(0, run));
  if (!hours || !minutes || !seconds) return 0;
  return *hours * 3600 + *minutes * 60 + *seconds;
}

std::chrono::milliseconds youtube_poll_wait(std::uint64_t polling_interval_millis) {
  constexpr std::uint64_t kLeast = 15'000;
  // An interval of 0, which is what a reply without one decodes to, also becomes 15 s.
  auto millis = std::max(polling_interval_millis, kLeast);
  // Far beyond any real interval; keeps the duration from overflowing.
  millis = std::min<std::uint64_t>(millis, 24ull * 3600 * 1000);
  return std::chrono::milliseconds(millis);
}

// Times 100, 110 and 160 with a wait of 15 span 60 s, so the factor is 0.25 and the targets are 0,
// 2.5 and 15. Times 100 and 104 keep factor 1 and give 0 and 4. There is one target per input, in
// the same order, and the delivery loop indexes by that.
std::vector<double> spread_targets(const std::vector<double>& clock_times, double wait_secs) {
  std::vector<double> targets;
  if (clock_times.empty()) return targets;
  double base = clock_times.front();
  // The clock starts again at midnight, so a page running from 86390 to 5 would have a negative
  // span; it counts as 0.
  double span = std::max(clock_times.back() - base, 0.0);
  // A span of 0, as for a single message, must not reach the division.
  double factor = span == 0 ? 1.0 : std::min(wait_secs / span, 1.0);
  for (double t : clock_times) targets.push_back(factor * std::max(t - base, 0.0));
  return targets;
}

namespace {

// A JSON object read as a record: no key twice.
std::expected<const JsonValue*, std::string> record(const JsonValue& value, std::string_view name) {
  // The result points at the argument itself, so it lasts only as long as the parsed document.
  // Callers test it for success and go on reading the original value.
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));
  // Unknown keys are checked too, so a repeated key that no reader uses still refuses the object.
  std::set<std::string_view> seen;
  for (const auto& member : value.members)
    if (!seen.insert(member.key).second) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
  return &value;
}

// A member that may be absent or null.
const JsonValue* optional_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value && !value->is_null() ? value : nullptr;
}

// The fallback covers only a missing key. A null is handed to json_string like any other value,
// unlike in optional_member.
std::expected<std::string, std::string> string_or(const JsonValue& object, std::string_view key, std::string fallback) {
  const JsonValue* value = object.find(key);
  if (!value) return fallback;
  return json_string(*value);
}

std::expected<bool, std::string> bool_or_false(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (!value) return false;
  return json_bool(*value);
}

// Only `snippet` and its `publishedAt` are required. An error here fails the whole page in
// decode_messages, which ends the source.
std::expected<YouTubeMessage, std::string> read_message(const JsonValue& value) {
  auto message = record(value, "Message");
  if (!message) return std::unexpected(message.error());
  YouTubeMessage out;
  const JsonValue* snippet_value = value.find("snippet");
  if (!snippet_value) return std::unexpected("missing field `snippet`");
  auto snippet = record(*snippet_value, "Snippet");
  if (!snippet) return std::unexpected(snippet.error());
  const JsonValue* published = snippet_value->find("publishedAt");
  if (!published) return std::unexpected("missing field `publishedAt`");
  auto published_text = json_string(*published);
  if (!published_text) return std::unexpected(published_text.error());
  out.published_at = std::move(*published_text);
  auto text = string_or(*snippet_value, "displayMessage", "");
  if (!text) return std::unexpected(text.error());
  out.text = std::move(*text);

  // Without author details the message keeps an empty channel id and no privileges. A null here is
  // refused, since record wants an object.
  if (const JsonValue* author_value = value.find("authorDetails")) {
    auto author = record(*author_value, "Author");
    if (!author) return std::unexpected(author.error());
    auto channel = string_or(*author_value, "channelId", "");
    if (!channel) return std::unexpected(channel.error());
    auto owner = bool_or_false(*author_value, "isChatOwner");
    if (!owner) return std::unexpected(owner.error());
    auto moderator = bool_or_false(*author_value, "isChatModerator");
    if (!moderator) return std::unexpected(moderator.error());
    out.author = {std::move(*channel), *owner, *moderator};
  }
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> decode_live_details(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto videos = record(*parsed, "Videos");
  if (!videos) return std::unexpected(videos.error());
  const JsonValue* items = parsed->find("items");
  if (!items) return std::unexpected("missing field `items`");
  if (!items->is_array()) return std::unexpected(invalid_type(*items, "a sequence"));
  std::optional<std::string> chat_id;
  for (const auto& item : items->items) {
    auto video = record(item, "Video");
    if (!video) return std::unexpected(video.error());
    const JsonValue* details = optional_member(item, "liveStreamingDetails");
    // A video without live details, or without an active chat, is skipped and is no error.
    if (!details) continue;
    auto live = record(*details, "LiveDetails");
    if (!live) return std::unexpected(live.error());
    const JsonValue* id = optional_member(*details, "activeLiveChatId");
    if (!id) continue;
    auto id_text = json_string(*id);
    if (!id_text) return std::unexpected(id_text.error());
    // The first id wins, but the loop runs on, so a malformed later item still fails the reply.
    if (!chat_id) chat_id = std::move(*id_text);
  }
  return chat_id;
}

std::expected<YouTubeMessages, std::string> decode_messages(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto root = record(*parsed, "Messages");
  if (!root) return std::unexpected(root.error());
  YouTubeMessages out;
  // A missing list is an empty page here, while decode_live_details treats it as an error.
  if (const JsonValue* items = parsed->find("items")) {
    if (!items->is_array()) return std::unexpected(invalid_type(*items, "a sequence"));
    for (const auto& item : items->items) {
      auto message = read_message(item);
      if (!message) return std::unexpected(message.error());
      out.items.push_back(std::move(*message));
    }
  }
  if (const JsonValue* token = optional_member(*parsed, "nextPageToken")) {
    auto text = json_string(*token);
    if (!text) return std::unexpected(text.error());
    out.next_page_token = std::move(*text);
  }
  if (const JsonValue* interval = optional_member(*parsed, "pollingIntervalMillis")) {
    auto millis = json_u64(*interval);
    if (!millis) return std::unexpected(millis.error());
    out.polling_interval_millis = *millis;
  }
  if (const JsonValue* offline = optional_member(*parsed, "offlineAt")) {
    // The text is read only to check its type; what counts is that the member is there.
    if (auto text = json_string(*offline); !text) return std::unexpected(text.error());
    out.offline = true;
  }
  return out;
}

namespace {

// One GET of the API read by the reply rule: the body of a 2xx reply, or the
// error text.
std::expected<std::string, std::string> api_get(const YouTubeChatDeps& deps, std::string url,
                                                const std::string& token) {
  // The error leaves the token out, so it does not end up in the report.
  if (!is_valid_header_value(token)) return std::unexpected(std::string("invalid access token"));
  HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  request.timeout = kYouTubeRequestTimeout;
  auto response = deps.send(request);
  if (!response) return std::unexpected(response.error());
  // Redirect statuses that reach this point count as errors as well.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(youtube_api_error(response->status, response->body));
  return std::move(response->body);
}

std::string decoding_failure(const std::string& detail) {
  return fmt::format("error decoding response body: {}", detail);
}

std::chrono::milliseconds millis_of(double seconds) {
  // Rounds to the nearest millisecond: 2.5 gives 2500 and 0.0004 gives 0.
  return std::chrono::milliseconds(std::llround(std::max(seconds, 0.0) * 1000.0));
}

}  // namespace

std::expected<void, std::string> watch_youtube_chat(const std::string& link, const ChatSink& sink,
                                                    std::atomic<bool>& chat_live, const std::atomic<bool>& stop,
                                                    const YouTubeChatDeps& deps) {
  // Relaxed order is enough because the flag announces no other data.
  auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
  // Comes first so that no yt-dlp run is started without an account.
  if (!deps.has_account()) return {};
  auto video_id = deps.video_id(link);
  // Two layers: the outer error means the job itself failed, an empty inner value that it ran and
  // found no id.
  if (!video_id) return std::unexpected(video_id.error());
  if (!*video_id) return std::unexpected(std::string("no video id"));
  auto base = deps.api_base();
  if (!base) return std::unexpected(base.error());
  // The id lookup can take up to its 60 s deadline, so the stop flag is read again before the
  // first request.
  if (stopped()) return {};

  auto token = deps.access_token();
  if (!token) return std::unexpected(token.error());
  auto details_body =
      api_get(deps, fmt::format("{}/youtube/v3/videos?part=liveStreamingDetails&id={}", *base, form_encode(**video_id)),
              *token);
  if (!details_body) return std::unexpected(details_body.error());
  auto chat_id = decode_live_details(*details_body);
  if (!chat_id) return std::unexpected(decoding_failure(chat_id.error()));
  if (!*chat_id) return std::unexpected(std::string("this video has no live chat"));

  std::optional<std::string> page_token;
  bool first_page = true;
  while (!stopped()) {
    // Asked for again on every round, because a broadcast can outlast one access token.
    token = deps.access_token();
    if (!token) return std::unexpected(token.error());
    std::string url = fmt::format("{}/youtube/v3/liveChat/messages?liveChatId={}&part={}&maxResults=2000", *base,
                                  form_encode(**chat_id), form_encode("snippet,authorDetails"));
    if (page_token) url += fmt::format("&pageToken={}", form_encode(*page_token));
    auto body = api_get(deps, std::move(url), *token);
    if (!body) return std::unexpected(body.error());
    auto page = decode_messages(*body);
    if (!page) return std::unexpected(decoding_failure(page.error()));
    // Tested before delivery, so messages in a page marked offline are not passed on.
    if (page->offline) return {};
    chat_live.store(true, std::memory_order_relaxed);
    // Taken from the dropped first page too, which is how the next request continues after the old
    // messages.
    page_token = page->next_page_token;
    auto wait = youtube_poll_wait(page->polling_interval_millis);

    if (first_page) {
      // What was already in the chat when the source started is not delivered.
      first_page = false;
      if (!deps.sleep(wait)) return {};
      continue;
    }
    std::vector<double> times;
    for (const auto& message : page->items) times.push_back(youtube_clock_seconds(message.published_at));
    double wait_secs = std::chrono::duration<double>(wait).count();
    auto targets = spread_targets(times, wait_secs);
    // Counts the planned pauses, not real time. Targets 0, 2.5 and 15 sleep 0, 2.5 and 12.5 s; a
    // target at or below the current value is delivered at once.
    double elapsed = 0;
    for (std::size_t i = 0; i < page->items.size(); ++i) {
      if (targets[i] > elapsed) {
        if (!deps.sleep(millis_of(targets[i] - elapsed))) return {};
        elapsed = targets[i];
      }
      const auto& message = page->items[i];
      chat_live.store(true, std::memory_order_relaxed);
      if (!sink.message(message.author.channel_id, message.text, message.author.owner || message.author.moderator))
        return {};  // the session's analyser has ended
    }
    // Sleeps what is left of the wait, so requests keep their distance. After an empty page this
    // is the whole wait.
    if (double rest = wait_secs - elapsed; rest > 0 && !deps.sleep(millis_of(rest))) return {};
  }
  return {};
}

void youtube_chat_task(const std::string& link, const ChatSink& sink, std::atomic<bool>& chat_live,
                       const std::atomic<bool>& stop, const YouTubeChatDeps& deps) {
  // Calling an empty std::function throws, so the fallback is chosen before anything is reported.
  const ChatReporter report = deps.report ? deps.report : ChatReporter(report_to_stderr);
  try {
    auto result = watch_youtube_chat(link, sink, chat_live, stop, deps);
    if (!result) report(fmt::format("youtube chat: {}", result.error()));
  } catch (const std::exception& e) {
    report(fmt::format("youtube chat: {}", e.what()));
  } catch (...) {
    report("youtube chat: internal error");
  }
  // Placed after the handlers so that a quiet end, an error and a caught exception all lead here.
  chat_live.store(false, std::memory_order_relaxed);
}

// The callbacks keep a reference to `state`, which therefore has to outlive the returned object
// and any task it is moved into. `report` stays empty, which selects standard error.
YouTubeChatDeps app_youtube_chat_deps(AppState& state, std::shared_ptr<std::atomic<bool>> stop) {
  YouTubeChatDeps deps;
  deps.has_account = [] { return load_youtube_account().has_value(); };
  // The job gets its own copy of the link and does not depend on the caller's string.
  deps.video_id = [](const std::string& link) { return run_blocking([link] { return youtube_video_id_job(link); }); };
  deps.access_token = [&state] { return youtube_access_token(state); };
  deps.api_base = [] { return endpoint_url(Endpoint::YoutubeApi); };
  deps.send = [&state](const HttpRequest& request) { return state.youtube_api.http.send(request); };
  deps.sleep = session_sleeper(std::move(stop));
  return deps;
}

void start_youtube_chat(std::string link, ChatHandles handles, YouTubeChatDeps deps) {
  // The task owns the link, handles and dependencies, because this function may return long before
  // the source ends.
  spawn_task([link = std::move(link), handles = std::move(handles), deps = std::move(deps)] {
    // The sink is a temporary that lives until youtube_chat_task returns, so passing it by
    // reference holds for the whole run.
    youtube_chat_task(link, session_chat_sink(handles), *handles.chat_live, *handles.stop, deps);
  });
}

}  // namespace kv
