// The build tool that embeds the front end: it takes exactly the page's seven
// files and fails the build on anything else.
#include <sodium.h>

#include <gtest/gtest.h>

#include "engine/base/process.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs the built embed_assets program on a copy of a fixture page and judges it by its exit
// status, its error text and the file it writes. SetUp puts a fresh copy in a temporary directory
// for each test, so a test can add and remove files without touching the source tree. embed()
// passes the page's directory and the output path to the tool; the tests then read that output or
// check that it was never made.
const std::string kTool = KV_BINARY_DIR "/embed_assets";
const fs::path kPage = fs::path(KV_SOURCE_DIR) / "tests/e2e/fixture-page";

// Builds the hash source as a content security policy spells it, quotes included. The encoded
// length already counts the closing zero byte, so b64 can be read as a C string.
std::string policy_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

class EmbedAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init gives 0 the first time, 1 when it has already run in this process and -1 on
    // failure, so 1 must pass too.
    ASSERT_GE(sodium_init(), 0);
    fs::copy(kPage, dist(), fs::copy_options::recursive);
  }
  fs::path dist() const { return dir_.path() / "dist"; }
  fs::path output() const { return dir_.path() / "out/embedded_assets.cpp"; }
  Output embed() {
    // A value only means that the tool could be run; whether it accepted the page is in the
    // status, which the callers check. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto out = run({kTool, dist().string(), output().string()});
    EXPECT_TRUE(out.has_value());
    return out ? *out : Output{};
  }
  test::TempDir dir_;
};

TEST_F(EmbedAssets, WritesTheTableWithTheScriptsHashes) {
  Output out = embed();
  ASSERT_TRUE(out.status.success()) << out.err;
  std::string table = test::read_file(output());
  for (const char* script : {"page.js", "extra.js"}) {
    std::string hash = policy_hash(test::read_file(dist() / "assets" / script));
    // 8 characters for 'sha256- with its opening quote, 44 for 32 bytes in padded base64, 1 for
    // the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_NE(table.find("\"" + hash + "\""), std::string::npos) << script;
  }
  // Sorted by path, so the shell can search it.
  auto at = [&](const char* path) { return table.find(std::string("{\"") + path + "\""); };
  EXPECT_LT(at("/assets/extra.js"), at("/assets/font-a.woff2"));
  EXPECT_LT(at("/assets/page.js"), at("/index.html"));
  EXPECT_NE(table.find("\"/assets/page.css\", \"text/css; charset=utf-8\""), std::string::npos);
}

TEST_F(EmbedAssets, RefusesAnyOtherSetOfFiles) {
  // The message is looked for as a part of the tool's error text. Counts in it are what the tool
  // found: taking away one of three fonts gives "2 fonts".
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* message;
  } cases[] = {
      {"a stray file", [](const fs::path& d) { test::write_file(d / "favicon.svg", "<svg/>"); },
       "unexpected file favicon.svg"},
      {"a source map", [](const fs::path& d) { test::write_file(d / "assets/page.js.map", "{}"); },
       "unexpected file assets/page.js.map"},
      {"a nested file", [](const fs::path& d) { test::write_file(d / "assets/sub/x.woff2", "x"); },
       "unexpected file assets/sub/x.woff2"},
      {"a missing font", [](const fs::path& d) { fs::remove(d / "assets/font-c.woff2"); }, "2 fonts"},
      {"a third script", [](const fs::path& d) { test::write_file(d / "assets/more.js", ""); }, "3 scripts"},
      {"no page", [](const fs::path& d) { fs::remove(d / "index.html"); }, "index.html is missing"},
      {"a second page", [](const fs::path& d) { test::write_file(d / "assets/index.html", ""); },
       "unexpected file assets/index.html"},
  };
  for (const Case& c : cases) {
    // Starts again from the whole page, so that each case differs from it by its own change only.
    fs::remove_all(dist());
    fs::copy(kPage, dist(), fs::copy_options::recursive);
    c.change(dist());
    Output out = embed();
    EXPECT_FALSE(out.status.success()) << c.name;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << c.name << ": " << out.err;
    // The output is not removed between cases, so a file left behind by one refusal would fail the
    // cases after it as well.
    EXPECT_FALSE(fs::exists(output())) << c.name;
  }
}

}  // namespace
}  // namespace kv
