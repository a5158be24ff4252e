/*
 * Checks how MCP tool calls read their arguments and what text they answer. The first tests call
 * the argument readers on their own, to fix defaults and limits for odd input. The McpTools tests
 * then run whole calls through mcp_tools_call, past the dispatcher, against a capture state with
 * real files in its clips folder. Refused calls are also checked for side effects: no event sent
 * and, for clip, no file left behind.
 */
#include "desktop/mcp/tool_calls.h"

#include <chrono>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/clip_listing.h"
#include "desktop/mcp/dispatcher.h"
#include "support/capture_media.h"
#include "support/capture_state.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// Bad JSON is recorded as a failure but the test goes on with a default value, so look for this
// message before trusting later mismatches.
JsonValue args(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : JsonValue{};
}

// The text of a tool result and whether it failed.
struct Outcome {
  std::string text;
  bool failed = false;
};
// Failure is read from the presence of the isError key, not from its value, because a successful
// result leaves the key out.
Outcome outcome(const nlohmann::json& result) {
  return {result["content"][0]["text"].get<std::string>(), result.contains("isError")};
}

TEST(McpToolArguments, ClipSecondsAreAnyNumberHeldWithinFiveAndOneHundredTwenty) {
  // Numbers out of range are moved to the nearer limit, so -40 gives 5 and 500 gives 120. Anything
  // that is not a number, or arguments that are not an object, gives the default of 30.
  const std::pair<const char*, double> cases[] = {
      {R"({"seconds":2})", 5.0},   {R"({"seconds":500})", 120.0}, {R"({"seconds":12.5})", 12.5},
      {R"({"seconds":"12"})", 30}, {R"({})", 30.0},               {R"({"seconds":-40})", 5.0},
      {R"({"seconds":null})", 30}, {R"([12])", 30.0},             {R"({"seconds":60})", 60.0},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(clip_seconds(args(text)), seconds) << text;
}

TEST(McpToolArguments, ClipStreamIsOneIdOnlyForAnIntegerInTheThirtyTwoBitRange) {
  const auto every = [](const auto& v) { return std::holds_alternative<EverySession>(v); };
  const auto none = [](const auto& v) { return std::holds_alternative<NoSuchSession>(v); };
  // Gives 0 for the other two alternatives, which no expectation below asks for, so a wrong
  // alternative cannot pass as an id.
  const auto id = [](const auto& v) { return std::holds_alternative<std::uint32_t>(v) ? std::get<std::uint32_t>(v) : 0u; };
  // A value that is not a non-negative integer counts as no choice, and so means every session.
  // 3.0 belongs here although it is whole, because it is written as a fraction.
  EXPECT_TRUE(every(clip_stream(args(R"({"stream_id":-1})"))));
  EXPECT_TRUE(every(clip_stream(args(R"({"stream_id":3.0})"))));
  EXPECT_TRUE(every(clip_stream(args(R"({"stream_id":"3"})"))));
  EXPECT_TRUE(every(clip_stream(args(R"({})"))));
  EXPECT_EQ(id(clip_stream(args(R"({"stream_id":3})"))), 3u);
  EXPECT_EQ(id(clip_stream(args(R"({"stream_id":4294967295})"))), 4294967295u);
  // This is 2^32 + 1, which would become 1 if cut down to 32 bits. Too large an id must find no
  // session, never another one.
  EXPECT_TRUE(none(clip_stream(args(R"({"stream_id":4294967297})"))));
  EXPECT_TRUE(none(clip_stream(args(R"({"stream_id":18446744073709551615})"))));
  // 2^64 no longer fits a 64-bit integer. It and the larger values below, even in the form 1e30,
  // still mean no such session, unlike the small 3.0 above.
  EXPECT_TRUE(none(clip_stream(args(R"({"stream_id":18446744073709551616})"))));
  EXPECT_TRUE(none(clip_stream(args(R"({"stream_id":123456789012345678901234567890})"))));
  EXPECT_TRUE(none(clip_stream(args(R"({"stream_id":1e30})"))));
}

TEST(McpToolArguments, ListLimitIsANonNegativeIntegerHeldWithinOneAndFifty) {
  // A negative limit is treated as unusable and gives the default of 10, unlike negative seconds,
  // which are raised to the minimum. Zero is a valid integer and is raised to 1.
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"limit":0})", 1},   {R"({"limit":51})", 50},  {R"({"limit":5.5})", 10}, {R"({"limit":"5"})", 10},
      {R"({"limit":-5})", 10}, {R"({"limit":7})", 7},    {R"({})", 10},            {R"(null)", 10},
  };
  for (const auto& [text, limit] : cases) EXPECT_EQ(list_limit(args(text)), limit) << text;
}

TEST(McpToolArguments, RequiredTextsMustHoldMoreThanBlanksAndPassOnUntrimmed) {
  EXPECT_EQ(required_text(args(R"({"url":" test: "})"), "url"), " test: ");
  // The escape is decoded by the JSON parser into an ideographic space, so blanks go beyond ASCII.
  EXPECT_FALSE(required_text(args(R"({"url":" \t\u3000 "})"), "url"));
  EXPECT_FALSE(required_text(args(R"({"url":5})"), "url"));
  EXPECT_FALSE(required_text(args(R"(["url"])"), "url"));
  EXPECT_FALSE(required_text(args(R"(null)"), "url"));
  // For an optional text, a value of the wrong type counts as absent.
  EXPECT_EQ(optional_text(args(R"({"caption":3})"), "caption"), std::nullopt);
}

