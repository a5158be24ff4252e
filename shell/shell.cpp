/*
 * Builds the application window around a web view and runs the GTK loop until that window is
 * destroyed. Shell::build starts the asset server first, because its origin goes into the content
 * policy and its base into a script injected in the page. The scheme, the bridge, the view and the
 * window are then tied together through one Impl, which signal callbacks receive as a raw pointer.
 * Shell::run delivers the ready callback from inside the loop.
 */
#include "shell/shell.h"

#include <cstdlib>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_identity.h"
#include "desktop/asset_scope.h"
#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "shell/app_scheme.h"
#include "shell/asset_server.h"
#include "shell/csp.h"
#include "shell/gtk_app_handle.h"

namespace kv::shell {

namespace fs = std::filesystem;

Context generate_context(EmbeddedAssets assets) { return Context{WindowRecord{}, assets}; }

// Signal handlers and the app scheme hold raw pointers into this object, so it has to stay at one
// address; moving the owning unique_ptr does not move it. `handle` refers to `bridge` and is
// declared after it, so it is destroyed first.
struct Shell::Impl {
  Context context;
  ShellOptions options;
  AppSchemeContent scheme;
  std::unique_ptr<AssetServer> assets;
  Bridge bridge;
  std::unique_ptr<GtkAppHandle> handle;
  // Owned by GTK; `window` and `view` go back to null when the window is destroyed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> ready;
};

namespace {

// A missing videos folder or HOME leaves that variable at its default rather than failing the
// start.
std::shared_ptr<AssetScope> builtin_scope() {
  AssetScopeVars vars;
  if (const char* video = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)) vars.video = fs::path(video);
  if (const char* home = std::getenv("HOME")) vars.home = fs::path(home);
  vars.app_data = app_data_dir();
  return std::make_shared<AssetScope>(expand_asset_patterns(kBuiltinAssetPatterns, vars), app_data_dir());
}

// Only the app's own origin is shown in the window; links elsewhere and new
// windows are refused. A secure link that the user clicked to open in a new
// window (target "_blank") goes to the user's browser instead: nothing a
// script opens by itself, and no other scheme, leaves the window that way.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && webkit_navigation_action_is_user_gesture(action) && std::string_view(uri).starts_with("https://")) {
      // A failure to start the browser has no one to tell: the page goes on.
      (void)static_cast<Shell::Impl*>(data)->handle->open_in_browser(uri);
    }
    // Refused in either case: even a link handed to the browser opens no window here.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address counts as foreign.
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default, which covers the app's own navigations and the
  // response decisions.
  return FALSE;
}

// Automation drives the window's existing view; no second one is created.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::Impl*>(data)->view;
}

// `data` is the Impl, passed on so that on_automation_create_view can reach the view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// A JSON object is also a valid JavaScript expression, so a base B gives
// Object.freeze({"assetBase":"B"}). Freezing keeps page scripts from replacing the value later.
std::string asset_base_script(const std::string& base) {
  std::string config;
  JsonWriter(config).begin_object().key("assetBase").string(base).end_object();
  return "window.__KESTRAVO__ = Object.freeze(" + config + ");";
}

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

std::expected<std::unique_ptr<Shell>, std::string> Shell::build(const Context& context, const ShellOptions& options) {
  // Set before GTK starts, since GDK derives the window's default class from the program name.
  g_set_prgname("kestravo");
  g_set_application_name(std::string(kProductName).c_str());
  // Unlike gtk_init, this returns when no display opens, so the caller gets an error instead of
  // the process ending.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  s.context = context;
  s.options = options;

  auto scope = builtin_scope();
  auto server = AssetServer::start(scope);
  if (!server) return std::unexpected(server.error());
  s.assets = std::move(*server);
  s.scheme = {context.assets, content_security_policy(s.assets->origin(), context.assets.script_hashes)};
  // The server and the handle share one scope, so a folder allowed through allow_asset_folder
  // lands in the scope the server was started with.
  s.handle = std::make_unique<GtkAppHandle>(s.bridge, scope, options.executable);

  WebKitWebContext* web_context = webkit_web_context_get_default();
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
  }
  // Registered before the view loads the app page, which is served under this scheme.
  register_app_scheme(web_context, &s.scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  s.bridge.attach(content);
  std::string script = asset_base_script(s.assets->base());
  // Injected at document start, so the base is set before the page's own scripts run, and in the
  // top frame only. The two null lists put no limit on the addresses it applies to.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // These properties can be set only at construction, hence g_object_new. The automation flag lets
  // a session take over this view.
  s.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  const auto& bg = context.window.background;
  // Bytes become fractions from 0 to 1: 255 gives 1.0 and 51 gives 0.2.
  GdkRGBA background{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(s.view, &background);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
  s.bridge.set_view(s.view);

  const WindowRecord& record = context.window;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_widget_set_name(s.window, record.label.c_str());
  gtk_window_set_title(window, record.title.c_str());
  gtk_window_set_default_size(window, record.width, record.height);
  GdkGeometry hints{};
  hints.min_width = record.min_width;
  hints.min_height = record.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  // The window gets the same colour as the view, without alpha, so no other shade shows where the
  // view has not painted: 26, 27, 30 becomes #1A1B1E.
  gchar* rule = g_strdup_printf("window { background-color: #%02X%02X%02X; }", bg[0], bg[1], bg[2]);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // The view goes down with the window that contains it, so the bridge, the Impl and the handle
  // drop their pointers before the loop is told to quit.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->bridge.set_view(nullptr);
                     self->view = nullptr;
                     self->window = nullptr;
                     self->handle->set_window(nullptr);
                     gtk_main_quit();
                   }),
                   impl.get());
  s.handle->set_window(window);
  // The view asks to be closed (the automation session ending it): the
  // window goes, and with it the application.
  g_signal_connect(s.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     // Leads into the destroy handler above, which ends the loop. The check covers
                     // a close that arrives after the window has gone.
                     if (self->window) gtk_widget_destroy(self->window);
                   }),
                   impl.get());

  webkit_web_view_load_uri(s.view, std::string(kAppPage).c_str());
  gtk_widget_show_all(s.window);
  gtk_window_present(window);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

// The reference is valid as long as this Shell.
AppHandle& Shell::app_handle() { return *impl_->handle; }

// Meant for the time between build and run: page messages arrive through the main loop, which run
// starts.
void Shell::on_command(Bridge::Handler handler) { impl_->bridge.set_handler(std::move(handler)); }

// Blocks until the window's destroy handler quits the loop. `ready` runs on the main thread from
// inside the loop, and its high priority puts it ahead of sources at default priority.
void Shell::run(std::function<void()> ready) {
  impl_->ready = std::move(ready);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        if (self->ready) {
          // Moved to a local so that whatever it captured is freed right after the call. The
          // member is then cleared explicitly, because a moved-from std::function has no specified
          // state.
          auto ready = std::move(self->ready);
          self->ready = nullptr;
          ready();
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
}

}  // namespace kv::shell
