#include "shell/gtk/option_menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessivane::shell::gtk {

namespace {

// The page's theme: --bg-dark under the items, --border around them, --text-primary text,
// --surface-hover under the pointer, --text-muted for options that cannot be chosen,
// --text-secondary for group labels and --gold for the chosen option's mark; 13 px text in the
// body font, as the lists themselves. Every rule starts at the menu's own class.
constexpr const char* kStyle = R"css(
window.tessivane-options { background-color: #0a0a14; }
menu.tessivane-options {
  background-color: #0a0a14;
  background-image: none;
  border: 1px solid #2a2a3e;
  border-radius: 0;
  box-shadow: none;
  margin: 0;
  padding: 4px 0;
  font-family: "Inter", "Segoe UI", sans-serif;
  font-size: 13px;
}
menu.tessivane-options menuitem {
  background-color: transparent;
  background-image: none;
  box-shadow: none;
  text-shadow: none;
  color: #eeeef8;
  min-height: 0;
  padding: 6px 10px;
}
menu.tessivane-options menuitem label { color: #eeeef8; text-shadow: none; }
menu.tessivane-options menuitem:hover { background-color: #1a1a2e; }
menu.tessivane-options menuitem:disabled label { color: #555570; }
menu.tessivane-options menuitem.group label { color: #8888a0; font-weight: bold; }
menu.tessivane-options menuitem label.mark { color: #d4af50; }
menu.tessivane-options arrow { background-color: #0a0a14; color: #eeeef8; border: none; }
)css";

// Long option texts are cut rather than widening the menu past the screen.
constexpr int kLongestLabel = 80;

void install_style() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// One shown pop-up. WebKit must hear exactly once that it is over: with the chosen item, or with
// none (Escape, a click elsewhere, a lost grab), which leaves the list's value alone.
struct Popup {
  WebKitOptionMenu* options;
  GtkWidget* menu;
  bool closed = false;  // WebKit knows the pop-up is over
  guint release_source = 0;
};

gboolean release(gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  g_signal_handlers_disconnect_by_data(popup->options, popup);
  g_signal_handlers_disconnect_by_data(popup->menu, popup);
  if (!popup->closed) webkit_option_menu_close(popup->options);
  gtk_widget_destroy(popup->menu);
  g_object_unref(popup->menu);
  g_object_unref(popup->options);
  delete popup;
  return G_SOURCE_REMOVE;
}

// Later, from the loop: GTK takes a menu down before it activates the chosen item, so the item
// has to be heard before the pop-up counts as dismissed.
void release_soon(Popup* popup) {
  if (!popup->release_source) popup->release_source = g_idle_add(release, popup);
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  if (popup->closed) return;
  popup->closed = true;
  webkit_option_menu_activate_item(
      popup->options, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "option-index")));
  webkit_option_menu_close(popup->options);
  release_soon(popup);
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) { release_soon(static_cast<Popup*>(data)); }

// WebKit ends the pop-up itself when the list goes away or the page changes.
void on_options_close(WebKitOptionMenu*, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  popup->closed = true;
  gtk_menu_popdown(GTK_MENU(popup->menu));
  release_soon(popup);
}

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// An option as WebKit's own pop-up shows it: group labels bold and not selectable, their
// options indented, disabled options greyed; the chosen one carries a mark in a column of its own.
GtkWidget* make_item(WebKitOptionMenuItem* option, guint index, Popup* popup) {
  const bool group_label = webkit_option_menu_item_is_group_label(option);
  const bool chosen = webkit_option_menu_item_is_selected(option);
  GtkWidget* mark = gtk_label_new(chosen ? "\u2713" : "");
  gtk_label_set_width_chars(GTK_LABEL(mark), 2);
  add_class(mark, "mark");
  const char* text = webkit_option_menu_item_get_label(option);
  GtkWidget* label = gtk_label_new(text ? text : "");  // plain text: no markup, no mnemonic
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kLongestLabel);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), mark, FALSE, FALSE, 0);
  if (webkit_option_menu_item_is_group_child(option)) gtk_widget_set_margin_start(row, 12);

  GtkWidget* item = gtk_menu_item_new();
  gtk_container_add(GTK_CONTAINER(item), row);
  if (group_label) add_class(item, "group");
  gtk_widget_set_sensitive(item, !group_label && webkit_option_menu_item_is_enabled(option));
  g_object_set_data(G_OBJECT(item), "option-index", GUINT_TO_POINTER(index));
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), popup);
  gtk_widget_show_all(item);
  return item;
}

// Fills the menu; answers the chosen option's item, the one the keyboard starts from.
GtkWidget* fill(Popup* popup) {
  GtkWidget* chosen = nullptr;
  const guint count = webkit_option_menu_get_n_items(popup->options);
  for (guint index = 0; index < count; ++index) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(popup->options, index);
    GtkWidget* item = make_item(option, index, popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup->menu), item);
    if (!chosen && webkit_option_menu_item_is_selected(option) && gtk_widget_get_sensitive(item))
      chosen = item;
  }
  return chosen;
}

// Below the list, as wide as it at least; GTK flips it above or slides it where the screen ends.
void place(Popup* popup, WebKitWebView* view, GdkEvent* event, const GdkRectangle* rectangle) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkRectangle anchor = *rectangle;  // in the view's coordinates
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    anchor.x += allocation.x, anchor.y += allocation.y;
  }
  gtk_widget_set_size_request(popup->menu, anchor.width, -1);
  g_object_set(popup->menu, "reserve-toggle-size", FALSE, "menu-type-hint",
               GDK_WINDOW_TYPE_HINT_COMBO, "anchor-hints",
               GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup->menu), gtk_widget_get_window(widget), &anchor,
                         GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event,
                             GdkRectangle* rectangle, gpointer) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);  // ours until released, whatever happens to the view meanwhile
  auto* popup = new Popup{WEBKIT_OPTION_MENU(g_object_ref(options)), menu};
  add_class(menu, kOptionMenuClass);
  add_class(gtk_widget_get_toplevel(menu), kOptionMenuClass);
  GtkWidget* chosen = fill(popup);
  g_signal_connect(options, "close", G_CALLBACK(on_options_close), popup);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), popup);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  place(popup, view, event, rectangle);
  if (!gtk_widget_get_visible(menu)) {
    release_soon(popup);  // no grab to be had: the list is not left waiting for an answer
    return TRUE;
  }
  if (chosen) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), chosen);
  return TRUE;
}

}  // namespace

void use_own_option_menu(WebKitWebView* view) {
  static const bool styled = (install_style(), true);
  (void)styled;
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace tessivane::shell::gtk
