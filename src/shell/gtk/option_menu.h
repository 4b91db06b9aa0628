#pragma once
// The pop-up of the page's lists. WebKit would draw it with the system's GTK theme, which the
// page's dark colour scheme cannot reach: a light menu under dark lists. The view's pop-ups are
// shown instead as a menu of our own, styled in the page's colours by a provider whose rules match
// only that menu, so the rest of the application (message boxes, the tray's menu) keeps the
// system's look. Choosing an item changes the list as WebKit's own pop-up does; Escape or a click
// elsewhere closes it and leaves the list as it was. GTK thread only.

typedef struct _WebKitWebView WebKitWebView;

namespace tessivane::shell::gtk {

// The style class the menu, its window and nothing else carry.
inline constexpr const char* kOptionMenuClass = "tessivane-options";

// Shows every option menu of `view` as the application's own menu, from now on.
void use_own_option_menu(WebKitWebView* view);

}  // namespace tessivane::shell::gtk
