// The speech model download against a loopback repository: lengths known and
// unknown, redirects, refusals, broken and stalled bodies, damaged files, a
// model already present and two downloads at once.
#include "desktop/editing/speech_model.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "fakes/loopback_http.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// The multiplier fills each 256-byte stretch with changing values, and i / 977 shifts the pattern
// as it goes: byte 0 is 0 but byte 1024 is 1. A piece that is lost, doubled or misplaced therefore
// shows in the comparison, and the bytes are the same on every run.
std::string patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return out;
}

struct Progress {
  std::uint64_t downloaded;
  std::uint64_t total;
};

std::vector<Progress> progress_events(const test::FakeAppHandle& app) {
  std::vector<Progress> out;
  for (const auto& e : app.events_named("captions-model-progress")) {
    // %llu needs unsigned long long, which std::uint64_t is not on every platform, hence the
    // temporaries.
    unsigned long long d = 0, t = 0;
    // The count is 2 only if both numbers were read, with the keys spelled and ordered as in the
    // format.
    EXPECT_EQ(std::sscanf(e.payload.c_str(), R"({"downloaded":%llu,"total":%llu})", &d, &t), 2) << e.payload;
    out.push_back({d, t});
  }
  return out;
}

class SpeechModel : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeAppHandle app;
  test::LoopbackHttp repo;
  // Raised on the server's threads and read by the test, so it is atomic. It also tells a test
  // that a download has reached the server.
  std::atomic<int> requests{0};
  std::atomic<bool> release{false};
  // Large enough to pass the 2,000,000-byte progress step twice before the end.
  const std::string model_bytes = patterned(5'000'000);

  void SetUp() override {
    auto& s = repo.server();
    s.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(model_bytes, "application/octet-stream");
    });
    s.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // No length is announced here. The provider is called again with the bytes sent so far as
      // the offset: five pieces of 1,000,000, then a call at 5,000,000 that ends the body.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= model_bytes.size()) {
          sink.done();
          return true;
        }
        return sink.write(model_bytes.data() + offset, std::min<size_t>(1'000'000, model_bytes.size() - offset));
      });
    });
    s.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_redirect("/sized");
    });
    s.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 404;
      res.set_content("no such model", "text/plain");
    });
    // Announces the whole length, sends half of it and closes.
    s.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // The first call sends 2,500,000 bytes; the second arrives at that offset and returns false,
      // which closes the connection short of the announced 5,000,000.
      res.set_content_provider(model_bytes.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= model_bytes.size() / 2) return false;
                                 return sink.write(model_bytes.data() + offset, model_bytes.size() / 2);
                               });
    });
    // Sends a little, then nothing until the test lets it go.
    s.Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(model_bytes.data(), 1000);
        while (!release) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
    // Slow enough that a second call arrives while the first runs.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= model_bytes.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(20ms);
        // 5,000,000 bytes in pieces of 250,000 make 20 pieces with a 20 ms pause before each, so a
        // download lasts at least 400 ms.
        return sink.write(model_bytes.data() + offset, std::min<size_t>(250'000, model_bytes.size() - offset));
      });
    });
    repo.start();
  }
  // Frees a "/stalled" handler that is still looping. It runs before the members are destroyed, so
  // the server is not left with a handler that cannot finish.
  void TearDown() override { release = true; }

  fs::path model() const { return home.data_dir() / "models" / "ggml-base.bin"; }
  // Where the bytes collect during a download. The tests expect it gone after a success, a refusal
  // or a damaged file, and left behind when the transfer breaks off.
  fs::path part() const { return home.data_dir() / "models" / "ggml-base.part"; }
  // Carries the digest of the right bytes; tests for damage overwrite it. The default stall limit
  // is far longer than any pause in the routes that finish.
  ModelSource source(std::string_view path, std::chrono::milliseconds stall = 60s) const {
    return ModelSource{repo.url() + std::string(path), sha256_hex(model_bytes), stall};
  }
};

TEST_F(SpeechModel, DownloadsWithThinnedProgressWhateverTheReplyLooksLike) {
  const struct {
    const char* path;
    bool length_known;
  } cases[] = {{"/sized", true}, {"/chunked", false}, {"/moved", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::FakeAppHandle events;
    // A model left by the previous case would end the download before it sent a request.
    fs::remove(model());
    EXPECT_FALSE(captions_model_ready());
    auto done = download_captions_model(events, source(c.path));
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(captions_model_ready());
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(test::read_file(model()), model_bytes);

    const auto progress = progress_events(events);
    ASSERT_GE(progress.size(), 2u);
    std::uint64_t last = 0;
    // Leaves out the last event, which reports completion and need not be a full step from the one
    // before. With 5,000,000 bytes at most two events can come before it, since a third would need
    // more than 6,000,000.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
      EXPECT_GT(progress[i].downloaded - last, 2'000'000u);
      // A total of 0 stands for a length the server did not announce. After a redirect, the length
      // is that of the final reply.
      EXPECT_EQ(progress[i].total, c.length_known ? model_bytes.size() : 0u);
      last = progress[i].downloaded;
    }
    EXPECT_EQ(progress.back().downloaded, model_bytes.size());
    // Once the download is complete its size is known, so even the chunked reply ends with the
    // real total in place of 0.
    EXPECT_EQ(progress.back().total, model_bytes.size());
  }
}

