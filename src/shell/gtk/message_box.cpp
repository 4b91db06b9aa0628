#include "shell/gtk/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

namespace tessivane::shell::gtk {

namespace {

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* on_closed = static_cast<std::function<void(bool)>*>(data);
  bool accepted = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  try {
    if (*on_closed) (*on_closed)(accepted);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] message box hook failed: %s\n", e.what());
  }
  delete on_closed;
}

}  // namespace

void open_message_box(const MessageBoxSpec& spec, std::function<void(bool)> on_closed) {
  // The text goes in as an argument of "%s", never as the format itself.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO,
                                             spec.yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                                             "%s", spec.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // "response" fires once (a button, Escape or the close button); the dialog is destroyed there.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   new std::function<void(bool)>(std::move(on_closed)));
  gtk_widget_show_all(dialog);
}

}  // namespace tessivane::shell::gtk
