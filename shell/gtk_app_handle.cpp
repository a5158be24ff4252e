/*
 * Carries out the application's requests to the desktop through the bridge, the native panels,
 * GLib, D-Bus and child processes. Operations that can fail return their reason as text. The three
 * pick methods share the window given to set_window, the shortcut methods share the table of bound
 * keys, and opening a link or a folder goes through start_detached, which waits for the launch but
 * not for the program's end.
 */
#include "shell/gtk_app_handle.h"

#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>

#include <keybinder.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include "desktop/app_identity.h"
#include "engine/base/atomic_write.h"
#include "engine/base/os_error.h"
#include "engine/base/process.h"
#include "shell/autostart.h"
#include "shell/dialogs.h"
#include "shell/shortcut_keys.h"

namespace kv::shell {

namespace fs = std::filesystem;

namespace {

// Starts a child that nobody waits for, but that is still reaped: a thread of
// its own starts it (so the child's parent-death signal is tied to a thread
// that lives as long as the child) and waits for it.
std::expected<void, std::string> start_detached(std::vector<std::string> argv) {
  // Shared with the thread, which goes on using it after this function has returned.
  auto started = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = started->get_future();
  try {
    std::thread([argv = std::move(argv), started] {
      try {
        SpawnOptions options;
        options.in = Stdio::Inherit;
        options.out = Stdio::Inherit;
        options.err = Stdio::Inherit;
        auto child = Child::spawn(argv, options);
        if (!child) {
          started->set_value(std::unexpected(child.error()));
          return;
        }
        // Answered before the wait below; otherwise the caller would block until the started
        // program exits.
        started->set_value({});
        child->wait();
      } catch (...) {
        // set_value throws if an answer was already given, as when wait() fails after a successful
        // start; the first answer then stands.
        try {
          started->set_value(std::unexpected("cannot start " + argv.front()));
        } catch (...) {
        }
      }
    }).detach();
  } catch (const std::exception& e) {
    // std::thread throws when the system cannot create another thread.
    return std::unexpected(e.what());
  }
  return result.get();
}

// Takes ownership: the message is copied before the GError is freed, and null gives a generic
// text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

GtkAppHandle::GtkAppHandle(Bridge& bridge, std::shared_ptr<AssetScope> scope, fs::path executable)
    : bridge_(bridge), scope_(std::move(scope)), executable_(std::move(executable)) {}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  bridge_.emit(event, std::move(payload_json));
}

std::string GtkAppHandle::version() const { return std::string(kAppVersion); }

std::expected<void, std::string> GtkAppHandle::allow_asset_folder(const fs::path& folder) {
  return scope_->allow_folder(folder);
}

// `self` is the `this` given to keybinder_bind. The payload is the JSON literal null, as the event
// carries no data.
void GtkAppHandle::on_shortcut(const char*, void* self) {
  static_cast<GtkAppHandle*>(self)->emit("global-clip", "null");
}

std::expected<void, std::string> GtkAppHandle::register_shortcut(std::string_view shortcut) {
  auto accelerator = shortcut_accelerator(shortcut);
  if (!accelerator) return std::unexpected("unknown shortcut " + std::string(shortcut));
  // Keybinder is set up once, by the first registration that finds an X11 display; on another
  // display the call fails and a later one checks again.
  if (!keybinder_ready_) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::unexpected("system-wide shortcuts need an X11 session");
    keybinder_init();
    keybinder_ready_ = true;
  }
  // A repeated registration succeeds without binding again, so each entry in shortcuts_ stands for
  // one bind.
  if (shortcuts_.contains(shortcut)) return {};
  if (!keybinder_bind(accelerator->c_str(), &GtkAppHandle::on_shortcut, this))
    return std::unexpected("the key combination is taken by another program");
  // Recorded only after a successful bind, so unregister_shortcut has no entry for a key that was
  // refused.
  shortcuts_.emplace(std::string(shortcut), *accelerator);
  return {};
}

void GtkAppHandle::unregister_shortcut(std::string_view shortcut) {
  auto it = shortcuts_.find(shortcut);
  if (it == shortcuts_.end()) return;
  // Unbinding needs the same accelerator text and callback as the bind, which is why the map keeps
  // the text. It has to come before the erase, which destroys that string.
  keybinder_unbind(it->second.c_str(), &GtkAppHandle::on_shortcut);
  shortcuts_.erase(it);
}

std::expected<bool, std::string> GtkAppHandle::autostart_enabled() { return shell::autostart_enabled(); }

std::expected<void, std::string> GtkAppHandle::set_autostart(bool on) { return shell::set_autostart(on, executable_); }

std::optional<fs::path> GtkAppHandle::pick_folder(std::string_view title, const fs::path& start) {
  return run_panel(window_, {PanelRequest::Kind::Folder, std::string(title), start, {}, {}});
}

std::optional<fs::path> GtkAppHandle::pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) {
  // With no start folder, GTK chooses where the panel opens.
  return run_panel(window_, {PanelRequest::Kind::Open, std::string(title), std::nullopt, {}, filters});
}

std::optional<fs::path> GtkAppHandle::pick_save_file(std::string_view title, const fs::path& start,
                                                     std::string_view suggested_name,
                                                     const std::vector<FileFilter>& filters) {
  return run_panel(window_,
                   {PanelRequest::Kind::Save, std::string(title), start, std::string(suggested_name), filters});
}

std::expected<void, std::string> GtkAppHandle::open_in_browser(std::string_view url) {
  return start_detached({"xdg-open", std::string(url)});
}

std::expected<void, std::string> GtkAppHandle::reveal_in_file_manager(const fs::path& file) {
  // The file manager's own "show this item" call, when one answers on the
  // session bus; else the folder opens in whatever opens folders.
  GError* error = nullptr;
  // The returned connection is a reference of our own, released on both the success and the
  // fallback path.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
      const gchar* uris[] = {uri, nullptr};
      // "^as" takes a null-terminated array of strings, here the single URI. The call waits at
      // most 5000 ms; its error is not collected, since a null reply is enough to fall back to
      // opening the folder.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_free(uri);
      if (reply) {
        g_variant_unref(reply);
        g_object_unref(bus);
        return {};
      }
    }
    g_object_unref(bus);
  } else {
    g_clear_error(&error);
  }
  // For /videos/a.mp4 this opens /videos, without selecting the file.
  return start_detached({"xdg-open", file.parent_path().string()});
}

std::expected<void, std::string> GtkAppHandle::move_to_trash(const fs::path& file) {
  GFile* target = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  // When the Trash cannot take the file, GLib's message is returned and the file is not deleted
  // instead.
  gboolean moved = g_file_trash(target, nullptr, &error);
  g_object_unref(target);
  if (!moved) return std::unexpected(take_error(error));
  return {};
}

// Replaces the running process with a fresh start of the executable, so it returns only on
// failure. `args` excludes the program name: {"--x"} becomes {program, "--x", null}.
std::expected<void, std::string> GtkAppHandle::restart(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = executable_.string();
  argv.push_back(program.data());
  // execv wants writable char pointers. The copies are complete before a pointer is taken, as a
  // growing vector could move the strings.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered stdio output lives in the memory that execv discards, so it is written out first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::unexpected(os_error_text(errno));
}

}  // namespace kv::shell
