// Asks an X window to close the way a window manager does (WM_DELETE_WINDOW), which no stock
// command-line tool does without a window manager running.
//
//   tessivane-x-close WINDOW_ID

#include <cstdio>
#include <cstdlib>

#include "x_screen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessivane-x-close WINDOW_ID\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tessivane-x-close: cannot open the display\n");
    return 1;
  }
  tessivane::test::x::send_close_request(display, std::strtoul(argv[1], nullptr, 0));
  XCloseDisplay(display);
  return 0;
}
