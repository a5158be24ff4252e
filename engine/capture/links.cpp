/*
 * Classifies links by plain text comparison, with no general URL parser and no network access. The
 * Twitch and Kick lookups share one path: split off the host and first path segment, strip known
 * subdomains, require an exact host, then lower-case the segment and test it as a channel name.
 * The YouTube functions match against the whole link instead.
 */
#include "engine/capture/links.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kv {
namespace {

// Compares ranges rather than calling isalnum, so the locale has no say and a negative char, as in
// UTF-8 text, is simply refused.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Shortens the caller's view on a match and leaves it untouched otherwise, which lets callers loop
// until it returns false.
bool strip_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The host and the first path segment of a link, when it has a "/" after the host.
struct HostAndSegment {
  // Both are views into the link passed in, so they are valid only as long as its text is.
  std::string_view host;
  std::string_view segment;
};

std::optional<HostAndSegment> host_and_segment(std::string_view link) {
  auto scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view path = rest.substr(slash + 1);
  return HostAndSegment{rest.substr(0, slash), path.substr(0, path.find_first_of("#/?"))};
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

bool is_recordable_link(std::string_view trimmed) {
  return trimmed == "test:" || trimmed.starts_with("https://") || trimmed.starts_with("http://");
}

std::optional<std::string> twitch_channel_of(std::string_view link) {
  auto parts = host_and_segment(link);
  if (!parts) return std::nullopt;
  std::string_view host = parts->host;
  while (strip_prefix(host, "www.")) {
  }
  while (strip_prefix(host, "m.")) {
  }
  if (host != "twitch.tv") return std::nullopt;
  static constexpr std::array<std::string_view, 5> reserved{"videos", "search", "settings", "directory", "downloads"};
  std::string channel = ascii_lower(parts->segment);
  if (channel.size() < 3 || channel.size() > 25) return std::nullopt;
  if (!std::all_of(channel.begin(), channel.end(), [](char c) { return ascii_alnum(c) || c == '_'; }))
    return std::nullopt;
  // These words would pass as channel names but are pages of the site; testing after lower-casing
  // also catches "Videos".
  if (is_one_of(channel, reserved)) return std::nullopt;
  return channel;
}

std::optional<std::string> kick_channel_of(std::string_view link) {
  auto parts = host_and_segment(link);
  if (!parts) return std::nullopt;
  std::string_view host = parts->host;
  while (strip_prefix(host, "www.")) {
  }
  if (host != "kick.com") return std::nullopt;
  static constexpr std::array<std::string_view, 7> reserved{"video",    "clips",     "browse",    "search",
                                                            "settings", "following", "categories"};
  std::string channel = ascii_lower(parts->segment);
  // Unlike the Twitch check, this one allows "-" and names of two characters.
  if (channel.size() < 2 || channel.size() > 25 || !channel_chars_ok(channel)) return std::nullopt;
  if (is_one_of(channel, reserved)) return std::nullopt;
  return channel;
}

bool is_youtube_link(std::string_view link) {
  static constexpr std::array<std::string_view, 4> prefixes{"https://youtube.com/", "https://www.youtube.com/",
                                                            "https://m.youtube.com/", "https://youtu.be/"};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return link.starts_with(p); });
}

bool channel_chars_ok(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

std::string youtube_live_url(std::string_view link) {
  const bool channel_page = link.find("youtube.com/") != std::string_view::npos &&
                            link.find("/live") == std::string_view::npos &&
                            link.find("watch?") == std::string_view::npos;
  if (!channel_page) return std::string(link);
  while (link.ends_with('/')) link.remove_suffix(1);
  return std::string(link) + "/live";
}

}  // namespace kv
