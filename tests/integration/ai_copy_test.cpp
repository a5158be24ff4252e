// Suggested copy for a clip: the request a loopback backend receives, how its
// replies are read, and the transcription that goes with the request.
#include "desktop/editing/ai_copy.h"

#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/base/child_deadlines.h"
#include "fakes/loopback_http.h"
#include "support/capture_state.h"
#include "support/edit_media.h"
#include "support/fake_tools.h"
#include "support/whisper_stand_in.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The backend's clip-copy function: records every request body and answers
// what the test set.
class FakeBackend {
 public:
  FakeBackend() {
    http_.server().Post("/functions/v1/clip-copy", [this](const httplib::Request& req, httplib::Response& res) {
      // The reply is copied under the lock and the delay slept outside it, so a slow answer does
      // not block bodies() or answer() on the test's thread.
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        content_types_.push_back(req.get_header_value("Content-Type"));
        reply = reply_;
      }
      if (reply.delay > 0ms) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, reply.type);
    });
    http_.start();
  }
  // These defaults form a valid suggestion, so a test that never calls answer() gets a success.
  struct Reply {
    int status = 200;
    std::string body = R"({"title":"T","description":"D","hashtags":["a","b"]})";
    std::string type = "application/json";
    std::chrono::milliseconds delay{0};
  };
  void answer(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> content_types() const {
    std::lock_guard lock(mutex_);
    return content_types_;
  }
  std::string url() const { return http_.url(); }

 private:
  test::LoopbackHttp http_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::vector<std::string> bodies_, content_types_;
};

class AiCopy : public ::testing::Test {
 protected:
  test::CaptureState cs;
  FakeBackend backend;
  // Needs the port the backend has bound, so backend must be declared before it.
  test::ScopedEnv backend_url{"KESTRAVO_BACKEND_URL", backend.url()};
  fs::path clip = cs.clips() / "clip_1_chat.mp4";
  // The 2 s here is shorter than the 3 s delay of the slow reply in
  // RepliesAreReadByTheirStatusAndShape, which is how that case ends in the connection error.
  SuggestCopyOptions options{2s, [] { return std::expected<std::string, std::string>("device-1"); }};

  void SetUp() override {
    fs::create_directories(cs.clips());
    ASSERT_TRUE(test::make_test_clip(clip, {.seconds = 2}));
  }
  // Reads options at the time of the call, so a test can replace device_id between two calls.
  std::expected<SuggestedCopy, std::string> suggest(std::optional<std::string> highlight = std::nullopt) {
    return suggest_copy(cs.state(), clip.string(), "tiktok", "https://twitch.tv/canal", highlight, options);
  }
  // Installs a model file, so that the clip is transcribed.
  void install_model() { test::write_file(cs.data_dir() / "models" / "ggml-base.bin", "model"); }
};

