#pragma once
// What the publishing tests share: a fresh HOME, the loopback fake of every
// publishing service with the application's addresses and client
// credentials pointed at it, a state as start-up builds it, and a stand-in
// browser: a stand-in xdg-open on PATH that hands each URL it is given to
// the test, which then plays the browser.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app_state.h"
#include "fakes/fake_youtube_api.h"
#include "support/temp_home.h"

namespace kv::test {

inline constexpr const char* kGoogleClientId = "id-1.apps.example";
inline constexpr const char* kGoogleClientSecret = "GOCSPX-secret-google";
inline constexpr const char* kTikTokClientKey = "awkey0123456789abc";
inline constexpr const char* kTikTokClientSecret = "TikTokSecret0123456789abcdefABCD";
// Client profiles the tests switch between.
inline constexpr const char* kProfileA = "0a1b2c3d4e5f";
inline constexpr const char* kProfileB = "b0b1b2b3b4b5";

struct PublishingEnv {
  TempHome home;
  FakeYouTubeApi fake;
  ScopedEnv google_accounts{"KESTRAVO_GOOGLE_ACCOUNTS_URL", fake.url()};
  ScopedEnv google_token{"KESTRAVO_GOOGLE_TOKEN_URL", fake.url()};
  ScopedEnv youtube_api{"KESTRAVO_YOUTUBE_API_URL", fake.url()};
  ScopedEnv tiktok_auth{"KESTRAVO_TIKTOK_AUTH_URL", fake.url()};
  ScopedEnv tiktok_api{"KESTRAVO_TIKTOK_API_URL", fake.url()};
  ScopedEnv backend{"KESTRAVO_BACKEND_URL", fake.url()};
  ScopedEnv google_id{"KESTRAVO_GOOGLE_CLIENT_ID", kGoogleClientId};
  ScopedEnv google_secret{"KESTRAVO_GOOGLE_CLIENT_SECRET", kGoogleClientSecret};
  ScopedEnv tiktok_key{"KESTRAVO_TIKTOK_CLIENT_KEY", kTikTokClientKey};
  ScopedEnv tiktok_secret{"KESTRAVO_TIKTOK_CLIENT_SECRET", kTikTokClientSecret};
  std::unique_ptr<AppState> state;

  // The process keeps one secrets store: the accounts of earlier tests are
  // forgotten first.
  PublishingEnv();
  // A clip of `size` bytes in the clips folder (sparse when `sparse`).
  std::filesystem::path clip(const std::string& name, std::uint64_t size, bool sparse = false);
  // A stored account for the current profile, a valid cached token with it.
  void connect_youtube(const std::string& token = "ya29.cached");
  void connect_tiktok(const std::string& token = "act.cached");
};

// What a browser got from the loopback listener.
struct BrowserVisit {
  int status = 0;
  std::string content_type;
  std::string body;
};

class StandInBrowser {
 public:
  StandInBrowser();
  ~StandInBrowser();
  // The next URL handed to xdg-open (nothing after 20 s).
  std::optional<std::string> next_url();
  // Opens the provider's page (at the fake) and follows its 302 to the
  // loopback listener; what the listener answered.
  BrowserVisit sign_in(const std::string& page_url);

 private:
  TempDir bin_;
  std::unique_ptr<ScopedEnv> path_;
  std::size_t seen_ = 0;
};

// A stored secret value by name, or nothing.
std::optional<std::string> stored_secret(const std::string& name);

}  // namespace kv::test
