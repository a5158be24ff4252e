// The asset route over real loopback HTTP: what it serves, how, and every
// way a request can try to reach a file it must not.
#include "shell/asset_server.h"

#include <cctype>

#include <httplib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

// Each path component percent-encoded, "/" kept: the page's own encoding.
std::string encode_path(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = root() / "clips/Mañana clip #1.mp4";
    test::write_file(clip_, "0123456789abcdef");
    test::write_file(root() / "clips/thumb.JPG", "jpeg");
    test::write_file(root() / "secret.txt", "secret");
    test::write_file(root() / "data/settings.json", "{}");
    test::write_file(root() / "data/brand/logo.png", "png");
    fs::create_directories(root() / "clips/%2e%2e");
    auto scope =
        std::make_shared<AssetScope>(std::vector<fs::path>{root() / "clips", root() / "data/brand"}, root() / "data");
    auto server = AssetServer::start(scope);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_url_encode(false);
    // The part of the base after the origin: "/TOKEN".
    token_path_ = server_->base().substr(server_->origin().size());
  }

  const fs::path& root() const { return dir_.path(); }
  std::string url(const fs::path& file) const { return token_path_ + encode_path(file.string()); }

  test::TempDir dir_;
  fs::path clip_;
  std::unique_ptr<AssetServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_path_;
};

TEST_F(AssetServerTest, ServesAFileWithItsTypeAndRanges) {
  EXPECT_TRUE(server_->base().starts_with(fmt::format("http://127.0.0.1:{}/", server_->port())));
  EXPECT_GE(token_path_.size(), 33u);  // "/" and at least 128 random bits in hex

  auto whole = client_->Get(url(clip_));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789abcdef");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  // What the media player asks for; ranges that run past the end are cut at
  // it, several ranges get the whole file, a malformed header is refused by
  // the HTTP library itself.
  struct RangeCase {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } ranges[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
      {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
      {"bytes=0-", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=15-100", 206, "f", "bytes 15-15/16"},
      {"bytes=-3", 206, "def", "bytes 13-15/16"},
      {"bytes=-100", 206, "0123456789abcdef", "bytes 0-15/16"},
      {"bytes=0-1,4-5", 200, "0123456789abcdef", ""},
      {"bytes=x-", 416, "", ""},
      {"items=0-1", 416, "", ""},
      {"bytes=16-", 416, "", "bytes */16"},
      {"bytes=100-200", 416, "", "bytes */16"},
      {"bytes=-0", 416, "", "bytes */16"},
  };
  for (const RangeCase& c : ranges) {
    auto res = client_->Get(url(clip_), {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
  }

  auto head = client_->Head(url(clip_));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "16");
  EXPECT_TRUE(head->body.empty());

  auto image = client_->Get(url(root() / "clips/thumb.JPG") + "?v=2");  // a page's cache-buster
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
}

TEST_F(AssetServerTest, RefusesEveryOtherRequest) {
  const std::string port = std::to_string(server_->port());
  std::string wrong_token = token_path_;
  wrong_token[1] = wrong_token[1] == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"outside the scope", "GET", url(root() / "secret.txt"), {}, 403},
      {"the data folder's settings", "GET", url(root() / "data/settings.json"), {}, 403},
      {"the brand folder", "GET", url(root() / "data/brand/logo.png"), {}, 200},
      {"encoded dot-dot", "GET", token_path_ + root().string() + "/clips/%2e%2e/secret.txt", {}, 403},
      {"plain dot-dot", "GET", token_path_ + root().string() + "/clips/../secret.txt", {}, 403},
      {"decoded only once", "GET", token_path_ + root().string() + "/clips/%252e%252e/secret.txt", {}, 404},
      {"missing file", "GET", url(root() / "clips/none.mp4"), {}, 404},
      {"a folder", "GET", url(root() / "clips"), {}, 404},
      {"wrong token", "GET", wrong_token + encode_path(clip_.string()), {}, 404},
      {"no token", "GET", encode_path(clip_.string()), {}, 404},
      {"token only", "GET", token_path_ + "/", {}, 404},
      {"bad escape", "GET", token_path_ + "/tmp/%zz", {}, 400},
      {"NUL byte", "GET", url(clip_) + "%00.jpg", {}, 400},
      {"other host", "GET", url(clip_), {{"Host", "localhost:" + port}}, 403},
      {"foreign host", "GET", url(clip_), {{"Host", "evil.example"}}, 403},
      {"POST", "POST", url(clip_), {}, 405},
      {"DELETE", "DELETE", url(clip_), {}, 405},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    req.headers = c.headers;
    auto res = client_->send(req);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status >= 400) {
      EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.name;
    }
  }
}

TEST_F(AssetServerTest, ServesFromAFolderOnceItIsAdmitted) {
  auto scope = std::make_shared<AssetScope>(std::vector<fs::path>{}, root() / "data");
  auto server = AssetServer::start(scope);
  ASSERT_TRUE(server.has_value());
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_url_encode(false);
  std::string target = (*server)->base().substr((*server)->origin().size()) + encode_path(clip_.string());
  EXPECT_EQ(client.Get(target)->status, 403);
  ASSERT_TRUE(scope->allow_folder(root() / "clips").has_value());
  EXPECT_EQ(client.Get(target)->status, 200);
  // Two servers never share a token.
  EXPECT_NE((*server)->base().substr((*server)->origin().size()), token_path_);
}

TEST(AssetMimeType, KnowsTheMediaThePageShows) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "video/mp4"},
      {"a.MP4", "video/mp4"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.m4a", "audio/mp4"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.webm", "video/webm"},
      {"a.mov", "video/quicktime"},
      {"noext", "application/octet-stream"},
      {"dir.mp4/file", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(asset_mime_type(name), mime) << name;
}

}  // namespace
}  // namespace kv::shell