class McpTools : public ::testing::Test {
 protected:
  Outcome call(std::string_view name, std::string_view arguments) {
    return outcome(mcp_tools_call(context_, name, args(arguments)));
  }

  // capture_ must be declared before context_, which is built from its state and app.
  test::CaptureState capture_;
  McpContext context_{capture_.state(), capture_.app(), "0.3.6"};
};

TEST_F(McpTools, ClipWithoutRecordingsOrWithAnIdBeyondThirtyTwoBitsCutsNothing) {
  // Has to run before a session is added: with none at all, the answer is advice to start
  // recording, not a word about the id.
  EXPECT_EQ(call("clip", "{}").text, "No hay directos grabando: usa start_recording primero");
  // 4294967297 would wrap onto session 1, which exists.
  ASSERT_EQ(capture_.add_idle_session("test:", {}), 1u);
  struct Case {
    const char* arguments;
    const char* text;
  };
  // The session's buffer is empty, so that error proves the call reached session 1. It is expected
  // for id 1 and for -1, which means every session; the other ids must fail before reaching it.
  const Case cases[] = {
      {R"({"stream_id":4294967297})", "Ese stream ya no está activo"},
      {R"({"stream_id":18446744073709551616})", "Ese stream ya no está activo"},
      {R"({"stream_id":3})", "Ese stream ya no está activo"},
      {R"({"stream_id":1})", "No pude crear el clip: buffer is empty"},
      {R"({"stream_id":-1})", "No pude crear el clip: buffer is empty"},
  };
  for (const auto& c : cases) {
    const Outcome got = call("clip", c.arguments);
    EXPECT_TRUE(got.failed) << c.arguments;
    EXPECT_EQ(got.text, c.text) << c.arguments;
  }
  EXPECT_TRUE(capture_.app().events().empty());
  EXPECT_TRUE(fs::is_empty(capture_.clips()));
}

