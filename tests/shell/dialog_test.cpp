// The start-up failure dialog on a real (virtual) display: its one button is the
// program's own Chinese "关闭" (GTK's stock Close comes in the locale's language, which
// is often English), and pressing it closes the dialog.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"

namespace {

struct Seen {
  std::vector<std::string> buttons;
  int looks = 0;
};

// The labels of every button inside `widget`, its internal children included.
void collect_buttons(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    out.emplace_back(label ? label : "");
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) { collect_buttons(child, *static_cast<std::vector<std::string>*>(data)); },
      &out);
}

// Looks for the dialog from inside its own modal loop, notes its buttons and presses the
// close button; gives up after about 10 s.
gboolean press_close(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  if (dialog == nullptr) return ++seen->looks < 200 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  collect_buttons(dialog, seen->buttons);
  if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE)) {
    gtk_button_clicked(GTK_BUTTON(close));
  } else {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_REMOVE;
}

TEST(ErrorDialog, ItsOneButtonReadsCloseInChineseAndClosesIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  Seen seen;
  g_timeout_add(50, press_close, &seen);
  ASSERT_TRUE(lq::shell::show_error_dialog("Lanternquill 无法启动", "数据目录所在的磁盘空间已满。"));
  EXPECT_EQ(seen.buttons, std::vector<std::string>{"关闭"});
}

}  // namespace
