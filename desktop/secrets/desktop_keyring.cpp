#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "desktop/app_identity.h"
#include "desktop/secrets/keyring.h"

namespace kv {

namespace {

const SecretSchema* schema() {
  // Items made by any tool count, whatever schema name they carry.
  static const SecretSchema s = {
      "com.kestravo.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Shared by the caller and the callback: after a time-out the caller returns
// without waiting, and a call that never ends keeps this (and its context)
// alive instead of leaving the callback a dangling pointer.
struct Lookup {
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;
  bool done = false;
  bool timed_out = false;
  KeyringAnswer answer;
  ~Lookup() {
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }
};

void on_lookup(GObject*, GAsyncResult* result, gpointer user) {
  auto* holder = static_cast<std::shared_ptr<Lookup>*>(user);
  Lookup& lookup = **holder;
  GError* error = nullptr;
  gchar* password = secret_password_lookup_finish(result, &error);
  if (error) {
    lookup.answer.kind = KeyringAnswer::Kind::Failed;
    g_error_free(error);
  } else if (!password) {
    lookup.answer.kind = KeyringAnswer::Kind::NotFound;
  } else {
    lookup.answer.kind = KeyringAnswer::Kind::Found;
    lookup.answer.value = password;
  }
  if (password) secret_password_free(password);
  lookup.done = true;
  delete holder;
}

gboolean on_timeout(gpointer user) {
  auto* lookup = static_cast<Lookup*>(user);
  lookup->timed_out = true;
  g_cancellable_cancel(lookup->cancellable);
  return G_SOURCE_REMOVE;
}

class DesktopKeyring final : public Keyring {
 public:
  explicit DesktopKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // The call runs on a main context of its own, so it neither needs nor
  // disturbs the window's loop. At the time-out the call is cancelled; a
  // call that still does not end (a bus that never answers the handshake)
  // is abandoned.
  KeyringAnswer lookup(std::string_view account) override {
    auto lookup = std::make_shared<Lookup>();
    lookup->context = g_main_context_new();
    lookup->cancellable = g_cancellable_new();
    g_main_context_push_thread_default(lookup->context);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
    g_source_set_callback(timer, on_timeout, lookup.get(), nullptr);
    g_source_attach(timer, lookup->context);

    const std::string name(account);
    secret_password_lookup(schema(), lookup->cancellable, on_lookup, new std::shared_ptr<Lookup>(lookup), "service",
                           std::string(kAppIdentifier).c_str(), "account", name.c_str(), nullptr);
    // A cancelled call normally still ends through on_lookup at once; give it
    // one more time-out to do so.
    bool grace_started = false;
    while (!lookup->done) {
      if (lookup->timed_out && !grace_started) {
        grace_started = true;
        lookup->timed_out = false;
        g_source_destroy(timer);
        g_source_unref(timer);
        timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
        g_source_set_callback(timer, on_timeout, lookup.get(), nullptr);
        g_source_attach(timer, lookup->context);
      } else if (lookup->timed_out) {
        break;
      }
      g_main_context_iteration(lookup->context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(lookup->context);
    if (!lookup->done) return {KeyringAnswer::Kind::Failed, ""};
    return lookup->answer;
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Keyring> make_desktop_keyring(std::chrono::milliseconds timeout) {
  return std::make_unique<DesktopKeyring>(timeout);
}

}  // namespace kv
