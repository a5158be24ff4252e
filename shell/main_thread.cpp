/*
 * Passes work to the thread that runs GLib's default main context.
 */
#include "shell/main_thread.h"

#include <glib.h>

namespace kv::shell {

void run_on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C code.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Ownership is held while the loop runs; before that, this is false even on the main thread.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace kv::shell
