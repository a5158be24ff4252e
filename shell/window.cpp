// The GTK window, the web view and the schemes live here.
namespace kv::shell {}
