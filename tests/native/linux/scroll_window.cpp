// A GTK window that shows text lines in a vertically scrolled view, for tests that
// scroll it with the wheel and capture it.
//
//   lq_scroll_window [--geometry WxH+X+Y] [--font-px N] [--title T] [--chat]
//                    [--lines-file PATH | LINE...]
//
// The lines come from PATH (one per line, UTF-8) or from the remaining arguments;
// without either, 200 numbered lines. With --chat each line is a message
// "TIME|SENDER|TEXT", drawn as chat clients draw a conversation: the time, the sender
// in a column aligned to its right, and the text, which wraps within the window.
// Once the text is on screen the program prints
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
  bool chat = false;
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
    } else if (arg == "--chat") {
      o.chat = true;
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
  GtkWidget* view = nullptr;  // the text view, or the chat's viewport
  bool announced = false;
};

gboolean announce(gpointer data) {
  auto* app = static_cast<App*>(data);
  GdkWindow* text = app->options.chat ? gtk_viewport_get_view_window(GTK_VIEWPORT(app->view))
                                      : gtk_text_view_get_window(GTK_TEXT_VIEW(app->view), GTK_TEXT_WINDOW_TEXT);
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

// The messages "TIME|SENDER|TEXT" in a grid: the time, the sender right-aligned in
// its column, the text wrapping in what is left of the width.
GtkWidget* chat_view(const std::string& text) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 14);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  g_object_set(grid, "margin", 12, nullptr);
  std::istringstream in(text);
  std::string line;
  for (int row = 0; std::getline(in, line); ++row) {
    const auto a = line.find('|'), b = line.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    GtkWidget* time = gtk_label_new(line.substr(0, a).c_str());
    GtkWidget* sender = gtk_label_new(line.substr(a + 1, b - a - 1).c_str());
    GtkWidget* body = gtk_label_new(line.substr(b + 1).c_str());
    gtk_label_set_xalign(GTK_LABEL(time), 0);
    gtk_label_set_xalign(GTK_LABEL(sender), 1);
    gtk_label_set_xalign(GTK_LABEL(body), 0);
    for (GtkWidget* w : {time, sender}) gtk_widget_set_valign(w, GTK_ALIGN_START);
    gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(body), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(body), 1);  // as wide as the grid leaves it
    gtk_widget_set_hexpand(body, TRUE);
    gtk_grid_attach(GTK_GRID(grid), time, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), sender, 1, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), body, 2, row, 1, 1);
  }
  return grid;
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
  const std::string font =
      "font-family: \"Noto Sans CJK SC\"; font-size: " + std::to_string(o.font_px) + "px; color: #1a1a1e;";
  const std::string rules = "textview, textview text { " + font + " background-color: #f5f5f7; } viewport { " +
                            "background-color: #f5f5f7; } viewport label { " + font + " }";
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

  if (o.chat) {
    app.view = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(app.view), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(app.view), chat_view(o.text));
  } else {
    app.view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(app.view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(app.view), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(app.view), 12);
    gtk_text_view_set_pixels_below_lines(GTK_TEXT_VIEW(app.view), o.font_px / 2);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.view)), o.text.c_str(), -1);
  }
  g_signal_connect_after(app.view, "draw", G_CALLBACK(on_draw), &app);

  gtk_container_add(GTK_CONTAINER(scrolled), app.view);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(css);
  return 0;
}
