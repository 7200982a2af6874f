// A GTK window that shows text lines in a vertically scrolled view, for tests that
// scroll it with the wheel and capture it.
//
//   lq_scroll_window [--geometry WxH+X+Y] [--font-px N] [--title T]
//                    [--lines-file PATH | LINE...]
//
// The lines come from PATH (one per line, UTF-8) or from the remaining arguments;
// without either, 200 numbered lines. Once the text is on screen the program prints
//   ready X Y W H
// on standard output: the root-window rectangle of the visible text area (no scroll
// bar, no frame). It runs until it is killed or its window is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Options {
  int width = 480, height = 360, x = 100, y = 100;
  int font_px = 18;
  std::string title = "lq-scroll-window";
  std::string text;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "lq_scroll_window: %s\n", why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::string lines;
  bool have_lines = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--geometry") {
      const std::string g = value();
      if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) usage("bad --geometry");
    } else if (arg == "--font-px") {
      o.font_px = std::atoi(value().c_str());
      if (o.font_px <= 0) usage("bad --font-px");
    } else if (arg == "--title") {
      o.title = value();
    } else if (arg == "--lines-file") {
      std::ifstream in(value(), std::ios::binary);
      if (!in) usage("cannot read the lines file");
      std::stringstream ss;
      ss << in.rdbuf();
      lines = ss.str();
      while (!lines.empty() && lines.back() == '\n') lines.pop_back();
      have_lines = true;
    } else {
      if (!lines.empty() || have_lines) lines += '\n';
      lines += arg;
      have_lines = true;
    }
  }
  if (!have_lines) {
    for (int n = 1; n <= 200; ++n) {
      if (n > 1) lines += '\n';
      lines += "第 " + std::to_string(n) + " 行 line " + std::to_string(n);
    }
  }
  o.text = lines;
  return o;
}

struct App {
  Options options;
  GtkWidget* view = nullptr;
  bool announced = false;
};

gboolean announce(gpointer data) {
  auto* app = static_cast<App*>(data);
  GdkWindow* text = gtk_text_view_get_window(GTK_TEXT_VIEW(app->view), GTK_TEXT_WINDOW_TEXT);
  gint x = 0, y = 0;
  gdk_window_get_origin(text, &x, &y);
  gdk_display_sync(gdk_window_get_display(text));
  std::printf("ready %d %d %d %d\n", x, y, gdk_window_get_width(text), gdk_window_get_height(text));
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->announced) {
    app->announced = true;
    // Announced a moment after the first paint, once the frame is on the window.
    g_timeout_add(100, announce, app);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  App app;
  app.options = parse(argc, argv);
  const Options& o = app.options;

  // Wheel steps land at once instead of gliding, so a capture right after is stable.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = "textview, textview text { font-family: \"Noto Sans CJK SC\"; font-size: " +
                            std::to_string(o.font_px) + "px; color: #1a1a1e; background-color: #f5f5f7; }";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  gtk_window_move(GTK_WINDOW(window), o.x, o.y);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);

  app.view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(app.view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(app.view), FALSE);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(app.view), 12);
  gtk_text_view_set_pixels_below_lines(GTK_TEXT_VIEW(app.view), o.font_px / 2);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.view)), o.text.c_str(), -1);
  g_signal_connect_after(app.view, "draw", G_CALLBACK(on_draw), &app);

  gtk_container_add(GTK_CONTAINER(scrolled), app.view);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(css);
  return 0;
}