TEST_F(AiCopy, TheRequestTellsTheBackendWhatIsKnownOfTheClip) {
  ASSERT_TRUE(suggest("risa"));
  // Stops the test before bodies()[0] is read from an empty list. The body is then compared as
  // exact text, key order included.
  ASSERT_EQ(backend.bodies().size(), 1u);
  EXPECT_EQ(backend.bodies()[0],
            R"({"device_id":"device-1","duration_secs":2.0,"highlight":"risa","platform":"tiktok",)"
            R"("source":"https://twitch.tv/canal","transcript":null})");
  EXPECT_EQ(backend.content_types()[0], "application/json");

  // ffprobe that cannot read the clip: 0; no highlight: null.
  {
    // Lives for this block alone, so the later calls do not run with this ffprobe.
    test::FakeTool ffprobe("ffprobe", test::printing_script("", 1));
    ASSERT_TRUE(suggest());
  }
  EXPECT_EQ(backend.bodies()[1], R"({"device_id":"device-1","duration_secs":0.0,"highlight":null,"platform":"tiktok",)"
                                 R"("source":"https://twitch.tv/canal","transcript":null})");

  // With the model: the phrase cues joined by spaces; no speech: "".
  install_model();
  struct Case {
    std::string srt;
    std::string transcript;
  };
  const Case cases[] = {{test::word_srt({"hola", "a", "todos"}, 0, 0.5, 0.4), R"("hola a todos")"}, {"", R"("")"}};
  for (const auto& c : cases) {
    test::write_file(cs.tmp() / "words.srt", c.srt);
    test::FakeTool whisper("whisper-cli", test::whisper_stand_in(cs.tmp() / "words.srt", cs.tmp() / "whisper.log"));
    ASSERT_TRUE(suggest());
    // transcript is the last key of the object, so the end of the body is enough to check it.
    EXPECT_TRUE(backend.bodies().back().ends_with(R"("transcript":)" + c.transcript + "}")) << backend.bodies().back();
  }
  // A transcription that fails, or whose whisper-cli never answers: no
  // transcript, the request still goes, and the tool is gone.
  const fs::path pid_file = cs.tmp() / "whisper.pid";
  for (const auto& script : {test::printing_script("", 1), test::hanging_script(pid_file)}) {
    SCOPED_TRACE(script);
    test::FakeTool whisper("whisper-cli", script);
    // Cuts the wait for the hanging script to 300 ms; the script that exits with 1 ends by itself.
    ScopedChildDeadline deadline(ChildKind::transcribe, 300ms);
    ASSERT_TRUE(suggest());
    EXPECT_TRUE(backend.bodies().back().ends_with(R"("transcript":null})")) << backend.bodies().back();
  }
  // Reads the process number left by the hanging script, the second of the two, to show that the
  // process did not outlive the call.
  auto hung = test::wait_for_pid(pid_file);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(test::process_gone(*hung));
  // Failed and timed-out transcriptions must leave no temporary entry behind either.
  EXPECT_EQ(test::temporary_entries(cs.tmp(), "transcript"), std::vector<std::string>{});
}

TEST_F(AiCopy, RepliesAreReadByTheirStatusAndShape) {
  struct Case {
    FakeBackend::Reply reply;
    std::string expected;  // the reply written back, or the error text
    bool ok;
  };
  // Accepted replies are written back and compared with this one text, so the array form and the
  // object with reordered and extra keys must both come out the same as the plain object.
  const std::string written = R"({"title":"T","description":"D","hashtags":["a","b"]})";
  // A success status with the wrong shape gives the invalid-reply text. An error status gives the
  // server's own message when the body is an object whose message is a string; a number, an array
  // or HTML falls back to the general text.
  const Case cases[] = {
      {{200, written}, written, true},
      {{201, R"(["T","D",["a","b"]])"}, written, true},
      {{200, R"({"hashtags":["a","b"],"extra":{"x":1},"description":"D","title":"T"})"}, written, true},
      {{200, R"({"title":"T","description":"D"})"}, "Respuesta de IA no válida", false},
      {{200, R"({"title":"T","description":"D","hashtags":[1]})"}, "Respuesta de IA no válida", false},
      {{200, R"(["T","D"])"}, "Respuesta de IA no válida", false},
      {{200, "<html>ok</html>", "text/html"}, "Respuesta de IA no válida", false},
      {{429, R"({"message":"Demasiadas sugerencias por hoy"})"}, "Demasiadas sugerencias por hoy", false},
      {{500, "<html><body>Internal Server Error</body></html>", "text/html"}, "La IA no respondió", false},
      {{400, R"({"message":5})"}, "La IA no respondió", false},
      {{400, R"(["message"])"}, "La IA no respondió", false},
      {{200, written, "application/json", 3s}, "No pude conectar con el servidor de IA. Revisa tu internet.", false},
  };
  for (const auto& c : cases) {
    backend.answer(c.reply);
    auto got = suggest();
    // Must hold before the next line, which picks the value or the error to compare with the one
    // expected text.
    ASSERT_EQ(got.has_value(), c.ok) << c.reply.body;
    EXPECT_EQ(got ? write_suggested_copy(*got) : got.error(), c.expected) << c.reply.body;
  }
}

TEST_F(AiCopy, RefusalsSendNothing) {
  test::write_file(cs.tmp() / "outside.mp4", "x");
  EXPECT_EQ(
      suggest_copy(cs.state(), (cs.tmp() / "outside.mp4").string(), "youtube", "s", std::nullopt, options).error(),
      "Ruta fuera de la carpeta de clips");
  EXPECT_EQ(suggest_copy(cs.state(), cs.clips().string(), "youtube", "s", std::nullopt, options).error(),
            "El clip ya no existe");
  // The clip itself is valid here, so the call gets as far as asking for the identifier, and that
  // error must come back unchanged.
  options.device_id = [] { return std::expected<std::string, std::string>(std::unexpected("sin identificador")); };
  EXPECT_EQ(suggest().error(), "sin identificador");
  // Covers the three refusals above: path outside the folder, a folder instead of a clip, and no
  // identifier.
  EXPECT_TRUE(backend.bodies().empty());

  test::ScopedEnv none("KESTRAVO_BACKEND_URL", "");
  // Puts a working identifier back, so that the error expected next comes from the address and not
  // from the identifier.
  options.device_id = [] { return std::expected<std::string, std::string>("device-1"); };
  EXPECT_EQ(suggest().error(), "No pude conectar con el servidor de IA. Revisa tu internet.");
}

TEST_F(AiCopy, TwoSuggestionsAtOnceEachTranscribeInAFolderOfTheirOwn) {
  install_model();
  const fs::path seen = cs.tmp() / "seen";
  fs::create_directories(seen);
  test::write_file(cs.tmp() / "words.srt", test::word_srt({"hola"}, 0, 0.5, 0.4));
  // Records where it was asked to write, waits so both run together, writes.
  test::FakeTool whisper("whisper-cli", fmt::format("echo \"${{15}}\" > {}/$$\nsleep 1\ncp {} \"${{15}}.srt\"",
                                                    test::shell_quote(seen.native()),
                                                    test::shell_quote((cs.tmp() / "words.srt").native())));
  std::expected<SuggestedCopy, std::string> results[2];
  // Each thread writes its own element of results, and both are joined before anything is read or
  // asserted; a failed assertion that returned with a thread still joinable would end the whole
  // program.
  std::thread first([&] { results[0] = suggest(); });
  std::thread second([&] { results[1] = suggest(); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0] && results[1]);
  // A set, so two runs that shared a folder would count as one and fail the size check below.
  std::set<fs::path> folders;
  for (const auto& name : test::names_in(seen)) {
    std::string base = test::read_file(seen / name);
    // Drops the newline that echo adds. With no newline at the end the erase starts at the text's
    // length and removes nothing.
    base.erase(base.find_last_not_of('\n') + 1);
    folders.insert(fs::path(base).parent_path());
  }
  EXPECT_EQ(folders.size(), 2u);
  // The folders existed while the tools ran, since each wrote its subtitles there; they must be
  // gone once the suggestions have returned.
  for (const auto& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const auto& body : backend.bodies()) EXPECT_TRUE(body.ends_with(R"("transcript":"hola"})")) << body;
}

}  // namespace
}  // namespace kv
