#pragma once
// The command bridge between the page and the native side.
//
// The page posts {name, args} to the script message handler "kestravo"
// (args: the arguments as JSON text, so integers stay integers) and gets a
// promise that settles with {ok: true, value: "<JSON text>"} or
// {ok: false, error: "<text>"}. Events reach the page as calls of
// window.__kestravo_event(name, payload).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "desktop/commands/reply.h"

namespace kv::shell {

class Bridge {
 public:
  // Called on the main thread for every command. Returns false for an
  // unknown name, without answering (the bridge then answers
  // "Command NAME not found").
  using Handler = std::function<bool(std::string_view name, std::string args_json, bool bytes_payload, Reply reply)>;

  // Main thread. Registers the message handler on the view's content manager.
  void attach(WebKitUserContentManager* manager);
  // Main thread. The view that events go to (null when it is gone).
  void set_view(WebKitWebView* view) { view_ = view; }
  // Main thread.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  // Any thread. Sends the event to the page; `payload_json` must be JSON text.
  // Events for a page that is not there, or with a payload that is not JSON,
  // are dropped.
  void emit(std::string_view event, std::string payload_json);

  // The script that delivers one event, or nothing when the payload is not
  // JSON text or the name not UTF-8.
  static std::optional<std::string> event_script(std::string_view event, std::string_view payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  WebKitWebView* view_ = nullptr;
  Handler handler_;
};

}  // namespace kv::shell
