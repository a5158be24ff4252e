#include "engine/capture/clip_cut.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace kv {
namespace {

// Valid UTF-8 is copied; every maximal invalid piece (a byte that cannot start
// a sequence, or the valid start of a sequence that is cut short) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = b < 0x80                  ? 1
                      : (b >= 0xC2 && b <= 0xDF) ? 2
                      : (b >= 0xE0 && b <= 0xEF) ? 3
                      : (b >= 0xF0 && b <= 0xF4) ? 4
                                                 : 0;
    std::size_t good = len == 0 ? 0 : 1;  // bytes of the sequence found valid so far
    while (good < len && i + good < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i + good]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (good == 1 && b == 0xE0) lo = 0xA0;
      if (good == 1 && b == 0xED) hi = 0x9F;
      if (good == 1 && b == 0xF0) lo = 0x90;
      if (good == 1 && b == 0xF4) hi = 0x8F;
      if (c < lo || c > hi) break;
      ++good;
    }
    if (len > 0 && good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += good == 0 ? 1 : good;
  }
  return out;
}

}  // namespace

std::string manual_clip_label(double secs) { return fmt::format("{:.0f}s", secs); }

std::string concat_list_text(const std::vector<std::filesystem::path>& files) {
  std::string text;
  for (const auto& file : files) {
    text += "file '";
    for (char c : lossy_utf8(file.native())) {
      if (c == '\'')
        text += "'\\''";
      else
        text += c;
    }
    text += "'\n";
  }
  return text;
}

std::expected<std::filesystem::path, std::string> reserve_clip_path(const std::filesystem::path& folder,
                                                                    std::uint64_t millis, std::string_view label) {
  for (;; ++millis) {
    std::filesystem::path path = folder / fmt::format("clip_{}_{}.mp4", millis, label);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected(std::system_category().message(errno));
  }
}

}  // namespace kv
