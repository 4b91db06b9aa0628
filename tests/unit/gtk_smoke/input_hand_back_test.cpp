// Which key reaching the window's view is new input and which one GTK or WebKit hands it back
// (shell/gtk/input_order.h): only the very event GDK dispatches from the display, or GTK's copy of
// it, is new. No display: the events are made here.

#include "shell/gtk/input_order.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using tessivane::shell::gtk::is_handed_back;

GdkEvent key(GdkEventType type, guint32 time, guint16 code, guint state = 0) {
  GdkEvent event{};
  event.key.type = type;
  event.key.time = time;
  event.key.hardware_keycode = code;
  event.key.state = state;
  return event;
}

TEST(GtkInputHandBack, OnlyTheDisplaysOwnKeyIsNewInput) {
  GdkEvent dispatching = key(GDK_KEY_PRESS, 1000, 38);
  GdkEvent pointer{};
  pointer.button.type = GDK_BUTTON_PRESS;
  pointer.button.time = 1000;
  struct Case {
    const char* what;
    GdkEvent event;
    const GdkEvent* dispatching;
    bool handed_back;
  } cases[] = {
      {"GTK's copy of the display's key, under a grab", key(GDK_KEY_PRESS, 1000, 38), &dispatching, false},
      {"a key while nothing comes from the display", key(GDK_KEY_PRESS, 1000, 38), nullptr, true},
      {"the same key typed a moment earlier, handed back now", key(GDK_KEY_PRESS, 990, 38), &dispatching, true},
      {"another key of the same time", key(GDK_KEY_PRESS, 1000, 39), &dispatching, true},
      {"the same key with another modifier", key(GDK_KEY_PRESS, 1000, 38, GDK_SHIFT_MASK), &dispatching, true},
      {"the key's release", key(GDK_KEY_RELEASE, 1000, 38), &dispatching, true},
      {"a pointer press, which WebKit never hands back", pointer, nullptr, false},
  };
  EXPECT_FALSE(is_handed_back(&dispatching, &dispatching)) << "the display's own key";
  for (const Case& c : cases) EXPECT_EQ(is_handed_back(&c.event, c.dispatching), c.handed_back) << c.what;
}

}  // namespace
