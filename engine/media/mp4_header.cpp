#include "engine/media/mp4_header.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/base/unique_fd.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// More boxes than any real movie has at one level; a crafted file cannot
// make the walk long.
constexpr int kMostBoxes = 4096;

// Reads exactly `size` bytes at `offset`.
bool read_at(int fd, std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::uint64_t big_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

struct Box {
  std::string type;        // four characters
  std::uint64_t body = 0;  // where its contents start
  std::uint64_t end = 0;   // where it ends
};

// The boxes between `begin` and `end`, one after the other.
class BoxWalk {
 public:
  BoxWalk(int fd, std::uint64_t begin, std::uint64_t end) : fd_(fd), at_(begin), end_(end) {}

  // The next box; nothing at the end, and `broken` set when the box does not
  // fit where it sits or there are too many of them.
  std::optional<Box> next() {
    if (at_ == end_) return std::nullopt;
    if (end_ - at_ < 8 || ++count_ > kMostBoxes || !read_at(fd_, at_, head_.data(), 8)) return fail();
    std::uint64_t size = big_endian(head_.data(), 4);
    std::uint64_t header = 8;
    if (size == 1) {  // a 64-bit size follows the type
      if (end_ - at_ < 16 || !read_at(fd_, at_ + 8, head_.data() + 8, 8)) return fail();
      size = big_endian(head_.data() + 8, 8);
      header = 16;
    } else if (size == 0) {  // the box goes to the end of what holds it
      size = end_ - at_;
    }
    if (size < header || size > end_ - at_) return fail();
    Box box{std::string(reinterpret_cast<const char*>(head_.data()) + 4, 4), at_ + header, at_ + size};
    at_ += size;
    return box;
  }
  bool broken() const { return broken_; }

 private:
  std::optional<Box> fail() {
    broken_ = true;
    return std::nullopt;
  }
  int fd_;
  std::uint64_t at_;
  std::uint64_t end_;
  int count_ = 0;
  bool broken_ = false;
  std::array<unsigned char, 16> head_{};
};

// The first child box of this type, or nothing (also for a broken walk).
std::optional<Box> child(int fd, const Box& parent, std::string_view type) {
  BoxWalk walk(fd, parent.body, parent.end);
  while (auto box = walk.next())
    if (box->type == type) return box;
  return std::nullopt;
}

// The movie header's duration in whole microseconds, rounded to the nearest
// (halves away from zero), as ffmpeg's MP4 reader gives a file's length.
std::optional<std::uint64_t> movie_microseconds(int fd, const Box& mvhd) {
  std::array<unsigned char, 32> field{};
  if (mvhd.end - mvhd.body < 20 || !read_at(fd, mvhd.body, field.data(), 1)) return std::nullopt;
  const bool wide = field[0] == 1;  // version 1: 64-bit times
  if (field[0] > 1) return std::nullopt;
  const std::size_t length = wide ? 32 : 20;
  if (mvhd.end - mvhd.body < length || !read_at(fd, mvhd.body, field.data(), length)) return std::nullopt;
  const std::uint64_t scale = big_endian(field.data() + (wide ? 20 : 12), 4);
  const std::uint64_t duration = wide ? big_endian(field.data() + 24, 8) : big_endian(field.data() + 16, 4);
  // No scale, no duration, or "unknown" (all ones): the length would come
  // from the tracks instead.
  const std::uint64_t unknown = wide ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  if (scale == 0 || scale > 0x7FFFFFFF || duration == 0 || duration >= (std::uint64_t{1} << 62) || duration == unknown)
    return std::nullopt;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(duration) * 1'000'000 + scale / 2;
  return static_cast<std::uint64_t>(scaled / scale);
}

// True when a track's media handler says sound; nothing when its boxes do
// not read.
std::optional<bool> sound_track(int fd, const Box& trak) {
  auto mdia = child(fd, trak, "mdia");
  if (!mdia) return std::nullopt;
  auto hdlr = child(fd, *mdia, "hdlr");
  if (!hdlr) return std::nullopt;
  std::array<unsigned char, 12> field{};
  if (hdlr->end - hdlr->body < 12 || !read_at(fd, hdlr->body, field.data(), 12)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(field.data()) + 8, 4) == "soun";
}

// ffprobe prints the length with six decimals; the same text read back
// gives the very number probe_duration does.
double as_probe_reads_it(std::uint64_t microseconds) {
  const std::string text = fmt::format("{:.6f}", static_cast<double>(microseconds) * (1.0 / 1'000'000));
  double secs = 0;
  std::from_chars(text.data(), text.data() + text.size(), secs);
  return secs;
}

}  // namespace

std::optional<DurationAndSound> read_mp4_header(const fs::path& file) {
  // Non-blocking: a pipe under the name is refused, not waited on.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // The first movie box (a second one is ignored, as ffmpeg does); the media
  // data before it is passed over by its size.
  std::optional<Box> moov;
  BoxWalk top(fd.get(), 0, static_cast<std::uint64_t>(st.st_size));
  while (!moov) {
    auto box = top.next();
    if (!box) return std::nullopt;
    if (box->type == "moov") moov = std::move(box);
  }

  std::optional<std::uint64_t> microseconds;
  bool sound = false;
  BoxWalk inside(fd.get(), moov->body, moov->end);
  while (auto box = inside.next()) {
    // Fragments to come (their length is not in the header), or compressed.
    if (box->type == "mvex" || box->type == "cmov") return std::nullopt;
    if (box->type == "mvhd") {
      // A second movie header would be read over the first by ffmpeg.
      if (microseconds) return std::nullopt;
      microseconds = movie_microseconds(fd.get(), *box);
      if (!microseconds) return std::nullopt;
    } else if (box->type == "trak") {
      auto is_sound = sound_track(fd.get(), *box);
      if (!is_sound) return std::nullopt;
      sound = sound || *is_sound;
    }
  }
  if (inside.broken() || !microseconds) return std::nullopt;
  return DurationAndSound{as_probe_reads_it(*microseconds), sound};
}

std::expected<DurationAndSound, std::string> duration_and_sound(const fs::path& file) {
  if (auto header = read_mp4_header(file)) return *header;
  return probe_duration_and_sound(file);
}

}  // namespace kv
