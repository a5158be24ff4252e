/*
 * Pins the exact JSON text written for streams, clips, clip results, music and small replies. Two
 * builders supply filled-in records, and each test changes only the fields it is about. Most
 * comparisons are against the whole string, so key order, number form and the choice between null
 * and a left-out key are checked together. Some calls append to a caller's string and others
 * return one; both must give the same layout.
 */
#include "desktop/json_forms.h"

#include <cmath>

#include <gtest/gtest.h>

#include "desktop/core/json_writer.h"

namespace kv {
namespace {

// series_secs and paused are not set here, so the texts that expect seriesSecs null and paused
// false rest on the defaults of StreamInfo.
StreamInfo sample_stream() {
  StreamInfo s;
  s.id = 3;
  s.url = "https://www.twitch.tv/canal";
  s.buffered_secs = 124.0;
  s.uptime_secs = 130;
  s.alive = true;
  s.chat_live = true;
  s.series_made = 0;
  return s;
}

// highlight, trigger and part stay unset, which is what lets a test see their keys missing from
// the text.
ClipInfo sample_clip() {
  ClipInfo c;
  c.stream_id = 1;
  c.url = "test:";
  c.path = "/home/u/Movies/KESTRAVO/clip_1700000000000_30s.mp4";
  c.thumbnail = std::filesystem::path("/home/u/Movies/KESTRAVO/clip_1700000000000_30s.jpg");
  c.duration_secs = 30.0;
  c.took_ms = 412;
  c.created_at = 1700000000412;
  return c;
}

TEST(StreamInfoForm, SeriesOffIsNullAndOnIsAFloat) {
  StreamInfo s = sample_stream();
  std::string off;
  write_stream_info(s, off);
  EXPECT_EQ(off, R"({"id":3,"url":"https://www.twitch.tv/canal","bufferedSecs":124.0,"uptimeSecs":130,"alive":true,)"
                 R"("paused":false,"chatLive":true,"seriesSecs":null,"seriesMade":0})");

  s.series_secs = 30.0;
  s.series_made = 2;
  // JSON has no NaN, so bufferedSecs has to turn into null although the field holds a double.
  s.buffered_secs = std::nan("");
  EXPECT_EQ(write_stream_info_result(s),
            R"({"id":3,"url":"https://www.twitch.tv/canal","bufferedSecs":null,"uptimeSecs":130,"alive":true,)"
            R"("paused":false,"chatLive":true,"seriesSecs":30.0,"seriesMade":2})");

  // A set but infinite length gives the same null as a series that is off; a reader of the text
  // cannot tell the two apart.
  s.series_secs = INFINITY;
  EXPECT_NE(write_stream_info_result(s).find(R"("seriesSecs":null)"), std::string::npos);
}

TEST(StreamInfoForm, ListIsAnArrayInGivenOrder) {
  StreamInfo a = sample_stream(), b = sample_stream();
  b.id = 4;
  std::string list = write_stream_list_result({a, b});
  EXPECT_EQ(list.front(), '[');
  EXPECT_LT(list.find(R"("id":3)"), list.find(R"("id":4)"));
  EXPECT_EQ(write_stream_list_result({}), "[]");
}

TEST(ClipInfoForm, OptionalMembersAreLeftOutWhenAbsent) {
  ClipInfo c = sample_clip();
  EXPECT_EQ(write_clip_info_result(c),
            R"({"streamId":1,"url":"test:","path":"/home/u/Movies/KESTRAVO/clip_1700000000000_30s.mp4",)"
            R"("thumbnail":"/home/u/Movies/KESTRAVO/clip_1700000000000_30s.jpg","durationSecs":30.0,)"
            R"("tookMs":412,"createdAt":1700000000412})");
}

TEST(ClipInfoForm, AllOptionalMembersComeLastInOrder) {
  ClipInfo c = sample_clip();
  // An absent thumbnail still writes its key with null, unlike the three members set below, whose
  // keys vanish when they are absent.
  c.thumbnail.reset();
  // The five numbers all differ, so two members written in each other's place would change the
  // text.
  c.highlight = Highlight{3.5, 6.25, 2.0, 0.5, 1.75};
  c.trigger = "serie";
  c.part = 4;
  std::string out;
  write_clip_info(c, out);
  EXPECT_EQ(out, R"({"streamId":1,"url":"test:","path":"/home/u/Movies/KESTRAVO/clip_1700000000000_30s.mp4",)"
                 R"("thumbnail":null,"durationSecs":30.0,"tookMs":412,"createdAt":1700000000412,)"
                 R"("highlight":{"score":3.5,"loudDb":6.25,"chatRatio":2.0,"hype":0.5,"action":1.75},)"
                 R"("trigger":"serie","part":4})");
}

TEST(ClipInfoForm, PathsWithInvalidUtf8AreReplaced) {
  ClipInfo c = sample_clip();
  // The byte FF can never occur in UTF-8. It comes out as U+FFFD, the bytes EF BF BD, and the rest
  // of the path is kept.
  c.path = "/clips/\xFF.mp4";
  c.thumbnail.reset();
  EXPECT_NE(write_clip_info_result(c).find("\"path\":\"/clips/\xEF\xBF\xBD.mp4\""), std::string::npos);
}

TEST(ClipResultForm, ThumbnailNullWhenAbsent) {
  ClipResult r{"/c/clip_recorte.mp4", std::nullopt, 12.5, 980};
  EXPECT_EQ(write_clip_result(r),
            R"({"path":"/c/clip_recorte.mp4","thumbnail":null,"durationSecs":12.5,"tookMs":980})");
  r.thumbnail = std::filesystem::path("/c/clip_recorte.jpg");
  // A whole number keeps its fraction in a float field: 0 is written 0.0, not 0.
  r.duration_secs = 0;
  EXPECT_EQ(write_clip_result(r),
            R"({"path":"/c/clip_recorte.mp4","thumbnail":"/c/clip_recorte.jpg","durationSecs":0.0,"tookMs":980})");
}

TEST(ReplyForms, SmallResults) {
  EXPECT_EQ(write_text_result("0.3.6"), R"("0.3.6")");
  EXPECT_EQ(write_text_result("Canal \"uno\"\n"), R"("Canal \"uno\"\n")");
  EXPECT_EQ(write_opt_text_result(std::nullopt), "null");
  EXPECT_EQ(write_opt_text_result(std::string("https://x/a.m3u8")), R"("https://x/a.m3u8")");
  EXPECT_EQ(write_bool_result(true), "true");
  EXPECT_EQ(write_uint_result(12), "12");
  EXPECT_EQ(write_null_result(), "null");
}

TEST(ReplyForms, MusicInOrder) {
  // An untouched Music pins the defaults too: volume 30, auto off, and null for both song and
  // name.
  Music m;
  EXPECT_EQ(write_music_info(m), R"({"song":null,"name":null,"songSecs":0.0,"volume":30,"auto":false,"position":0.0})");
  m.song = std::filesystem::path("/d/music/song.mp3");
  m.name = "Tema";
  m.song_secs = 184.5;
  m.volume = 35;
  m.auto_ = true;
  m.position = 12;
  EXPECT_EQ(write_music_info(m),
            R"({"song":"/d/music/song.mp3","name":"Tema","songSecs":184.5,"volume":35,"auto":true,"position":12.0})");
}

}  // namespace
}  // namespace kv
