/*
 * Sends commands by name through the dispatcher, against a fake app handle and a fresh state, and
 * checks which thread answers, how many answers come and what exact text they carry. A call passes
 * three stages: the name is looked up, the arguments are read, and the command's body runs. A
 * failure at one stage answers the call and keeps the later ones from running. Successful answers
 * are JSON text, while refusals are bare sentences. Hand-kept name lists drive the first two
 * tests, and the others go through the fixture's call helper.
 */
#include "desktop/commands/dispatch.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/commands/call.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// Kept by hand and apart from the dispatcher's own table, so a command that is dropped or renamed
// there shows up here as unknown. A new command has to be entered here to be covered, and the
// count asserted in the first test raised with it.
const std::vector<std::string> kAllCommands = {"start_stream",
                                               "pause_stream",
                                               "resume_stream",
                                               "stop_stream",
                                               "list_streams",
                                               "stream_play_url",
                                               "channel_is_live",
                                               "stream_preview",
                                               "create_clip",
                                               "set_series",
                                               "set_auto_clips",
                                               "vod_clips",
                                               "vod_cancel",
                                               "trim_clip",
                                               "reveal_clip",
                                               "export_clip",
                                               "delete_clip",
                                               "make_montage",
                                               "apply_brand",
                                               "add_music",
                                               "suggest_copy",
                                               "make_vertical",
                                               "music_pick",
                                               "music_get",
                                               "music_set",
                                               "music_clear",
                                               "brand_get",
                                               "brand_set",
                                               "brand_set_logo",
                                               "brand_clear_logo",
                                               "download_captions_model",
                                               "captions_model_ready",
                                               "settings_get",
                                               "settings_set_buffer",
                                               "settings_set_preview",
                                               "settings_set_shortcut",
                                               "settings_set_autostart",
                                               "settings_pick_clips_dir",
                                               "get_clips_dir",
                                               "profiles_get",
                                               "profile_switch",
                                               "profile_add",
                                               "profile_rename",
                                               "profile_remove",
                                               "app_version",
                                               "update_check",
                                               "update_install",
                                               "youtube_connect",
                                               "youtube_publish",
                                               "youtube_stats",
                                               "youtube_set_title",
                                               "youtube_channel",
                                               "youtube_disconnect",
                                               "open_video",
                                               "tiktok_connect",
                                               "tiktok_creator_info",
                                               "tiktok_post",
                                               "tiktok_status",
                                               "tiktok_account",
                                               "tiktok_disconnect",
                                               "cancel_sign_in",
                                               "mcp_status",
                                               "mcp_set_enabled",
                                               "mcp_claude",
                                               "mcp_chatgpt"};

// The commands that answer on the calling thread. The other 32 names of kAllCommands must be
// asynchronous, so moving a command from one kind to the other means editing this set and its
// count. The test loops over kAllCommands and only looks names up here, so a name has to be in
// both lists to be tried as synchronous.
const std::set<std::string> kMainThreadCommands = {"set_series",
                                                   "set_auto_clips",
                                                   "vod_cancel",
                                                   "music_get",
                                                   "music_set",
                                                   "music_clear",
                                                   "brand_get",
                                                   "brand_set",
                                                   "brand_set_logo",
                                                   "brand_clear_logo",
                                                   "captions_model_ready",
                                                   "settings_get",
                                                   "settings_set_buffer",
                                                   "settings_set_preview",
                                                   "settings_set_shortcut",
                                                   "settings_set_autostart",
                                                   "get_clips_dir",
                                                   "profiles_get",
                                                   "profile_switch",
                                                   "profile_add",
                                                   "profile_rename",
                                                   "profile_remove",
                                                   "app_version",
                                                   "youtube_channel",
                                                   "youtube_disconnect",
                                                   "open_video",
                                                   "tiktok_account",
                                                   "tiktok_disconnect",
                                                   "cancel_sign_in",
                                                   "mcp_status",
                                                   "mcp_set_enabled",
                                                   "mcp_claude",
                                                   "mcp_chatgpt"};

