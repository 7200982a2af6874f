// The least a web-view window costs on this desktop: one GTK window of the main window's
// title and size holding one WebKit view that shows a few lines of static text (Latin
// and Chinese, in the system's sans-serif font). No custom scheme, no script, no web
// font, no store, tray or OCR. bench/report starts it with desktop_probe as it starts
// the program, so the two start-to-painted figures stand side by side: what WebKit and
// GTK take on their own, and what the program adds to it.
//
// It paints the way the program does: on the CPU when the machine has no GPU render node
// (the program's own rule, shell/painting.h), unless the caller set the variable.
//   webkit_floor        (on an X display; ends when its window is closed or on SIGTERM)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/painting.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"zh-CN\"><body style=\"margin:24px;font:13px sans-serif;color:#111\">"
    "<h1 style=\"font-size:20px\">Lanternquill 本地文字采集</h1>"
    "<p>完成的采集会保存在这里。The finished captures are kept here.</p>"
    "<p>新建采集 · 设置 · 诊断与权限</p>"
    "</body></html>";

}  // namespace

int main(int argc, char** argv) {
  if (lq::shell::paint_on_cpu("/dev/dri")) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lanternquill");
  gtk_window_set_default_size(GTK_WINDOW(window), 1160, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
