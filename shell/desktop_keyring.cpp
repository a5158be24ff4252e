#include "shell/desktop_keyring.h"

#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "desktop/app_identity.h"

namespace kv {

namespace {

const SecretSchema* schema() {
  // Items made by any tool count, whatever schema name they carry.
  static const SecretSchema s = {"com.kestravo.desktop.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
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

// Answers from the items found: the first unlocked item's secret; an item
// that exists only in a locked collection is a failure (reading it would need
// an unlock prompt, and it must not be taken for an absent item).
KeyringAnswer answer_from(GList* items) {
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    KeyringAnswer found{KeyringAnswer::Kind::Found, std::string(bytes, length)};
    secret_value_unref(value);
    return found;
  }
  // Items found but none readable (locked, or no secret loaded).
  return {items ? KeyringAnswer::Kind::Failed : KeyringAnswer::Kind::NotFound, ""};
}

void on_lookup(GObject*, GAsyncResult* result, gpointer user) {
  auto* holder = static_cast<std::shared_ptr<Lookup>*>(user);
  Lookup& lookup = **holder;
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &error);
  if (error) {
    lookup.answer.kind = KeyringAnswer::Kind::Failed;
    g_error_free(error);
  } else {
    lookup.answer = answer_from(items);
  }
  g_list_free_full(items, g_object_unref);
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

    const std::string service(kAppIdentifier);
    const std::string name(account);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    // Without SECRET_SEARCH_UNLOCK: a locked item is reported as locked and no
    // unlock prompt is ever shown.
    secret_service_search(nullptr, schema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          lookup->cancellable, on_lookup, new std::shared_ptr<Lookup>(lookup));
    g_hash_table_unref(attributes);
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
    // The search answers before all of its own work has run: callbacks of the
    // items' set-up can still be queued here. Run them, or what they hold is
    // never freed (a few bytes per lookup).
    while (lookup->done && g_main_context_iteration(lookup->context, FALSE)) {
    }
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