class Dispatch : public ::testing::Test {
 protected:
  // Declared first, so that the temporary home is in place before the state is made and goes away
  // after it. The state's clips folder lies in it, as the settings_get test shows.
  test::TempHome home;
  // Calls that would reach a remote service find it not configured.
  test::ScopedEnv no_model_repository{"KESTRAVO_MODEL_REPOSITORY_URL", ""};
  test::FakeAppHandle app;
  // GoogleTest builds a new fixture for each test, so flags such as vod_cancel or auto_clips set
  // by one test do not reach the next.
  std::unique_ptr<AppState> state = test::make_test_state();

  // The tests read the outcome as soon as this returns, for asynchronous commands such as
  // create_clip too, so they depend on the harness waiting for the answer. `bytes` marks the
  // payload as raw bytes instead of JSON text.
  test::CommandOutcome call(std::string_view name, std::string args = "{}", bool bytes = false) {
    return test::invoke_command(*state, app, name, std::move(args), bytes);
  }
};

TEST_F(Dispatch, EveryCommandIsKnownAndRunsWhereItShould) {
  ASSERT_EQ(kAllCommands.size(), 65u);
  // A set drops repeated names, so a name entered twice would make this count fall short.
  ASSERT_EQ(kMainThreadCommands.size(), 33u);
  for (const auto& name : kAllCommands) {
    EXPECT_EQ(command_is_async(name), !kMainThreadCommands.contains(name)) << name;

    // Synchronous commands answer before dispatch returns, on the calling
    // thread; asynchronous ones answer later, from a task.
    std::promise<std::thread::id> answered_on;
    auto answer = answered_on.get_future();
    // The promise is captured by reference and lives for one loop step, so the step must not end
    // before the answer has come; the waits below see to that. A second answer would make
    // set_value throw, as a promise takes one value only.
    Reply reply([&answered_on](bool, std::string) { answered_on.set_value(std::this_thread::get_id()); });
    // A bytes payload: no command body runs (those without arguments answer
    // whatever their body answers, which must not touch a window).
    bool known = dispatch_command(*state, app, name, CommandArgs{"", true}, std::move(reply));
    EXPECT_TRUE(known) << name;
    if (kMainThreadCommands.contains(name)) {
      // A wait of zero only asks whether the answer is already there. With a longer wait, a
      // command that answers late from a task could pass as synchronous.
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
      EXPECT_EQ(answer.get(), std::this_thread::get_id()) << name;
    } else {
      // Thirty seconds is a ceiling, not a delay: the wait ends as soon as the answer arrives. It
      // has to be an ASSERT, because get() on a future that is never fulfilled would block the run
      // for good.
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
      EXPECT_NE(answer.get(), std::this_thread::get_id()) << name;
    }
  }
}

