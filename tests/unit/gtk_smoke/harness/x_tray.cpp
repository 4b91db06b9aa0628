// A tray host on the virtual display: the system tray of the freedesktop tray
// protocol (icons embedded over XEmbed), as panels without a StatusNotifierItem
// host draw it. It holds the screen's tray selection, docks every icon that
// asks into one row at the bottom right of the screen, maps it while the icon
// says it is mapped, and writes one line per event on stdout:
//
//   ready                  the selection is held; icons may now ask to dock
//   docked WINDOW X Y      an icon's window (hex), docked with its top-left
//   corner at X, Y
//
//   tessivane-x-tray       (ends on SIGTERM; docked icons go back to the root
//   window then)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 32, kCells = 6, kMargin = 4;
constexpr long kRequestDock = 0;            // _NET_SYSTEM_TRAY_OPCODE
constexpr long kEmbeddedNotify = 0;         // _XEMBED
constexpr unsigned long kXembedMapped = 1;  // flag of _XEMBED_INFO

struct Tray {
  Display* display;
  Window window;
  Atom selection, manager, opcode, xembed, xembed_info;
  std::vector<std::pair<Window, int>> icons;  // each docked icon and its cell

  int free_cell() const {
    for (int cell = 0;; ++cell)
      if (std::none_of(icons.begin(), icons.end(),
                       [&](const auto& icon) { return icon.second == cell; }))
        return cell;
  }
};

// A 32-bit client message of `type` to `window`, its first field the current time.
XEvent client_message(Window window, Atom type, long l1, long l2, long l3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  return event;
}

Tray open_tray(Display* display) {
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  int width = kCell * kCells + 2 * kMargin, height = kCell + 2 * kMargin;
  Tray tray{
      display,
      XCreateSimpleWindow(display, root, DisplayWidth(display, screen) - width,
                          DisplayHeight(display, screen) - height, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0x303030),
      XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False),
      XInternAtom(display, "MANAGER", False),
      XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False),
      XInternAtom(display, "_XEMBED", False),
      XInternAtom(display, "_XEMBED_INFO", False),
      {}};
  long horizontal = 0;
  XChangeProperty(display, tray.window, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal),
                  1);
  XMapWindow(display, tray.window);
  XSetSelectionOwner(display, tray.selection, tray.window, CurrentTime);

  // Icons that started before the tray wait for this announcement.
  XEvent announce = client_message(root, tray.manager, static_cast<long>(tray.selection),
                                   static_cast<long>(tray.window), 0);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XFlush(display);
  return tray;
}

bool says_mapped(const Tray& tray, Window icon) {
  Atom type;
  int format;
  unsigned long items = 0, after;
  unsigned char* data = nullptr;
  bool mapped =
      XGetWindowProperty(tray.display, icon, tray.xembed_info, 0, 2, False, tray.xembed_info, &type,
                         &format, &items, &after, &data) == Success &&
      data && items == 2 && (reinterpret_cast<unsigned long*>(data)[1] & kXembedMapped);
  if (data) XFree(data);
  return mapped;
}

void follow_mapped_flag(const Tray& tray, Window icon) {
  if (says_mapped(tray, icon))
    XMapRaised(tray.display, icon);
  else
    XUnmapWindow(tray.display, icon);
}

void dock(Tray& tray, Window icon) {
  int slot = tray.free_cell();
  tray.icons.emplace_back(icon, slot);
  XSelectInput(tray.display, icon, StructureNotifyMask | PropertyChangeMask);
  XAddToSaveSet(tray.display, icon);
  XReparentWindow(tray.display, icon, tray.window, kMargin + slot * kCell, kMargin);
  XResizeWindow(tray.display, icon, kCell, kCell);

  XEvent notify = client_message(icon, tray.xembed, kEmbeddedNotify, 0, static_cast<long>(tray.window));
  XSendEvent(tray.display, icon, False, NoEventMask, &notify);
  follow_mapped_flag(tray, icon);

  XWindowAttributes tray_at;
  XGetWindowAttributes(tray.display, tray.window, &tray_at);
  std::printf("docked 0x%lx %d %d\n", icon, tray_at.x + kMargin + slot * kCell,
              tray_at.y + kMargin);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tessivane-x-tray: cannot open the display\n");
    return 1;
  }
  // An icon may go while it is docked; requests about it then fail harmlessly.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Tray tray = open_tray(display);
  if (XGetSelectionOwner(display, tray.selection) != tray.window) {
    std::fprintf(stderr, "tessivane-x-tray: another tray holds the selection\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == tray.opcode &&
        event.xclient.data.l[1] == kRequestDock)
      dock(tray, static_cast<Window>(event.xclient.data.l[2]));
    else if (event.type == PropertyNotify && event.xproperty.atom == tray.xembed_info)
      follow_mapped_flag(tray, event.xproperty.window);
    else if (event.type == DestroyNotify)
      std::erase_if(tray.icons,
                    [&](const auto& icon) { return icon.first == event.xdestroywindow.window; });
    XFlush(display);
  }
}
