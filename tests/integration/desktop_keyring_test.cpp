// The desktop keyring through a real Secret Service (gnome-keyring-daemon on a
// private session bus), and the keyring's time-out when the bus is missing or
// never answers.
#include "shell/desktop_keyring.h"

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "desktop/secrets/keyring.h"
#include "desktop/secrets/secret_store.h"
#include "engine/base/process.h"
#include "support/required_tools.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another tool's schema name: items are found by their attributes alone.
const SecretSchema kOtherTool = {"org.example.OtherTool",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

SpawnOptions quiet(Stdio in = Stdio::Null) {
  SpawnOptions options;
  options.in = in;
  options.out = Stdio::Null;
  options.err = Stdio::Null;
  return options;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A session bus and a Secret Service of our own, with the login keyring
// created and unlocked.
class PrivateSecretService {
 public:
  std::string skip_reason;

  PrivateSecretService(const test::TempHome& home)
      : runtime_(home.path() / "run"), no_display_("DISPLAY", std::nullopt) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    const fs::path socket = runtime_ / "bus";
    // A bus that starts no service on demand: with the system's session
    // configuration, a call that comes before our daemon owns its name would
    // start a second daemon without the password, and that one could take the
    // name with a locked (or no) login keyring.
    const fs::path config = home.path() / "bus.conf";
    test::write_file(config,
                     "<busconfig>\n"
                     "  <type>session</type>\n"
                     "  <listen>unix:path=" +
                         socket.string() +
                         "</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n");
    auto bus = Child::spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()}, quiet());
    if (!bus) {
      skip_reason = "dbus-daemon could not start: " + bus.error();
      return;
    }
    bus_.emplace(std::move(*bus));
    if (!wait_for([&] { return fs::exists(socket); }, 10s)) {
      skip_reason = "dbus-daemon did not open its socket";
      return;
    }
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
    auto keyring =
        Child::spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, quiet(Stdio::Pipe));
    if (!keyring) {
      skip_reason = "gnome-keyring-daemon could not start: " + keyring.error();
      return;
    }
    keyring_.emplace(std::move(*keyring));
    const int in = keyring_->take_stdin();
    (void)!write(in, "kv-test-password", 16);
    close(in);
  }

  bool daemon_running() { return keyring_ && !keyring_->try_wait(); }

 private:
  fs::path runtime_;
  test::ScopedEnv no_display_;
  std::optional<test::ScopedEnv> runtime_env_;
  std::optional<test::ScopedEnv> bus_env_;
  std::optional<Child> bus_;
  std::optional<Child> keyring_;
};

// Stores an item the way an earlier version (or any tool) would have, waiting
// for the daemon to come up. Empty when stored, else why not.
std::string store_item(const char* account, const char* value) {
  std::string store_error;
  const bool stored = wait_for(
      [&] {
        GError* error = nullptr;
        const gboolean ok =
            secret_password_store_sync(&kOtherTool, SECRET_COLLECTION_DEFAULT, "KESTRAVO item", value, nullptr, &error,
                                       "service", "com.kestravo.desktop", "account", account, nullptr);
        if (error) {
          store_error = error->message;
          g_error_free(error);
        }
        return ok == TRUE;
      },
      20s);
  if (stored) return "";
  return store_error.empty() ? "not stored" : store_error;
}

std::unique_ptr<SecretStore> store_in(const test::TempHome& home, std::shared_ptr<Keyring> keyring) {
  return std::make_unique<SecretStore>(SecretStore::Sources{
      .data_dir = [data = home.data_dir()] { return data; },
      .machine_id = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); },
      .keyring = std::move(keyring),
  });
}