// The answers one call gets, counted until nothing holds its reply any more
// (answered, or dropped): from then on no late answer can come.
class AnswerTally {
 public:
  // Makes a reply that reports two things: each answer, and the moment its last copy is gone. The
  // second comes from a shared_ptr that owns no object but has a deleter, which runs when the last
  // copy of the pointer is destroyed, even though the pointer is null. The lambda holds such a
  // copy, so the deleter runs once the dispatcher and its tasks have let go of the reply.
  Reply reply() {
    auto released = std::shared_ptr<void>(nullptr, [state = state_](void*) {
      // The flag is set under the mutex, so the change cannot fall between the waiter's look at
      // the flag and its going to sleep, where the wake-up would be lost.
      std::lock_guard lock(state->mutex);
      state->released = true;
      state->changed.notify_all();
    });
    // Both captures are copies. `state` keeps the counters alive for a reply that outlasts the
    // tally, and `released` ties the end of counting to the life of this lambda. An answer is
    // counted while the lambda still exists, so the count is complete by the time `released` turns
    // true.
    return Reply([state = state_, released](bool, std::string) {
      std::lock_guard lock(state->mutex);
      ++state->answers;
    });
  }
  // Nothing when the reply is still held after the limit.
  std::optional<int> final_count(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // The predicate covers a release that came before the wait began, as with synchronous
    // commands, and wake-ups without cause. Running out of time gives nothing, which differs from
    // 0, the count of a reply that was dropped unanswered.
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->released; })) return std::nullopt;
    return state_->answers;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int answers = 0;
    bool released = false;
  };
  // Shared with the replies instead of being held directly, since a test that gives up after the
  // limit destroys the tally while a task may still hold its reply.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(Dispatch, EveryCallIsAnsweredExactlyOnce) {
  for (const auto& name : kAllCommands) {
    AnswerTally tally;
    // With an empty object, commands that need an argument stop at the missing key, while those
    // without arguments run their real bodies. That is why the fixture clears the model repository
    // address.
    EXPECT_TRUE(dispatch_command(*state, app, name, CommandArgs{"{}", false}, tally.reply())) << name;
    // Only exactly 1 passes: 0 means the reply was dropped, 2 means it was answered twice, and an
    // empty optional, still held after five minutes, does not equal 1 either.
    EXPECT_EQ(tally.final_count(std::chrono::minutes(5)), 1) << name;
  }
}

TEST_F(Dispatch, UnknownNamesAreRejectedWithoutRunningAnything) {
  // Names must match byte for byte: another case, a space at either end, a prefix, one wrong
  // letter or a trailing line end all miss. The last entry is the ten letters of vod_cancel plus a
  // NUL, 11 bytes. Read as a C string it would be the real command.
  for (std::string name : std::vector<std::string>{"Start_stream", "start_stream ", " start_stream", "", "start",
                                                   "list_streamz", "settings_get\n", std::string(9, 'x'),
                                                   std::string(300, 'a'), std::string("vod_cancel\0", 11)}) {
    auto outcome = call(name, R"({"id":1})");
    EXPECT_FALSE(outcome.known) << name;
    // An unknown name is still answered, once, so that a caller waiting for the reply is not left
    // hanging.
    EXPECT_EQ(outcome.answers, 1) << name;
    EXPECT_FALSE(outcome.ok);
    // The name is repeated whole, whatever its length and with its NUL or line end included.
    EXPECT_EQ(outcome.body, "Command " + name + " not found");
  }
  // Running vod_cancel sets this flag, so it would betray the name with the trailing NUL being
  // taken for the real one.
  EXPECT_FALSE(state->vod_cancel->load());
}

