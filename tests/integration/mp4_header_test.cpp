// The MP4 header reader against ffprobe, on files the real ffmpeg makes: the
// same length to the last bit and the same answer about sound, or nothing
// where the reader cannot be sure (and then ffprobe answers).
#include "engine/media/mp4_header.h"

#include <gtest/gtest.h>

#include "engine/capture/clip_save.h"
#include "engine/media/probe.h"
#include "support/capture_media.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(Mp4Header, TellsWhatFfprobeTells) {
  test::TempDir dir;
  const fs::path base = dir.path() / "base.mp4";
  ASSERT_TRUE(test::make_test_clip(base, {.seconds = 2.3}));
  const fs::path at_front = dir.path() / "front.mp4";
  ASSERT_TRUE(test::remux(base, at_front, {"-movflags", "+faststart"}));
  const fs::path longer_sound = dir.path() / "longer_sound.mp4";
  ASSERT_TRUE(test::make_test_clip(longer_sound, {.seconds = 1, .audio_seconds = 2.7}));
  const fs::path silent = dir.path() / "silent.mp4";
  ASSERT_TRUE(test::make_test_clip(silent, {.seconds = 1.7, .rate = 30, .audio = false}));
  const fs::path quicktime = dir.path() / "clip.mov";
  ASSERT_TRUE(test::make_test_clip(quicktime, {.seconds = 1.1}));
  const fs::path song = dir.path() / "song.m4a";
  ASSERT_TRUE(test::make_song(song, 3.3));
  // A clip cut from recorded segments as a recording session cuts them.
  auto cut = save_clip(test::make_segments(dir.path() / "session", 5), dir.path(), "chat");
  ASSERT_TRUE(cut) << cut.error();
  for (const fs::path& file : {base, at_front, longer_sound, silent, quicktime, song, cut->path}) {
    SCOPED_TRACE(file.filename().string());
    const auto header = read_mp4_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->duration_secs, probe_duration(file).value());
    EXPECT_EQ(header->has_sound, probe_has_stream(file, "a").value());
  }
}

TEST(Mp4Header, WhatItCannotBeSureOfIsLeftToFfprobe) {
  test::TempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 2}));
  const fs::path fragmented = dir.path() / "fragmented.mp4";
  ASSERT_TRUE(test::remux(clip, fragmented, {"-movflags", "frag_keyframe+empty_moov"}));
  const fs::path transport = dir.path() / "segment.ts";
  ASSERT_TRUE(test::remux(clip, transport, {"-f", "mpegts"}));
  // The movie box sits at the end of a file made without faststart: cut
  // off, the file has media data and no header.
  const fs::path cut_short = dir.path() / "cut_short.mp4";
  test::write_file(cut_short, test::read_file(clip).substr(0, 4000));
  const fs::path text = dir.path() / "notes.mp4";
  test::write_file(text, "not a video at all");
  const fs::path empty = dir.path() / "empty.mp4";
  test::write_file(empty, "");
  for (const fs::path& file : {fragmented, transport, cut_short, text, empty, dir.path()}) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_FALSE(read_mp4_header(file));
  }
  // ffprobe answers where the header cannot.
  const auto probed = duration_and_sound(fragmented);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->duration_secs, probe_duration(fragmented).value());
  EXPECT_TRUE(probed->has_sound);
  EXPECT_FALSE(duration_and_sound(text));
  // A pipe under a clip's name is refused, not waited on.
  EXPECT_TRUE(test::returns_despite_fifo(dir.path() / "pipe.mp4",
                                         [&] { EXPECT_FALSE(read_mp4_header(dir.path() / "pipe.mp4")); }));
}

}  // namespace
}  // namespace kv