// Sets a file's (or a link's own) modification time.
void set_mtime(const fs::path& file, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT leaves just this helper, and the calling test carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Growing an empty file gives it any length without writing the content, which keeps the 90 MB one
// cheap. The time is set last because creating and resizing change it.
void sparse_file(const fs::path& file, std::uintmax_t size, std::int64_t mtime) {
  test::write_file(file, "");
  fs::resize_file(file, size);
  set_mtime(file, mtime);
}

// The size comes as text so that its printed form is checked, "0.0" and not "0". Seconds become
// milliseconds, and doubled braces are fmt's way to print one. Names and paths are not escaped, so
// they must hold nothing JSON would escape.
std::string entry_text(std::int64_t mtime, const fs::path& file, const char* size, bool vertical) {
  return fmt::format(
      "  {{\n    \"modifiedMs\": {},\n    \"name\": \"{}\",\n    \"path\": \"{}\",\n    \"size\": {},\n"
      "    \"vertical\": {}\n  }}",
      mtime * 1000, file.filename().string(), file.string(), size, vertical);
}

TEST_F(McpTools, ListClipsShowsTheFolderOwnMp4FilesNewestFirstWithRoundedSizes) {
  const fs::path dir = capture_.clips();
  const fs::path outside = capture_.tmp() / "outside.mp4";
  sparse_file(outside, 90'000'000, 100);
  // Sizes are in millions of bytes with one decimal: 49,999 bytes are 0.049999 and show as 0.0,
  // 50,000 are 0.05 and show as 0.1, and 12,345,678 show as 12.3.
  sparse_file(dir / "a_49999.mp4", 49'999, 1'700'000'004);
  sparse_file(dir / "b_50000.mp4", 50'000, 1'700'000'003);
  sparse_file(dir / "clip_1_boton_9x16.mp4", 12'345'678, 1'700'000'002);
  // The files that must be left out carry the newest time, so one let through by mistake would
  // head the list and also break the check with a limit of one.
  sparse_file(dir / "clip_1_x.MP4", 1, 1'700'000'009);
  sparse_file(dir / ".mp4", 1, 1'700'000'009);
  // A render or cut still being written sits under a hidden name.
  sparse_file(dir / ".kestravo-v-Ab12Cd.mp4", 1, 1'700'000'009);
  sparse_file(dir / ".kestravo-4242-1.mp4", 1, 1'700'000'009);
  sparse_file(dir / "notes.mp4.txt", 1, 1'700'000'009);
  fs::create_directory(dir / "sub");
  sparse_file(dir / "sub" / "deep.mp4", 1, 1'700'000'009);
  // A link is listed as itself: its own time and length, not its target's.
  fs::create_symlink(outside, dir / "link.mp4");
  set_mtime(dir / "link.mp4", 1'700'000'001);
  sparse_file(dir / "same_1.mp4", 7, 1'600'000'000);
  sparse_file(dir / "same_2.mp4", 7, 1'600'000'000);
  // A time before 1970 is expected as 0 in the listing, not as -5000.
  sparse_file(dir / "before_epoch.mp4", 7, -5);

  std::vector<std::string> same_order;  // equal times keep the folder's own order
  // The order of a directory iterator is unspecified, so the expected order of the two equal times
  // is read from the folder itself.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("same_")) same_order.push_back(entry.path().filename());
  ASSERT_EQ(same_order.size(), 2u);

  // A link's own length is that of the path it holds, which varies with the temporary folder, so
  // the expected size is worked out here. Following the link would show 90.0.
  const std::string link_size = format_f64(clip_size_mb(outside.string().size()));
  const std::string all = "[\n" + entry_text(1'700'000'004, dir / "a_49999.mp4", "0.0", false) + ",\n" +
                          entry_text(1'700'000'003, dir / "b_50000.mp4", "0.1", false) + ",\n" +
                          entry_text(1'700'000'002, dir / "clip_1_boton_9x16.mp4", "12.3", true) + ",\n" +
                          entry_text(1'700'000'001, dir / "link.mp4", link_size.c_str(), false) + ",\n" +
                          entry_text(1'600'000'000, dir / same_order[0], "0.0", false) + ",\n" +
                          entry_text(1'600'000'000, dir / same_order[1], "0.0", false) + ",\n" +
                          entry_text(0, dir / "before_epoch.mp4", "0.0", false) + "\n]";
  EXPECT_EQ(call("list_clips", R"({"limit":51})").text, all);
  EXPECT_EQ(call("list_clips", R"({"limit":0})").text,
            "[\n" + entry_text(1'700'000'004, dir / "a_49999.mp4", "0.0", false) + "\n]");
  EXPECT_EQ(call("list_clips", R"({"limit":"2"})").text, all);  // ten: all seven

  // A missing folder is a failed call with the system's error text, not an empty list.
  fs::remove_all(dir);
  const Outcome gone = call("list_clips", "{}");
  EXPECT_TRUE(gone.failed);
  EXPECT_EQ(gone.text, "No such file or directory");
}

TEST_F(McpTools, ClipPathsOutsideTheClipsFolderAreRefusedBeforeAnyWork) {
  const fs::path dir = capture_.clips();
  // Two levels above the clips folder, so that "../../secret.mp4" in the first case leads to a
  // file that does exist and is refused for its place alone.
  const fs::path home = dir.parent_path().parent_path();
  test::write_file(home / "secret.mp4", "x");
  test::write_file(dir / "real.mp4", "x");
  // The link sits inside the folder but leads out of it, so comparing the path's text would not be
  // enough to refuse it.
  fs::create_symlink(home / "secret.mp4", dir / "escape.mp4");
  struct Case {
    std::string path;
    std::string text;
  };
  // An empty text stands for the answer that differs by tool. The path with leading blanks names
  // no existing file, and its answer shows that the blanks were not trimmed away.
  const Case cases[] = {
      {(dir / ".." / ".." / "secret.mp4").string(), "Ruta fuera de la carpeta de clips"},
      {(dir / "escape.mp4").string(), "Ruta fuera de la carpeta de clips"},
      {(dir / "missing.mp4").string(), "El clip ya no existe"},
      {"  \t ", "Falta «path»"},
      // Inside: handed on as given (blanks and all) to the operation.
      {"  " + (dir / "real.mp4").string(), "El clip ya no existe"},
      {(dir / "real.mp4").string(), ""},  // the operation's own answer, below
  };
  // Past the path, each operation refuses without starting anything: an
  // unknown layout, or no account connected.
  const std::pair<const char*, const char*> tools[] = {
      {"make_vertical", "Formato no válido"},
      {"publish_tiktok_draft", "Conecta tu cuenta de TikTok primero"},
      {"publish_youtube", "Conecta tu cuenta de YouTube primero"},
  };
  for (const auto& [tool, inside] : tools) {
    for (const auto& c : cases) {
      std::string arguments;
      // The writer escapes the path, such as the tab in the blank one. One set of arguments serves
      // the three tools: the title gets publish_youtube past its text check, and the unknown
      // layout makes make_vertical stop.
      JsonWriter(arguments)
          .begin_object()
          .key("path")
          .string(c.path)
          .key("title")
          .string("t")
          .key("layout")
          .string("diagonal")
          .end_object();
      const Outcome got = call(tool, arguments);
      EXPECT_TRUE(got.failed) << tool << " " << c.path;
      EXPECT_EQ(got.text, c.text.empty() ? inside : c.text) << tool << " " << c.path;
    }
  }
  // publish_youtube names the first missing text.
  EXPECT_EQ(call("publish_youtube", "{}").text, "Falta «path»");
  // The path "x" is no clip either, yet the title is named: the texts are checked before the path
  // is looked up.
  EXPECT_EQ(call("publish_youtube", R"({"path":"x","title":" "})").text, "Falta «title»");
  EXPECT_TRUE(capture_.app().events().empty());
}

}  // namespace
}  // namespace kv