TEST_F(Dispatch, ArgumentReadingTexts) {
  // The capture bodies' answers for a stream id that does not exist: every
  // argument was read.
  const std::string no_clip_stream = "Ese stream ya no está activo";
  // Commands word a missing stream in two ways: create_clip and set_series say it is no longer
  // active, pause_stream that it no longer exists. Either text proves that the arguments passed
  // and the body ran.
  const std::string no_stream = "Ese stream ya no existe";
  // Numbers are checked for kind first, then for range. For a u32, 4294967295 passes, while
  // 4294967296 and -1 are invalid values, but 1.0 is an invalid type although it is whole. An f64
  // takes 30 as well as 30.5. An optional argument may be absent or null, yet a wrong type is
  // still refused, as with "30" for the seconds of set_series. Unknown keys are ignored, and key
  // names are case-sensitive.
  const struct {
    const char* command;
    // Sent as raw text, so a row can hold broken JSON or a stray byte. Columns in the parse errors
    // count bytes from 1: in {"url":"\xff"} eight bytes come before the bad one, hence column 9.
    // In the row that breaks off after "secs": the text is 15 bytes long, so its end is reported
    // at column 16.
    const char* args;
    // The parse errors carry the JSON reader's own wording after the prefix, so a change in that
    // wording fails these rows with no change in the commands.
    std::string answer;
  } cases[] = {
      {"create_clip", R"({"id":1})",
       "invalid args `secs` for command `create_clip`: command create_clip missing required key secs"},
      {"create_clip", R"({"id":"1","secs":30})",
       "invalid args `id` for command `create_clip`: invalid type: string \"1\", expected u32"},
      {"create_clip", R"({"id":"1"})",  // the first failing argument answers
       "invalid args `id` for command `create_clip`: invalid type: string \"1\", expected u32"},
      {"create_clip", R"({"id":1,"secs":30})", no_clip_stream},
      {"create_clip", R"({"id":1,"secs":30.5,"extra":[1,{}]})", no_clip_stream},
      {"create_clip", R"({"id":1,"secs":true})",
       "invalid args `secs` for command `create_clip`: invalid type: boolean `true`, expected f64"},
      // Text that is not JSON answers the reader's own description, not a missing key.
      {"create_clip", "not json",
       "invalid args `id` for command `create_clip`: parse error at line 1, column 2: syntax error while parsing "
       "value - invalid literal; last read: 'no'"},
      {"start_stream", "{\"url\":\"\xff\"}",
       "invalid args `url` for command `start_stream`: parse error at line 1, column 9: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
      {"start_stream", R"({"url":"\ud800"})",
       "invalid args `url` for command `start_stream`: parse error at line 1, column 15: syntax error while parsing "
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
       "'\"\\ud800\"'"},
      {"set_series", R"({"id":1,"secs":)",
       "invalid args `id` for command `set_series`: parse error at line 1, column 16: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"create_clip", "[1,30]",
       "invalid args `id` for command `create_clip`: command create_clip missing required key id"},
      {"pause_stream", R"({"id":-1})",
       "invalid args `id` for command `pause_stream`: invalid value: integer `-1`, expected u32"},
      {"pause_stream", R"({"id":4294967296})",
       "invalid args `id` for command `pause_stream`: invalid value: integer `4294967296`, expected u32"},
      {"pause_stream", R"({"id":4294967295})", no_stream},
      {"pause_stream", R"({"id":1.0})",
       "invalid args `id` for command `pause_stream`: invalid type: floating point `1.0`, expected u32"},
      {"pause_stream", R"({"id":null})",
       "invalid args `id` for command `pause_stream`: invalid type: null, expected u32"},
      {"pause_stream", R"({"Id":1})",
       "invalid args `id` for command `pause_stream`: command pause_stream missing required key id"},
      {"pause_stream", R"({"id":"x","id":2})", no_stream},  // a repeated key counts with its last value
      {"vod_clips", R"({"url":"https://x","count":-3})",
       "invalid args `count` for command `vod_clips`: invalid value: integer `-3`, expected u64"},
      {"vod_clips", R"({"url":"https://x","count":18446744073709551615})",
       "Pega el link de un directo pasado o video (https://…)"},  // both read: the body refuses the count
      {"set_series", R"({"id":1})", no_clip_stream},
      {"set_series", R"({"id":1,"secs":null})", no_clip_stream},
      {"set_series", R"({"id":1,"secs":30})", no_clip_stream},
      {"set_series", R"({"id":1,"secs":"30"})",
       "invalid args `secs` for command `set_series`: invalid type: string \"30\", expected f64"},
      {"set_series", R"({"id":1,"secs":[30]})",
       "invalid args `secs` for command `set_series`: invalid type: sequence, expected f64"},
      {"mcp_chatgpt", R"({"on":true})", "Esta versión de KESTRAVO no trae el servidor del conector"},
      {"mcp_chatgpt", R"({"on":true,"newLink":1})",
       "invalid args `newLink` for command `mcp_chatgpt`: invalid type: integer `1`, expected a boolean"},
      {"suggest_copy", R"({"path":"/c/a.mp4","platform":"tiktok","source":"twitch"})", "El clip ya no existe"},
      {"suggest_copy", R"({"path":"/c/a.mp4","platform":"tiktok","source":{}})",
       "invalid args `source` for command `suggest_copy`: invalid type: map, expected a string"},
      {"make_montage", R"({"paths":["a","b"],"seconds":2})", "Duración por clip no válida"},
      {"make_montage", R"({"paths":"a","seconds":2})",
       "invalid args `paths` for command `make_montage`: invalid type: string \"a\", expected a sequence"},
      {"make_montage", R"({"paths":["a",1],"seconds":2})",
       "invalid args `paths` for command `make_montage`: invalid type: integer `1`, expected a string"},
      // Every argument read: the body's first check answers.
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":[0,0.5,1,1]})", "El clip ya no existe"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":null,"style":null})",
       "El clip ya no existe"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":[1,2,3]})",
       "invalid args `cam` for command `make_vertical`: invalid length 3, expected an array of length 4"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":[1,2,3,4,5]})",
       "invalid args `cam` for command `make_vertical`: invalid length 5, expected fewer elements in array"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":[1,"2",3,4]})",
       "invalid args `cam` for command `make_vertical`: invalid type: string \"2\", expected f64"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":true,"cam":{"x":1}})",
       "invalid args `cam` for command `make_vertical`: invalid type: map, expected an array of length 4"},
      {"make_vertical", R"({"path":"p","layout":"split","captions":"yes"})",
       "invalid args `captions` for command `make_vertical`: invalid type: string \"yes\", expected a boolean"},
      {"brand_set", R"({"brand":{"corner":"tl"}})", "Opción no válida"},
      {"brand_set", R"({})",
       "invalid args `brand` for command `brand_set`: command brand_set missing required key brand"},
      {"youtube_stats", R"({"ids":["a b"]})", "Ids de video no válidos"},
  };
  test::ScopedEnv no_relay("KESTRAVO_RELAY_URL", "");  // mcp_chatgpt reads everything, then finds no relay
  // The make_vertical rows name a clip that does not exist. Where the answer is still about `cam`
  // or `captions`, the arguments were all read before the body looked for the file. The four
  // numbers of `cam` have two length errors: three elements are reported with the expected length,
  // five only as too many.
  for (const auto& c : cases) {
    auto outcome = call(c.command, c.args);
    EXPECT_TRUE(outcome.known);
    EXPECT_FALSE(outcome.ok) << c.command << " " << c.args;
    EXPECT_EQ(outcome.body, c.answer) << c.command << " " << c.args;
  }
}

