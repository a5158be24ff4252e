// The MP4 header reader on boxes written by hand: the forms a real file may
// take that the ffmpeg-made files of the integration tests do not (64-bit
// times and sizes, a box that runs to the end), and the files it must turn
// down rather than guess at.
#include "engine/media/mp4_header.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv {
namespace {

// Writes the low bytes of value with the highest first, as MP4 stores numbers: be(512, 4) gives 00
// 00 02 00.
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The size counts the 8 bytes of size and type as well, so an empty box has size 8. Inner boxes
// are built first, which makes the outer sizes come out right.
std::string box(std::string_view type, const std::string& body) {
  return be(body.size() + 8, 4) + std::string(type) + body;
}
// A box with its size in the 64-bit field.
std::string wide_box(std::string_view type, const std::string& body) {
  // A 32-bit size of 1 says that the real size follows the type. The head is then 16 bytes, so
  // four bytes of body give 20.
  return be(1, 4) + std::string(type) + be(body.size() + 16, 8) + body;
}

std::string mvhd0(std::uint32_t scale, std::uint32_t duration) {
  return box("mvhd", be(0, 4) + be(0, 4) + be(0, 4) + be(scale, 4) + be(duration, 4) + std::string(80, '\0'));
}
std::string mvhd1(std::uint32_t scale, std::uint64_t duration) {
  // Version 1 widens the two dates and the duration to 8 bytes but leaves the time scale at 4, so
  // the scale sits at another offset than in mvhd0.
  return box("mvhd",
             be(1, 1) + be(0, 3) + be(0, 8) + be(0, 8) + be(scale, 4) + be(duration, 8) + std::string(80, '\0'));
}
// The handler type follows 8 bytes of the hdlr body; "soun" there is what makes has_sound true.
std::string track(std::string_view handler) {
  return box("trak", box("tkhd", std::string(84, '\0')) +
                         box("mdia", box("mdhd", std::string(24, '\0')) +
                                         box("hdlr", be(0, 8) + std::string(handler) + std::string(13, '\0'))));
}
const std::string ftyp = box("ftyp", "isom" + be(512, 4) + "isomiso2");

TEST(Mp4Header, ReadsEveryFormOfTheBoxesItNeeds) {
  struct Case {
    const char* what;
    std::string bytes;
    double secs;
    bool sound;
  };
  // Seconds are duration divided by time scale, such as 900 / 600 = 1.5. A box of size 0 runs to
  // the end of the file, so it has to come last in its row.
  const Case cases[] = {
      {"movie first", ftyp + box("moov", mvhd0(1000, 2500) + track("vide") + track("soun")) + box("mdat", "xx"), 2.5,
       true},
      {"movie last, media data with a 64-bit size",
       ftyp + wide_box("mdat", "xxxx") + box("moov", mvhd0(600, 900) + track("vide")), 1.5, false},
      {"version 1 times, a movie box that runs to the end",
       ftyp + box("mdat", "") + be(0, 4) + "moov" + mvhd1(90000, 90000ull * 4000 + 45000) + track("soun"), 4000.5,
       true},
      // Whole microseconds, halves away from zero, then six decimals.
      {"a third of a second", ftyp + box("moov", mvhd0(3, 1) + track("soun")), 0.333333, true},
      {"two thirds", ftyp + box("moov", mvhd0(3, 2)), 0.666667, false},
      {"a box of an unknown kind", ftyp + box("free", "") + box("moov", box("udta", "x") + mvhd0(1, 7)), 7, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir.path() / "clip.mp4", c.bytes);
    const auto header = read_mp4_header(dir.path() / "clip.mp4");
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(header);
    // The comparison is exact, so an unrounded 1.0 / 3 would fail against 0.333333.
    EXPECT_EQ(header->duration_secs, c.secs);
    EXPECT_EQ(header->has_sound, c.sound);
  }
}

TEST(Mp4Header, TurnsDownWhatItCannotBeSureOf) {
  std::string many_boxes;
  // Each of these boxes is well formed, so it is their number alone that makes the reader give up.
  for (int i = 0; i < 5000; ++i) many_boxes += box("free", "");
  // A movie box holding just a valid mvhd is accepted in the test above, so a missing track is not
  // why rows fail here. The other parts are kept plausible for the same reason: the version 2
  // header has the 100-byte body of version 0, and the "trak" claiming 400 bytes sits in a movie
  // body of 116.
  const std::pair<const char*, std::string> cases[] = {
      {"no movie box", ftyp + box("mdat", "xx")},
      {"no movie header", ftyp + box("moov", track("soun"))},
      {"a duration of 0", ftyp + box("moov", mvhd0(1000, 0))},
      {"an unknown duration", ftyp + box("moov", mvhd0(1000, 0xFFFFFFFF))},
      {"a time scale of 0", ftyp + box("moov", mvhd0(0, 10))},
      {"a time scale past 31 bits", ftyp + box("moov", mvhd0(0x80000000, 10))},
      {"a version it does not know", ftyp + box("moov", box("mvhd", be(2, 4) + std::string(96, '\0')))},
      {"two movie headers", ftyp + box("moov", mvhd0(1000, 2500) + mvhd0(1000, 3000))},
      {"a movie header cut short", ftyp + box("moov", box("mvhd", be(0, 4) + be(0, 8)))},
      {"fragments to come", ftyp + box("moov", mvhd0(1000, 2500) + box("mvex", "") + track("soun"))},
      {"a compressed movie", ftyp + box("moov", box("cmov", "zzzz"))},
      {"a track without a handler", ftyp + box("moov", mvhd0(1000, 2500) + box("trak", box("mdia", "")))},
      {"a box larger than the file", ftyp + be(4000, 4) + "mdat" + "xx" + box("moov", mvhd0(1000, 2500))},
      {"a box larger than its parent", ftyp + box("moov", be(400, 4) + "trak" + mvhd0(1000, 2500))},
      {"a box smaller than its own head", ftyp + be(4, 4) + "mdat" + box("moov", mvhd0(1000, 2500))},
      {"thousands of boxes before the movie", ftyp + many_boxes + box("moov", mvhd0(1000, 2500))},
  };
  test::TempDir dir;
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    test::write_file(dir.path() / "clip.mp4", bytes);
    EXPECT_FALSE(read_mp4_header(dir.path() / "clip.mp4"));
  }
}

}  // namespace
}  // namespace kv
