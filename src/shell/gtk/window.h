// One shell window: a GTK toplevel holding one web view that shows a page of the
// embedded files, with the bridge installed in every page it loads. Events for the page
// wait (a bounded number) until its bridge reports ready; pages that are not the
// program's own never see them. Every web view shares the web process of the windows
// already open, so a new window starts no process of its own.
//
// A transparent window shown on a screen without a compositor would show black where its
// page is transparent. There it paints a backdrop under its page instead (backdrop.cpp):
// a still image of the screen under the window, taken just before the window is mapped.
// When a window of the program was hidden just before, the map waits until that window
// is off the screen and what it covered has been repainted (settle.cpp); meanwhile the
// window counts as shown and a focus request is kept for the map. With a compositor the
// window stays truly transparent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace lq::shell {

class GtkShellWindow : public Window {
 public:
  GtkShellWindow(Application::Impl* app, std::string label) : app_(app), label_(std::move(label)) {}
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  // Minimising (a capture run keeps the application's windows out of its region).
  Status minimize() override;
  bool is_minimized() const override;
  Status close() override;
  Status set_focus() override;
  bool is_focused() const override;
  bool is_visible() const override;
  double scale_factor() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  Status set_position(PhysicalPosition p) override;
  Status set_size(PhysicalSize sz) override;
  Status set_always_on_top(bool on) override;
  Status set_ignore_cursor_events(bool ignore) override;
  void emit(const std::string& event, const std::string& payload) override;

  // Builds the GTK window and its web view.
  void create(const WindowConfig& c);

  WebKitWebView* view() const { return view_; }
  // Cuts the GTK signals off this object (the application is going away).
  void detach();
  // The page's bridge is installed: events queued for it go out now.
  void page_ready();
  // The page shown now is one of the program's own (served from the embedded files).
  bool local_page() const;
  // The number of the document shown now, unique in the application; 0 before the first.
  std::uint64_t page() const { return page_; }
  // The answer of the call `id` of the document `page`, sent with the other answers of
  // this main-loop turn in one script; dropped when that document is no longer shown.
  void answer(std::uint64_t page, std::int64_t id, std::string answer_json);
  Application::Impl* app() const { return app_; }

 private:
  Status gone() const;
  PhysicalPosition scaled(int x, int y) const;
  // Marks the X window as one of the program's, with its label (base/program_windows.h),
  // so that every instance finds it over a run's region.
  void mark_as_program_window();
  void apply_input_shape();
  // Minimum and maximum size hints of `width` x `height` (logical pixels).
  void fix_size(int width, int height);
  void deliver(const std::string& event, const std::string& payload);
  void flush_answers();
  void drop_answers();
  static gboolean on_flush_answers(gpointer data);
  // Shows the window (and gives it the focus when `focus`), with a backdrop when it needs one.
  void map(bool focus);
  void map_now(bool focus);
  void cancel_pending_map();
  // backdrop.cpp
  bool needs_backdrop() const;
  void put_backdrop();  // takes the still image of the screen under the window
  void clear_backdrop();
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void on_realize(GtkWidget*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data);

  Application::Impl* app_;
  std::string label_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool ready_ = false;
  bool committed_ = false;
  bool ignore_cursor_ = false;
  bool resizable_ = true;
  bool transparent_ = false;
  std::uint64_t pending_map_ = 0;  // the wait that maps the window once the screen has settled
  // While the window is hidden: its frame when it was last on the screen, moved where
  // it was asked to go since, which is where it comes back (GTK knows no frame then).
  std::optional<GdkRectangle> hidden_frame_;
  // A move asked for while the window was hidden, made again once it is shown (GTK
  // places a window that comes back anew).
  std::optional<std::pair<int, int>> move_on_show_;
  bool focus_on_map_ = false;
  cairo_surface_t* backdrop_ = nullptr;  // the screen under the window, painted under its page
  std::vector<std::pair<std::string, std::string>> queued_;
  std::uint64_t page_ = 0;
  std::string answers_;       // "[id,answer]" items of the batch to come, comma-separated
  guint answers_source_ = 0;  // the idle source that sends them
};

// bridge.cpp: a content manager whose pages get the bridge of window `w`, with its
// message handler connected to `w`.
WebKitUserContentManager* bridge_content_manager(GtkShellWindow* w);

}  // namespace lq::shell