TEST_F(Dispatch, BytesPayloadIsRefusedByTheFirstArgument) {
  // The text is "{}" with the bytes flag set. The answer speaks of the payload kind, not of a
  // missing key, so that kind is checked before any key is looked up.
  auto outcome = call("trim_clip", "{}", true);
  EXPECT_EQ(outcome.body,
            "invalid args `path` for command `trim_clip`: command trim_clip expected a value for key path but the IPC "
            "call used a bytes payload");
  // `id` is present in the text and is refused all the same: a bytes payload is not read as JSON,
  // even when it would parse.
  auto optional_only = call("set_series", R"({"id":1})", true);
  EXPECT_EQ(optional_only.body,
            "invalid args `id` for command `set_series`: command set_series expected a value for key id but the IPC "
            "call used a bytes payload");
  // Commands without arguments never look at the payload.
  auto version = call("app_version", "", true);
  EXPECT_TRUE(version.ok);
  // A success carries JSON, so the string keeps its quotes. The literal must follow the
  // application's version whenever that changes.
  EXPECT_EQ(version.body, "\"0.3.6\"");
}

TEST_F(Dispatch, AutomaticClipsAndPastBroadcastCancel) {
  // Turned off first, so that the refused call below meets a flag that is false: if 1 were taken
  // for true, the flag would flip and the next check would show it.
  auto off = call("set_auto_clips", R"({"on":false})");
  EXPECT_TRUE(off.ok);
  // A command with nothing to return answers the JSON value null, not an empty body.
  EXPECT_EQ(off.body, "null");
  EXPECT_FALSE(state->auto_clips.load());
  auto wrong = call("set_auto_clips", R"({"on":1})");
  EXPECT_EQ(wrong.body,
            "invalid args `on` for command `set_auto_clips`: invalid type: integer `1`, expected a boolean");
  EXPECT_FALSE(state->auto_clips.load());
  EXPECT_TRUE(call("set_auto_clips", R"({"on":true})").ok);
  EXPECT_TRUE(state->auto_clips.load());

  // An array holds no named arguments, but vod_cancel reads none, so the payload's shape does not
  // matter.
  auto cancel = call("vod_cancel", "[]");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.body, "null");
  EXPECT_TRUE(state->vod_cancel->load());
}

