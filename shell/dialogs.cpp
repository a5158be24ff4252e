/*
 * Shows a GTK file dialog on behalf of a worker thread and blocks that worker until the user
 * answers. run_panel queues show_panel on the main thread and waits on a future; on_response later
 * fulfils the matching promise and releases the dialog. The wait has no time-out, so each path on
 * the main thread has to end in an answer.
 */
#include "shell/dialogs.h"

#include <cctype>
#include <future>
#include <memory>

#include "shell/main_thread.h"

namespace kv::shell {

namespace fs = std::filesystem;

// Letters become two-case sets because the filter's patterns are matched case-sensitively, and
// wildcard characters are bracketed to stand for themselves: "7z" gives "*.7[zZ]" and "a*" gives
// "*.[aA][*]". The loop reads unsigned chars since std::isalpha is undefined for negative values.
std::string extension_glob(std::string_view extension) {
  std::string glob = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(c));
      glob += static_cast<char>(std::toupper(c));
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += '[';
      glob += static_cast<char>(c);
      glob += ']';
    } else {
      glob += static_cast<char>(c);
    }
  }
  return glob;
}

namespace {

struct Panel {
  std::promise<std::optional<fs::path>> done;
};

// The waiting caller and the panel's signal each hold the promise, so neither
// outlives it.
using PanelRef = std::shared_ptr<Panel>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // A copy of the reference, because the unref at the end can free the one behind `data`.
  PanelRef panel = *static_cast<PanelRef*>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      // Null for a file without a local path; `chosen` then stays empty, the same answer as a
      // cancel.
      if (gchar* path = g_file_get_path(file)) {
        chosen = fs::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  panel->done.set_value(std::move(chosen));
  g_object_unref(dialog);  // also frees this handler's reference to the panel
}

void show_panel(GtkWindow* parent, const PanelRequest& request, const PanelRef& panel) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Abrir";
  if (request.kind == PanelRequest::Kind::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Elegir";
  } else if (request.kind == PanelRequest::Kind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Guardar";
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept, "_Cancelar");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  std::error_code ec;
  // The error_code overload reports a missing or unreadable folder as false instead of throwing;
  // GTK then picks the starting folder.
  if (request.start && fs::is_directory(*request.start, ec))
    gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
  if (request.kind == PanelRequest::Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // The signal connection owns this heap-allocated reference, and its destroy callback deletes it
  // once the handler is disconnected, at the latest with the dialog.
  g_signal_connect_data(
      native, "response", G_CALLBACK(on_response), new PanelRef(panel),
      [](gpointer data, GClosure*) { delete static_cast<PanelRef*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

std::optional<fs::path> run_panel(GtkWindow* parent, PanelRequest request) {
  if (on_main_thread()) return std::nullopt;
  auto panel = std::make_shared<Panel>();
  auto chosen = panel->done.get_future();
  run_on_main([parent, request = std::move(request), panel] {
    try {
      show_panel(parent, request, panel);
    } catch (...) {
      // run_on_main drops exceptions, and run_panel's own reference keeps the promise alive, so
      // without this answer the worker would wait for ever.
      panel->done.set_value(std::nullopt);
    }
  });
  return chosen.get();
}

}  // namespace kv::shell
