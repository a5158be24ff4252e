/*
 * Carries commands from the page to the native handler, and events back to the page. on_message
 * unpacks the posted object, runs the handler and settles the page's promise through answer. A
 * reply given while the handler runs is parked and delivered once it returns; a later one travels
 * through run_on_main. emit has event_script build a script and evaluates it on the main thread.
 * The signal and the queued events hold the Bridge as a bare pointer, so it must outlive them.
 */
#include "shell/bridge.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/core/json_writer.h"
#include "engine/base/utf8.h"
#include "shell/main_thread.h"

namespace kv::shell {

namespace {

constexpr const char* kHandlerName = "kestravo";

// One call from the page, from its arrival to its one answer. The WebKit
// objects are touched only on the main thread.
struct PendingCall {
  // Guards dispatching and early, which a Reply may touch on another thread while on_message is
  // still at work.
  std::mutex mutex;
  bool dispatching = true;                            // the handler has not returned yet
  std::optional<std::pair<bool, std::string>> early;  // an answer given while it ran
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

// The whole text of a string value, NUL bytes included: read as a C string
// ("app_version\0junk") it would end at the first one and name another
// command.
std::string whole_string(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // g_bytes_get_data can give null for an empty string, so an empty literal stands in for it.
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// Main thread. Settles the page's promise once; later calls do nothing.
void answer(PendingCall& call, bool ok, const std::string& body) {
  if (!call.reply) return;
  JSCValue* result = jsc_value_new_object(call.context, nullptr, nullptr);
  JSCValue* flag = jsc_value_new_boolean(call.context, ok);
  const std::string text = lossy_utf8(body);
  // The text goes in with its length, so a NUL byte inside the body does not cut the value short.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* content = jsc_value_new_string_from_bytes(call.context, bytes);
  g_bytes_unref(bytes);
  jsc_value_object_set_property(result, "ok", flag);
  jsc_value_object_set_property(result, ok ? "value" : "error", content);
  webkit_script_message_reply_return_value(call.reply, result);
  g_object_unref(content);
  g_object_unref(flag);
  g_object_unref(result);
  // Gives back the two references on_message took. Clearing the pointers is what makes the check
  // at the top ignore a second answer.
  webkit_script_message_reply_unref(call.reply);
  g_object_unref(call.context);
  call.reply = nullptr;
  call.context = nullptr;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) out = whole_string(value);
  g_object_unref(value);
  return out;
}

}  // namespace

void Bridge::attach(WebKitUserContentManager* manager) {
  // Connected before the handler is registered, so no message can arrive while nothing listens.
  g_signal_connect(manager, "script-message-with-reply-received::kestravo", G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  auto call = std::make_shared<PendingCall>();
  // The answer may come long after this callback returns, so the reply and the context each get a
  // reference of their own until answer releases them.
  call->reply = webkit_script_message_reply_ref(reply);
  call->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));

  std::optional<std::string> name;
  // Stays in place when args is missing, undefined or null, so the handler then sees an empty
  // object.
  std::string args = "{}";
  bool bytes = false;
  if (jsc_value_is_object(message)) {
    name = string_property(message, "name");
    JSCValue* value = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_string(value)) {
      args = whole_string(value);
    } else if (jsc_value_is_typed_array(value) || jsc_value_is_array_buffer(value)) {
      // The bytes themselves are not passed on: the handler gets empty text and the flag.
      bytes = true;
      args.clear();
    } else if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      // The conversion gives null for a value that has no JSON form, such as a function; args then
      // keeps its default.
      gchar* json = jsc_value_to_json(value, 0);
      if (json) args = json;
      g_free(json);
    }
    g_object_unref(value);
  }
  if (!name) {
    answer(*call, false, "invalid command message");
    return TRUE;
  }

  Reply command_reply([call](bool ok, std::string body) {
    {
      std::lock_guard lock(call->mutex);
      if (call->dispatching) {
        // The first answer wins; another one given while the handler still runs is dropped.
        if (!call->early) call->early.emplace(ok, std::move(body));
        return;
      }
    }
    // The captured pointer keeps the call alive until the main thread has answered it.
    run_on_main([call, ok, body = std::move(body)] { answer(*call, ok, body); });
  });

  bool known = false;
  try {
    // With no handler set, each command counts as unknown.
    known = self->handler_ && self->handler_(*name, std::move(args), bytes, std::move(command_reply));
  } catch (...) {
    known = true;  // the Reply, dropped on the way out, answered the failure
  }
  std::optional<std::pair<bool, std::string>> early;
  {
    std::lock_guard lock(call->mutex);
    // Clearing the flag and taking the parked answer under one lock leaves no gap: a reply on
    // another thread is either parked in time and picked up here, or sees false and goes to the
    // main thread itself.
    call->dispatching = false;
    early = std::move(call->early);
  }
  // A known command without an early answer sends nothing here; the promise stays open until its
  // Reply is used.
  if (!known)
    answer(*call, false, fmt::format("Command {} not found", *name));
  else if (early)
    answer(*call, early->first, early->second);
  return TRUE;
}

std::optional<std::string> Bridge::event_script(std::string_view event, std::string_view payload_json) {
  // The payload is pasted into the script as it stands, so text that is not JSON must stop here,
  // or it would run as code.
  if (!nlohmann::json::accept(payload_json)) return std::nullopt;
  if (!is_valid_utf8(event)) return std::nullopt;
  std::string name;
  // Makes the name a quoted literal, so a quote inside it cannot end the string early.
  append_json_string(name, event);
  return fmt::format("typeof window.__kestravo_event === \"function\" && window.__kestravo_event({}, {});", name,
                     payload_json);
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  auto script = event_script(event, payload_json);
  if (!script) return;
  run_on_main([this, script = std::move(*script)] {
    // Checked when the task runs, not when it is queued, so an event still waiting when the view
    // is cleared is dropped.
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace kv::shell