TEST_F(Dispatch, SettingsAndClipsFolderReplies) {
  auto view = call("settings_get");
  ASSERT_TRUE(view.ok);
  // The whole reply is compared, so the order of keys and choices counts, as do the defaults of a
  // new state: 10 minutes, 720 lines, autostart off. The folder is pasted in unescaped, which
  // works while the temporary path has no quote or backslash.
  EXPECT_EQ(view.body, R"({"clipsDir":")" + home.clips_dir().string() +
                           R"(","bufferMinutes":10,"bufferChoices":[5,10,20],"shortcut":"Control+Alt+KeyC",)"
                           R"("shortcutChoices":["Control+Alt+KeyC","Control+Shift+KeyC","F8","F9","F10"],)"
                           R"("autostart":false,"previewHeight":720,"previewChoices":[480,720,1080]})");
  {
    std::lock_guard lock(state->clips_root_mutex);
    // Linux paths are bytes and need not be UTF-8, but JSON text must be. The lone 0xFF therefore
    // comes back as U+FFFD, the replacement character, whose three bytes are EF BF BD.
    state->clips_root = "/media/\xFF";
  }
  auto folder = call("get_clips_dir");
  EXPECT_TRUE(folder.ok);
  EXPECT_EQ(folder.body, "\"/media/\xEF\xBF\xBD\"");
}

TEST_F(Dispatch, OpenVideoOnlyForYouTubeLinks) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://youtu.be/abc", true},
      {"https://www.youtube.com/watch?v=abc", true},
      {"https://youtu.be/", true},
      {"http://youtu.be/abc", false},
      {"https://YOUTU.BE/abc", false},
      {"https://youtu.be", false},
      {"https://www.youtube.com.example.org/x", false},
      {"https://youtube.com/watch?v=abc", false},
      {" https://youtu.be/abc", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The link goes into the JSON as it is, so a new row must not need escaping.
    auto outcome = call("open_video", std::string(R"({"url":")") + c.url + "\"}");
    EXPECT_EQ(outcome.ok, c.opened) << c.url;
    EXPECT_EQ(outcome.body, c.opened ? "null" : "Link no permitido") << c.url;
  }
  // The three accepted links, in table order, and nothing else: a refused link must not reach the
  // browser at all, whatever the answer says.
  EXPECT_EQ(app.opened_links(), (std::vector<std::string>{"https://youtu.be/abc", "https://www.youtube.com/watch?v=abc",
                                                          "https://youtu.be/"}));

  // Set only after the table, since the rows above need opening to succeed. The link used next is
  // one that passed there, so its refusal can only come from the browser.
  app.fail_open_in_browser("No such file or directory");
  auto failed = call("open_video", R"({"url":"https://youtu.be/abc"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "No pude abrir el navegador: No such file or directory");
}

}  // namespace
}  // namespace kv