TEST_F(SpeechModel, FailuresAndWhatTheyLeave) {
  const std::string cut_prefix = "Se cortó la descarga: ";
  const struct {
    const char* path;
    std::string want;  // the whole text, or its beginning for the transport's own words
    // A refusal leaves no file, while a transfer that broke off keeps what had arrived.
    bool part_left;
  } cases[] = {
      {"/missing", "No pude descargar el modelo de subtítulos: 404 Not Found", false},
      {"/cut", cut_prefix, true},
      {"/stalled", "Se cortó la descarga: the connection stalled: nothing moved for 1000 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Removes what the previous case left, so the check below speaks for this case alone.
    fs::remove(part());
    test::FakeAppHandle events;
    // The one-second stall limit is what appears as "1000 ms" in the expected text for "/stalled".
    auto done = download_captions_model(events, source(c.path, 1s));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.want)) << done.error();
    EXPECT_EQ(fs::exists(part()), c.part_left);
    EXPECT_FALSE(captions_model_ready());
  }

  // A damaged file is deleted, and the model stays absent.
  auto wrong = source("/sized");
  // All the bytes arrive intact, and just the expected digest differs, so the failure comes from
  // the check after the transfer.
  wrong.sha256 = sha256_hex("something else");
  auto done = download_captions_model(app, wrong);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "El modelo descargado está dañado. Vuelve a intentarlo.");
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(captions_model_ready());

  // Nothing listens: the request itself fails.
  auto nowhere = source("/sized");
  nowhere.url = "http://127.0.0.1:1/model";
  done = download_captions_model(app, nowhere);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("No pude descargar el modelo de subtítulos: ")) << done.error();
}

TEST_F(SpeechModel, APresentModelIsNeitherFetchedNorReported) {
  fs::create_directories(model().parent_path());
  test::write_file(model(), "not really a model");  // presence is all that counts
  EXPECT_TRUE(captions_model_ready());
  auto done = download_captions_model(app, source("/sized"));
  EXPECT_TRUE(done);
  // Success here comes without a request or a progress event, so a caller cannot count on a final
  // event to learn that the model is there.
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(test::read_file(model()), "not really a model");
}

TEST_F(SpeechModel, ASecondCallJoinsTheRunningDownload) {
  auto first = std::async(std::launch::async, [&] { return download_captions_model(app, source("/slow")); });
  while (requests.load() == 0) std::this_thread::sleep_for(1ms);
  // The loop above has seen the first request reach the server, so the first download is running,
  // with at least 400 ms of pieces to send, when this call is made.
  auto second = std::async(std::launch::async, [&] { return download_captions_model(app, source("/slow")); });
  auto a = first.get();
  auto b = second.get();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(test::read_file(model()), model_bytes);
  // The joined call failing answers the same failure.
  fs::remove(model());
  auto broken = source("/slow");
  // A wrong digest shows only after the whole body has arrived, so this download lasts as long as
  // the first and leaves the second call time to join it.
  broken.sha256 = sha256_hex("x");
  first = std::async(std::launch::async, [&] { return download_captions_model(app, broken); });
  while (requests.load() == 1) std::this_thread::sleep_for(1ms);
  second = std::async(std::launch::async, [&] { return download_captions_model(app, broken); });
  a = first.get();
  b = second.get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error(), b.error());
  // One request for the pair that succeeded and one for the pair that failed.
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(SpeechModel, TheCommandsUseTheRepositoryAddressAndTheBuiltInDigest) {
  test::LoopbackHttp hub;
  std::string asked;
  // Accepts any path and records it, so the test sees the address the command builds. The base
  // ends in a slash, and the path must still come out with a single one.
  hub.server().Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    asked = req.path;
    res.set_content("tiny stand-in", "application/octet-stream");
  });
  hub.start();
  test::ScopedEnv address("KESTRAVO_MODEL_REPOSITORY_URL", hub.url() + "/");
  auto state = test::make_test_state();
  auto ready = test::invoke_command(*state, app, "captions_model_ready");
  EXPECT_EQ(ready.body, "false");
  auto got = test::invoke_command(*state, app, "download_captions_model");
  EXPECT_EQ(asked, "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.body, "El modelo descargado está dañado. Vuelve a intentarlo.");

  auto source = published_model_source();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sha256, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe");

  {
    // An empty variable counts as not configured. The override ends with this block.
    test::ScopedEnv off("KESTRAVO_MODEL_REPOSITORY_URL", "");
    got = test::invoke_command(*state, app, "download_captions_model");
    EXPECT_EQ(got.body,
              "No pude descargar el modelo de subtítulos: KESTRAVO_MODEL_REPOSITORY_URL is not configured");
  }
  fs::create_directories(model().parent_path());
  // Even an empty file counts as a present model, so the command below succeeds without fetching
  // and answers null.
  test::write_file(model(), "");
  EXPECT_EQ(test::invoke_command(*state, app, "captions_model_ready").body, "true");
  got = test::invoke_command(*state, app, "download_captions_model");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.body, "null");
}

}  // namespace
}  // namespace kv
