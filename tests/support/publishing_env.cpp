#include "support/publishing_env.h"

#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include "desktop/publishing/tiktok_token.h"
#include "desktop/publishing/youtube_token.h"
#include "desktop/secrets/secret_store.h"
#include "support/command_harness.h"
#include "support/fake_tools.h"

namespace kv::test {

namespace {

// "http://host:port" and "/path?query" of a URL.
std::pair<std::string, std::string> split_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto path_start = url.find_first_of("/?", scheme_end == std::string::npos ? 0 : scheme_end + 3);
  if (path_start == std::string::npos) return {url, "/"};
  // "http://127.0.0.1:5000?code=A" asks for "/?code=A".
  const std::string path = url[path_start] == '?' ? "/" + url.substr(path_start) : url.substr(path_start);
  return {url.substr(0, path_start), path};
}

}  // namespace

// Members declared before state are built first, so the fake's addresses are already in the
// environment when make_test_state runs.
PublishingEnv::PublishingEnv() : state(make_test_state()) {
  for (std::string base : {"youtube", "tiktok"})
    for (std::string suffix : {std::string(), "@" + std::string(kProfileA), "@" + std::string(kProfileB)})
      if (!secret_delete(base + suffix)) std::abort();
}

std::filesystem::path PublishingEnv::clip(const std::string& name, std::uint64_t size, bool sparse) {
  std::filesystem::create_directories(home.clips_dir());
  const auto path = home.clips_dir() / name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // At size 0 the last mark's size - 1 wraps round, but the size > 0 test stops it before any
  // write.
  if (sparse) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    // A few marks so that every range has bytes of its own.
    for (std::uint64_t at : {std::uint64_t{0}, size / 2, size - 1})
      if (size > 0 && pwrite(fd, "K", 1, static_cast<off_t>(at)) != 1) std::abort();
  } else {
    std::string bytes(size, '\0');
    // The letters repeat every 26 bytes: byte 27 is 'b' again.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  close(fd);
  return path;
}

void PublishingEnv::connect_youtube(const std::string& token) {
  if (!secret_set(youtube_account_name(), R"({"channel":"Mi canal","refresh_token":"1//refresh-stored"})")) std::abort();
  store_youtube_token(*state, token, 3600);
}

void PublishingEnv::connect_tiktok(const std::string& token) {
  const std::string name = tiktok_account_name();
  if (!save_tiktok_account(name, {"Creadora", "rft.stored-0001"})) std::abort();
  store_tiktok_token(*state, name, state->tiktok_api.token_cache.generation(), token, 86400);
}

StandInBrowser::StandInBrowser() {
  write_script(bin_.path() / "xdg-open", "printf '%s\\n' \"$1\" >> " + shell_quote((bin_.path() / "urls").native()));
  path_ = std::make_unique<ScopedEnv>("PATH", bin_.path().string() + ":/usr/bin:/bin");
}

// Members go in reverse order: PATH is put back before the folder it names is removed.
StandInBrowser::~StandInBrowser() = default;

std::optional<std::string> StandInBrowser::next_url() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> lines;
    std::string text = std::filesystem::exists(bin_.path() / "urls") ? read_file(bin_.path() / "urls") : "";
    // Only text ended by a newline counts, so a URL still being written waits for the next round.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    // The file is read whole each time and seen_ skips what was handed out: with two lines and
    // seen_ at 1, the second is returned.
    if (lines.size() > seen_) return lines[seen_++];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

BrowserVisit StandInBrowser::sign_in(const std::string& page_url) {
  auto [page_host, page_path] = split_url(page_url);
  httplib::Client provider(page_host);
  auto page = provider.Get(page_path);
  // The client does not follow redirects by itself, so the 302 shows here; a visit with status 0
  // means that a step failed.
  if (!page || page->status != 302) return {};
  auto [listener_host, redirect_path] = split_url(page->get_header_value("Location"));
  httplib::Client listener(listener_host);
  auto landed = listener.Get(redirect_path);
  if (!landed) return {};
  return {landed->status, landed->get_header_value("Content-Type"), landed->body};
}

std::optional<std::string> stored_secret(const std::string& name) { return secret_get(name); }

}  // namespace kv::test
