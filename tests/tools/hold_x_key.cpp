// Another program that holds a key on the X display: a passive grab of the
// key with any modifiers on the root window, kept until standard input ends.
//   hold_x_key F9
// Prints "held" once the grab is in place; exits 1 when it cannot be taken.
#include <cstdio>

#include <unistd.h>

#include <X11/Xlib.h>

namespace {
int grab_error = 0;
int on_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_x_key KEYSYM\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const KeySym symbol = XStringToKeysym(argv[1]);
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) {
    std::fprintf(stderr, "unknown key %s\n", argv[1]);
    return 2;
  }
  XSetErrorHandler(on_error);
  XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (grab_error) {
    std::fprintf(stderr, "cannot hold %s: X error %d\n", argv[1], grab_error);
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