TEST(DesktopKeyring, ItemOfARealSecretServiceIsCopiedIntoTheFileOnce) {
  test::TempHome home;
  PrivateSecretService service(home);
  if (!service.skip_reason.empty()) KV_SKIP_UNLESS_TOOLS_REQUIRED(service.skip_reason);

  const std::string store_error = store_item("youtube", "{\"channel\":\"Ana\",\"refresh_token\":\"1//old\"}");
  if (!store_error.empty() && !service.daemon_running())
    KV_SKIP_UNLESS_TOOLS_REQUIRED("gnome-keyring-daemon could not start: " << store_error);
  ASSERT_EQ(store_error, "");

  std::shared_ptr<Keyring> keyring = make_desktop_keyring();
  EXPECT_EQ(keyring->lookup("youtube").kind, KeyringAnswer::Kind::Found);
  EXPECT_EQ(keyring->lookup("tiktok").kind, KeyringAnswer::Kind::NotFound);

  auto store = store_in(home, keyring);
  EXPECT_EQ(store->get("youtube"), "{\"channel\":\"Ana\",\"refresh_token\":\"1//old\"}");
  EXPECT_EQ(store->get("tiktok"), std::nullopt);
  const std::string file = test::read_file(home.data_dir() / "secrets.json");
  EXPECT_NE(file.find("\"youtube\":\""), std::string::npos);
  EXPECT_EQ(file.find("1//old"), std::string::npos);
  EXPECT_NE(file.find("\"tiktok\":\"\""), std::string::npos);

  // The keyring item is left in place; the file answers from now on.
  auto still = keyring->lookup("youtube");
  EXPECT_EQ(still.kind, KeyringAnswer::Kind::Found);
  GError* error = nullptr;
  secret_password_clear_sync(&kOtherTool, nullptr, &error, "service", "com.kestravo.desktop", "account", "youtube",
                             nullptr);
  if (error) g_error_free(error);
  EXPECT_EQ(keyring->lookup("youtube").kind, KeyringAnswer::Kind::NotFound);
  EXPECT_EQ(store->get("youtube"), "{\"channel\":\"Ana\",\"refresh_token\":\"1//old\"}");
}

// An item in a locked collection exists but cannot be read without a prompt:
// the lookup answers Failed (asked again later), never NotFound, which would
// leave a tombstone and lose the item for good.
TEST(DesktopKeyring, ItemOfALockedCollectionIsAFailureNotAnAbsence) {
  test::TempHome home;
  PrivateSecretService service(home);
  if (!service.skip_reason.empty()) KV_SKIP_UNLESS_TOOLS_REQUIRED(service.skip_reason);
  const std::string store_error = store_item("tiktok", "{\"name\":\"Ana\",\"refresh_token\":\"old\"}");
  if (!store_error.empty() && !service.daemon_running())
    KV_SKIP_UNLESS_TOOLS_REQUIRED("gnome-keyring-daemon could not start: " << store_error);
  ASSERT_EQ(store_error, "");

  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(secrets) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(locked, 1) << (error ? error->message : "not locked");
  ASSERT_TRUE(secret_collection_get_locked(collection));
  g_object_unref(collection);
  g_object_unref(secrets);

  std::shared_ptr<Keyring> keyring = make_desktop_keyring(2s);
  EXPECT_EQ(keyring->lookup("tiktok").kind, KeyringAnswer::Kind::Failed);
  EXPECT_EQ(keyring->lookup("youtube").kind, KeyringAnswer::Kind::NotFound);

  auto store = store_in(home, keyring);
  EXPECT_EQ(store->get("tiktok"), std::nullopt);
  EXPECT_FALSE(fs::exists(home.data_dir() / "secrets.json")) << "nothing remembered for a locked item";
}

TEST(DesktopKeyring, MissingOrSilentBusAnswersFailedWithoutHanging) {
  test::TempDir dir;
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto keyring = make_desktop_keyring(300ms);
  {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
    EXPECT_EQ(keyring->lookup("youtube").kind, KeyringAnswer::Kind::Failed);
  }
  // A socket that accepts connections and never says a word.
  const fs::path path = dir.path() / "silent";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path.string());
    EXPECT_EQ(keyring->lookup("youtube").kind, KeyringAnswer::Kind::Failed);
  }
  close(listener);
}

}  // namespace
}  // namespace kv
