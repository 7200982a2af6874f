/*
 * Runs a desktop application whose windows are GTK toplevels with one WebKit view each, showing
 * embedded pages through the program's own URI scheme. A page's call arrives in on_message, passes
 * through handle_message to the command handler or to shell_op, and its answer travels back
 * through a Responder that posts to the main loop. Application::Impl holds the state they share,
 * such as the windows by label, the shortcut grabs and the queue. Other threads hand work to GTK
 * through MainQueue. Application::build comes before run, create_window and create_tray, which
 * refuse to work without it.
 */
#include "shell/shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <libayatana-appindicator/app-indicator.h>

#include <nlohmann/json.hpp>

// Xlib defines Status as a macro; lq::Status is meant below.
#undef Status

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "shell/accelerator.h"
#include "shell/access.h"
#include "shell/embedded.h"

namespace lq::shell {

extern const char* const kBridgeScript;  // bridge.js, compiled in

using json = nlohmann::json;

namespace {

// Prefix of the events the shell itself sends, such as window/focus and shortcut. valid_name
// accepts its characters, so event.emit tests for the prefix separately to keep a page from
// imitating these events.
constexpr const char* kInternal = "lanternquill://";
// Limit for each window while its page is not ready. The first 1024 events are kept and later ones
// are dropped.
constexpr std::size_t kMaxQueuedEvents = 1024;

// Writes compact JSON. Bytes that are not valid UTF-8 become the replacement character; with the
// default handler dump would throw on them.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Takes ownership of `e`: the message is copied before the error is freed, so the caller must not
// use the pointer afterwards. A null error gives the fallback.
std::string gerror_text(GError* e, const std::string& fallback) {
  std::string s = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return s;
}

// The prefix alone is not enough: the host must end right after it. With the local scheme,
// "localhost", "localhost/a.html" and "localhost?x" pass, while "localhostx" and "localhost:80" do
// not. Null is not local.
bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kLocalScheme) + "://localhost";
  return u.size() >= prefix.size() && u.compare(0, prefix.size(), prefix) == 0 &&
         (u.size() == prefix.size() || u[prefix.size()] == '/' || u[prefix.size()] == '?');
}

// The rule for window labels and event names; an empty name fails. The loop variable is unsigned
// because isalnum is undefined for negative char values, which bytes above 127 can be.
bool valid_name(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// Work handed to the main loop from any thread. Survives the application object: once
// closed it drops new work.
struct MainQueue {
  // Guards the three fields below.
  std::mutex mu;
  std::deque<std::function<void()>> items;
  // True from the moment an idle source is added until drain takes the batch, so at most one
  // source waits at a time.
  bool scheduled = false;
  bool closed = false;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> batch;
    {
      // The batch is taken under the lock but run without it. A function in it may call post
      // itself, which would deadlock on this mutex if it were still held.
      std::lock_guard lk((*self)->mu);
      batch.swap((*self)->items);
      (*self)->scheduled = false;
    }
    // Functions run in the order they were posted. Work posted from inside the batch finds
    // `scheduled` false and gets a new source, so it runs in a later turn of the loop.
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }
  // Three posts before the loop turns add three items but one source; drain then runs all three.
  static void post(const std::shared_ptr<MainQueue>& q, std::function<void()> fn) {
    std::lock_guard lk(q->mu);
    if (q->closed) return;
    q->items.push_back(std::move(fn));
    if (!q->scheduled) {
      q->scheduled = true;
      // The source owns its own shared_ptr, deleted with the source, so the queue stays alive
      // until then even if the application is gone. Default priority puts it ahead of GTK's
      // redraws, which run at a lower one.
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(q),
                      [](gpointer d) { delete static_cast<std::shared_ptr<MainQueue>*>(d); });
    }
  }
};

}  // namespace

// ---- Responder ----------------------------------------------------------------------

struct Responder::State {
  // Held during the check of `answered` and the call of the sink together, so of two threads that
  // answer at once only the first gets through. The sink must therefore not call back into the
  // same responder.
  std::mutex mu;
  bool answered = false;
  Sink sink;
  // Runs when the last copy of the Responder is gone. A handler that accepts a command and then
  // drops its reply still produces an error, so the page does not wait forever. No lock is needed
  // because no other owner is left.
  ~State() {
    if (!answered && sink) sink(false, "the command ended without an answer");
  }
};

// Copies of a Responder share this State, so an answer given through one copy counts for all of
// them.
Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The text is passed on unchecked; the sink made in on_message tests that it is JSON. `answered`
// is set before the sink runs, so the destructor cannot send a second answer even if the sink
// throws.
void Responder::resolve(std::string json_text) const {
  std::lock_guard lk(state_->mu);
  if (state_->answered) return;
  state_->answered = true;
  state_->sink(true, std::move(json_text));
}

// Takes plain text, not JSON; the sink in on_message does the encoding. Like resolve, it does
// nothing after a first answer.
void Responder::reject(std::string error_text) const {
  std::lock_guard lk(state_->mu);
  if (state_->answered) return;
  state_->answered = true;
  state_->sink(false, std::move(error_text));
}

// True is final. False may be out of date as soon as it is returned, when another thread holds a
// copy.
bool Responder::answered() const {
  std::lock_guard lk(state_->mu);
  return state_->answered;
}

// Leading slashes are removed, so "index.html", "/index.html" and "//index.html" give the same
// address, and an empty path gives the root.
std::string local_url(const std::string& path_and_query) {
  std::string p = path_and_query;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return std::string(kLocalScheme) + "://localhost/" + p;
}

// ---- Application internals ----------------------------------------------------------

class GtkShellWindow;

// One global key grab. `acc` is the parsed form and decides whether two registrations mean the
// same key; `keycode` and `xmods` are what key_filter compares with X events.
struct Shortcut {
  Accelerator acc;
  std::string text;  // as registered
  KeyCode keycode = 0;
  // X modifier bits without Caps Lock or Num Lock, which are added only when the key is grabbed or
  // released.
  unsigned xmods = 0;
  ShortcutHandler handler;
  std::string owner;  // label of the page's window; empty when registered from C++
  // Set on the press and cleared on the release, so a key held down fires once.
  bool down = false;
};

// Only `states` and the queue have a lock. The windows, shortcuts and tray belong to the main
// thread, and other threads must go through the queue to reach them.
struct Application::Impl {
  Application* self = nullptr;
  std::set<Plugin> plugins;
  SetupHook setup;
  CommandHandler command;
  std::vector<WindowEventListener> listeners;
  GeneratedContext ctx;
  BuildOptions opts;
  // Set before the configured windows are created, so that listeners and the setup hook can
  // already open windows and a tray; cleared again in the destructor.
  bool built = false;
  WebKitWebContext* web = nullptr;
  // Owns the open windows. A label is unique here and leaves the map as soon as GTK destroys its
  // window.
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows;
  // Windows that GTK has destroyed but whose methods may still be on the call stack. A posted
  // function frees them later.
  std::vector<std::unique_ptr<GtkShellWindow>> dying;
  std::map<std::type_index, std::any> states;
  mutable std::mutex state_mu;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  // Set together with the exit code, so that the closing of the last window does not replace that
  // code with 0.
  bool exit_requested = false;
  std::vector<Shortcut> shortcuts;
  // The filter goes in with the first shortcut and is shared by all later ones; the destructor
  // removes it.
  bool filter_installed = false;
  unsigned numlock_mask = 0;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  TrayHandler tray_handler;
  // Each clickable menu item with its id. Separators are not listed.
  std::vector<std::pair<GtkWidget*, std::string>> tray_items;

  bool has(Plugin p) const { return plugins.count(p) != 0; }
  void notify(const std::string& label, WindowEventKind kind);
  void broadcast(const std::string& event, const std::string& payload);
  void window_gone(const std::string& label);
  Result<Window*> create(const std::string& label, const WindowConfig& cfg);
  void handle_message(GtkShellWindow* w, const std::string& text, Responder reply);
  Result<json> shell_op(GtkShellWindow* w, bool local, const std::string& op, const json& args);
  void drop_shortcuts_of(const std::string& label);
  static GdkFilterReturn key_filter(GdkXEvent* xev, GdkEvent*, gpointer data);
  Result<std::string> register_grab(const std::string& text, ShortcutHandler handler, const std::string& owner);
  // A null `owner` removes the shortcut whoever registered it; otherwise only a shortcut of that
  // owner may be removed.
  Result<std::string> unregister_grab(const std::string& text, const std::string* owner);
};

// `win_` and `view_` are set in create and become null together in on_destroy, while the object
// itself lives a little longer. Methods therefore test `win_` first: on a closed window actions
// return the error of gone and queries return a default.
class GtkShellWindow : public Window {
 public:
  GtkShellWindow(Application::Impl* app, std::string label) : app_(app), label_(std::move(label)) {}
  ~GtkShellWindow() override {
    // Drops the reference that create got with the new content manager; the view keeps its own.
    // The GTK window is not destroyed here, which is why detach exists.
    if (ucm_) g_object_unref(ucm_);
  }

  const std::string& label() const override { return label_; }
  Status show() override {
    if (!win_) return gone();
    gtk_widget_show(win_);
    return {};
  }
  Status hide() override {
    if (!win_) return gone();
    gtk_widget_hide(win_);
    return {};
  }
  Status unminimize() override {
    if (!win_) return gone();
    gtk_window_deiconify(GTK_WINDOW(win_));
    return {};
  }
  Status close() override {
    if (!win_) return gone();
    // gtk_widget_destroy sends no delete-event, so the listeners are told here. When the window
    // manager closes the window, on_delete tells them instead.
    app_->notify(label_, WindowEventKind::CloseRequested);
    // Tested again because a listener may have closed the window in the meantime. The destroy runs
    // on_destroy before it returns, yet this object stays valid in `dying`.
    if (win_) gtk_widget_destroy(win_);
    return {};
  }
  Status set_focus() override {
    if (!win_) return gone();
    // Showing first makes sure there is a GdkWindow to ask for the time.
    gtk_widget_show(win_);
    GdkWindow* gw = gtk_widget_get_window(win_);
    // Window managers may ignore a focus request with an old or missing timestamp, so the X server
    // is asked for its current time.
    guint32 t = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(win_), t);
    return {};
  }
  bool is_focused() const override { return win_ && gtk_window_is_active(GTK_WINDOW(win_)); }
  bool is_visible() const override { return win_ && gtk_widget_get_visible(win_); }
  double scale_factor() const override { return win_ ? gtk_widget_get_scale_factor(win_) : 1.0; }
  PhysicalPosition inner_position() const override {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    // Before the window is realized there is no content origin to ask for, so the outer position
    // stands in.
    if (!gw) return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    return scaled(x, y);
  }
  PhysicalPosition outer_position() const override {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    // The frame extents include the window manager's decorations and mean something only while the
    // window is on the screen. For a hidden window the position GTK remembers is used.
    if (gw && gtk_widget_get_visible(win_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return scaled(r.x, r.y);
    }
    int x = 0, y = 0;
    if (win_) gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
    return scaled(x, y);
  }
  // GTK counts in logical pixels and callers in physical ones: 400 x 300 at scale 2 is reported as
  // 800 x 600. A closed window gives 0 x 0.
  PhysicalSize inner_size() const override {
    int w = 0, h = 0;
    if (win_) gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
    double s = scale_factor();
    return {static_cast<int>(std::lround(w * s)), static_cast<int>(std::lround(h * s))};
  }
  PhysicalSize outer_size() const override {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    if (gw && gtk_widget_get_visible(win_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      double s = scale_factor();
      return {static_cast<int>(std::lround(r.width * s)), static_cast<int>(std::lround(r.height * s))};
    }
    // A hidden window has no frame to measure, so its outer size equals its inner size.
    return inner_size();
  }
  Status set_position(PhysicalPosition p) override {
    if (!win_) return gone();
    // Physical pixels become logical ones, rounded to the nearest. At scale 2 an x of 101 becomes
    // 50.5, then 51, and reads back as 102, so a position may not come back exactly as it was set.
    double s = scale_factor();
    gtk_window_move(GTK_WINDOW(win_), static_cast<int>(std::lround(p.x / s)),
                    static_cast<int>(std::lround(p.y / s)));
    return {};
  }
  Status set_size(PhysicalSize sz) override {
    if (!win_) return gone();
    if (sz.width <= 0 || sz.height <= 0) return err("the window size must be positive");
    double s = scale_factor();
    int w = static_cast<int>(std::lround(sz.width / s)), h = static_cast<int>(std::lround(sz.height / s));
    // GTK sizes a window that is not resizable by what its content requests, so the resize below
    // has no effect on it. The request is put on the view instead.
    if (!gtk_window_get_resizable(GTK_WINDOW(win_))) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    gtk_window_resize(GTK_WINDOW(win_), w, h);
    return {};
  }
  Status set_always_on_top(bool on) override {
    if (!win_) return gone();
    gtk_window_set_keep_above(GTK_WINDOW(win_), on);
    return {};
  }
  Status set_ignore_cursor_events(bool ignore) override {
    if (!win_) return gone();
    // Remembered as well as applied, since a window that is not realized yet takes the shape in
    // on_realize.
    ignore_cursor_ = ignore;
    apply_input_shape();
    return {};
  }
  void emit(const std::string& event, const std::string& payload) override {
    if (!win_) return;
    if (!ready_) {
      // Events wait in order until page_ready_impl sends them. Whether the page may see them is
      // decided in deliver, at the time of sending.
      if (queued_.size() < kMaxQueuedEvents) queued_.emplace_back(event, payload);
      return;
    }
    deliver(event, payload);
  }

  // Builds the GTK window and its web view.
  void create(const WindowConfig& c) {
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(win_);
    gtk_window_set_title(w, c.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(c.width), static_cast<int>(c.height));
    GdkGeometry geo{};
    int hints = 0;
    // One side may be given alone. A minimum width of 400 without a height gives 400 x 0, which
    // leaves the height free; a missing maximum becomes G_MAXSHORT, that is 32767.
    if (c.min_width || c.min_height) {
      geo.min_width = static_cast<int>(c.min_width.value_or(0));
      geo.min_height = static_cast<int>(c.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_width || c.max_height) {
      geo.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
      geo.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(w, nullptr, &geo, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(w, c.resizable);
    gtk_window_set_decorated(w, c.decorations);
    gtk_window_set_keep_above(w, c.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
    gtk_window_set_focus_on_map(w, c.focus);
    if (c.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // Both coordinates are needed; one alone is ignored. They are logical pixels and go to GTK
    // undivided, unlike those of set_position.
    if (c.x && c.y) gtk_window_move(w, static_cast<int>(std::lround(*c.x)), static_cast<int>(std::lround(*c.y)));
    if (c.maximized) gtk_window_maximize(w);
    if (c.fullscreen) gtk_window_fullscreen(w);
    if (c.transparent) {
      // The visual must be chosen before the window is realized. If the screen has none with
      // alpha, the window keeps its default visual. The paintable flag stops GTK from drawing the
      // theme's background behind the page.
      if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win_))) gtk_widget_set_visual(win_, v);
      gtk_widget_set_app_paintable(win_, TRUE);
    }

    ucm_ = webkit_user_content_manager_new();
    // The script becomes the body of a function that receives the label. The label is written as a
    // JSON string, so "main" ends the source with ("main"). The line break before the closing
    // brace keeps a line comment at the end of the script from swallowing it.
    std::string src = "(function (LQ_LABEL) {\n";
    src += kBridgeScript;
    src += "\n})(" + dump(json(label_)) + ");";
    // Injected before the page's own scripts run, so they find the bridge in place, and into the
    // top frame only.
    WebKitUserScript* us = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, us);
    webkit_user_script_unref(us);
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver.
    g_signal_connect(ucm_, "script-message-with-reply-received::lanternquill", G_CALLBACK(&on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "lanternquill", nullptr);

    // The context, the content manager and the automation flag can be given only while the view is
    // constructed, hence g_object_new with properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_->web, "user-content-manager",
                                         ucm_, "is-controlled-by-automation", app_->opts.automation ? TRUE : FALSE,
                                         nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Opaque white unless the window is transparent; an explicit background wins over both.
    // Channels go from 0..255 to 0..1, so 51 becomes 0.2.
    GdkRGBA bg{1, 1, 1, 1};
    if (c.transparent) bg = {0, 0, 0, 0};
    if (c.background)
      bg = {c.background->r / 255.0, c.background->g / 255.0, c.background->b / 255.0, c.background->a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(win_, "delete-event", G_CALLBACK(&on_delete), this);
    g_signal_connect(win_, "destroy", G_CALLBACK(&on_destroy), this);
    g_signal_connect(win_, "focus-in-event", G_CALLBACK(&on_focus_in), this);
    g_signal_connect(win_, "focus-out-event", G_CALLBACK(&on_focus_out), this);
    g_signal_connect(win_, "realize", G_CALLBACK(&on_realize), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(&on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);

    // Loading starts only after the handlers are connected, so the first page already passes
    // through on_decide_policy and on_load_changed.
    webkit_web_view_load_uri(view_, local_url(c.url).c_str());
    if (c.visible) {
      if (c.focus)
        gtk_window_present(w);
      else
        gtk_widget_show(win_);
    }
  }

  // Minimising (a capture run keeps the application's windows out of its region).
  Status minimize() override {
    if (!win_) return gone();
    gtk_window_iconify(GTK_WINDOW(win_));
    return {};
  }
  bool is_minimized() const override {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  WebKitWebView* view() const { return view_; }
  // Cuts the GTK signals off this object (the application is going away).
  void detach() {
    // The handlers hold this object as a raw pointer, and the GTK objects can outlive it because
    // the destructor does not destroy them.
    if (win_) g_signal_handlers_disconnect_by_data(win_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
  }
  // The page's bridge is installed: events queued for it go out now.
  void page_ready() { page_ready_impl(); }
  bool local_page() const { return view_ && is_local_uri(webkit_web_view_get_uri(view_)); }

 private:
  Status gone() const { return err("the window \"" + label_ + "\" is closed"); }
  PhysicalPosition scaled(int x, int y) const {
    double s = scale_factor();
    return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
  }
  void apply_input_shape() {
    GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
    if (!gw) return;  // applied on realize
    if (ignore_cursor_) {
      // With an empty input region no point of the window takes the pointer, so clicks reach what
      // lies beneath.
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the shape, and the whole window takes input again.
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
  }
  void deliver(const std::string& event, const std::string& payload) {
    if (!local_page()) return;  // foreign pages never see the program's events
    // The test before the call keeps a page without the bridge function from raising an error. The
    // payload is already JSON text and is dumped once more, so the function receives a string:
    // {"id":1} arrives as text and not as an object.
    std::string js = "window.__lanternquillDeliver && window.__lanternquillDeliver(" + dump(json(event)) + "," +
                     dump(json(payload)) + ");";
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Reached from the page's "ready" message and from on_load_failed, when the previous page stays
  // on show.
  void page_ready_impl() {
    ready_ = true;
    auto q = std::move(queued_);
    // The content of a moved-from vector is unspecified, so it is cleared explicitly before it
    // collects events again.
    queued_.clear();
    for (auto& [e, p] : q) deliver(e, p);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    char* text = jsc_value_to_string(value);
    std::string msg = text ? text : "";
    g_free(text);
    // The answer may come long after this handler has returned, so the reply and its context are
    // kept alive by references. The posted function below releases both.
    webkit_script_message_reply_ref(reply);
    JSCContext* jsctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    std::shared_ptr<MainQueue> q = self->app_->queue;
    // The sink may be called on any thread, but the reply and the JavaScript context are touched
    // only in the function it posts to the main loop. It holds the queue and not the window, so a
    // late answer does not depend on this object.
    Responder responder([q, reply, jsctx](bool ok, std::string text) {
      MainQueue::post(q, [reply, jsctx, ok, text = std::move(text)] {
        json env;
        // The text is checked before it is spliced into the envelope, since one malformed answer
        // would spoil the whole string. "null" gives {"ok":true,"value":null}; an empty text is
        // not JSON and becomes an error.
        if (ok && json::accept(text)) {
          std::string s = "{\"ok\":true,\"value\":" + text + "}";
          JSCValue* v = jsc_value_new_string(jsctx, s.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          env["ok"] = false;
          env["error"] = ok ? std::string("the command answered with invalid JSON") : text;
          JSCValue* v = jsc_value_new_string(jsctx, dump(env).c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsctx);
      });
    });
    self->app_->handle_message(self, msg, responder);
    // True tells WebKit that the reply is taken care of, even if the answer comes later.
    return TRUE;
  }
  // The window manager asks to close the window. Listeners hear of it but cannot stop it; GTK then
  // destroys the window and on_destroy follows.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_->notify(self->label_, WindowEventKind::CloseRequested);
    return FALSE;  // the close goes ahead
  }
  // The page asked to be closed, for example with window.close().
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    (void)self->close();
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // The view and its content manager may live on for a while after the window, so they are cut
    // off from this object first.
    if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
    if (self->ucm_) g_signal_handlers_disconnect_by_data(self->ucm_, self);
    // Cleared before window_gone runs the listeners, so that a listener that still uses this
    // window gets the error of gone and not a dead widget.
    self->win_ = nullptr;
    self->view_ = nullptr;
    self->app_->window_gone(self->label_);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_->notify(self->label_, WindowEventKind::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_->notify(self->label_, WindowEventKind::Blurred);
    return FALSE;
  }
  // The input shape belongs to the GdkWindow, which exists only from here on, so a setting made
  // earlier is applied now.
  static void on_realize(GtkWidget*, gpointer data) { static_cast<GtkShellWindow*>(data)->apply_input_shape(); }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Other decisions, such as those about a response, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    // Only navigation inside the view can be accepted. A request for a new window falls through to
    // the refusal below even when it names a local page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_local_uri(uri) || u == "about:blank" || u == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links away from the program's pages go to the system, never into the window.
    webkit_policy_decision_ignore(decision);
    // Only something the user did may open another program; a script that changes its location by
    // itself is refused without further effect.
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                webkit_navigation_action_is_user_gesture(action);
    // Just these three kinds of address are handed to the system. A clicked mailto link is passed
    // on, a clicked file address is not. rfind with position 0 tests the beginning of the string
    // only.
    bool web = u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 || u.rfind("mailto:", 0) == 0;
    if (link && web && !is_local_uri(uri) && self->app_->has(Plugin::Opener))
      g_app_info_launch_default_for_uri(u.c_str(), nullptr, nullptr);
    return TRUE;
  }
  // Null means that no view is made, so a page cannot open a window this way.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (ev == WEBKIT_LOAD_STARTED) {
      // From now on events are queued: the old page is on its way out and the new one has not
      // reported its bridge yet.
      self->ready_ = false;
      self->committed_ = false;
    } else if (ev == WEBKIT_LOAD_COMMITTED) {
      self->committed_ = true;
      // A new document: the old page's shortcuts go with it.
      self->app_->drop_shortcuts_of(self->label_);
    }
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Before the commit the old document is still on show. Its bridge will not report ready a
    // second time, so delivery is resumed here. After the commit the new document sends its own
    // "ready".
    if (!self->committed_) self->page_ready_impl();  // the old page stays
    return FALSE;
  }

  Application::Impl* app_;
  std::string label_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // True from the page's "ready" until the next load starts; meanwhile emit delivers directly.
  bool ready_ = false;
  // Whether the load under way has replaced the document. on_load_failed needs it to tell which
  // page is on show.
  bool committed_ = false;
  bool ignore_cursor_ = false;
  std::vector<std::pair<std::string, std::string>> queued_;
};

// Listeners in C++ come first, then the pages. A focus change of the window "main" reaches the
// pages as kInternal followed by "window/focus", with the label as a JSON string.
void Application::Impl::notify(const std::string& label, WindowEventKind kind) {
  for (auto& l : listeners) l(*self, label, kind);
  const char* name = nullptr;
  switch (kind) {
    case WindowEventKind::Created: name = "created"; break;
    case WindowEventKind::Destroyed: name = "destroyed"; break;
    case WindowEventKind::Focused: name = "focus"; break;
    case WindowEventKind::Blurred: name = "blur"; break;
    // No name, so this event goes to the listeners only.
    case WindowEventKind::CloseRequested: break;
  }
  if (name) broadcast(std::string(kInternal) + "window/" + name, dump(json(label)));
}

// Walks the window map without a lock, so it belongs on the main thread. Application::emit posts
// to get here.
void Application::Impl::broadcast(const std::string& event, const std::string& payload) {
  for (auto& [label, w] : windows) w->emit(event, payload);
}

void Application::Impl::window_gone(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // Runs inside the window's own destroy handler, so the object must not be freed yet. `label`
  // also refers to a string inside it, which the lines below still read.
  dying.push_back(std::move(it->second));
  windows.erase(it);
  drop_shortcuts_of(label);
  // Frees the window in a later turn of the loop, when its handler has returned.
  MainQueue::post(queue, [this] { dying.clear(); });
  notify(label, WindowEventKind::Destroyed);
  // Tested after the listeners have run, so one that opens a new window in answer to the last
  // close keeps the program going. While build runs the loop is not running and nothing is
  // stopped.
  if (windows.empty() && built && loop && g_main_loop_is_running(loop) && !exit_requested) {
    exit_code = 0;
    g_main_loop_quit(loop);
  }
}

Result<Window*> Application::Impl::create(const std::string& label, const WindowConfig& cfg) {
  if (!valid_name(label))
    return err("invalid window label \"" + label + "\": use letters, digits, '-', '/', ':' and '_'");
  if (windows.count(label)) return err("a window with the label \"" + label + "\" already exists");
  std::string url = cfg.url.empty() ? "index.html" : cfg.url;
  auto colon = url.find(':');
  // A colon before the first '/', '?' or '#' means the address has a scheme of its own. "mailto:x"
  // is refused, while "page?at=10:30" is accepted because its colon comes after the question mark.
  // Without any of those characters the search gives npos, so a colon anywhere counts.
  if (colon != std::string::npos && colon < url.find_first_of("/?#"))
    return err("a window can only show the program's own pages, not \"" + url + "\"");
  auto w = std::make_unique<GtkShellWindow>(this, label);
  GtkShellWindow* raw = w.get();
  // In the map before the GTK window is built, so handlers that run during create already find it
  // under its label.
  windows.emplace(label, std::move(w));
  WindowConfig c = cfg;
  c.url = url;
  raw->create(c);
  // The new window gets this event too. Its page is not ready yet, so the event waits in its
  // queue.
  notify(label, WindowEventKind::Created);
  return static_cast<Window*>(raw);
}

// ---- global shortcuts ---------------------------------------------------------------

namespace {

// Alt and Super are taken as Mod1 and Mod4, the usual X assignment; the keyboard is not asked.
unsigned x_modifiers(unsigned m) {
  unsigned x = 0;
  if (m & kShift) x |= ShiftMask;
  if (m & kControl) x |= ControlMask;
  if (m & kAlt) x |= Mod1Mask;
  if (m & kSuper) x |= Mod4Mask;
  return x;
}

// Num Lock has no fixed modifier in X, so the one that carries its key is looked up.
unsigned find_numlock_mask(Display* dpy) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (map && numlock) {
    // The map has one row of max_keypermod key codes for each of the eight modifiers. Num Lock
    // found in row 4 gives 1 << 4, which is Mod2Mask.
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
  }
  if (map) XFreeModifiermap(map);
  // Mod2 is the usual place, assumed when the key is absent or bound to no modifier.
  return mask ? mask : Mod2Mask;
}

}  // namespace

GdkFilterReturn Application::Impl::key_filter(GdkXEvent* gxev, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto* xev = static_cast<XEvent*>(gxev);
  if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Caps Lock, Num Lock and the mouse buttons are masked out, so a shortcut matches whatever their
  // state.
  unsigned state = xev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (std::size_t i = 0; i < impl->shortcuts.size(); ++i) {
    Shortcut& s = impl->shortcuts[i];
    if (s.keycode != xev->xkey.keycode) continue;
    // A release is matched by key alone, since the user may let go of Ctrl before the letter. The
    // loop goes on, so every shortcut on that key is armed again.
    if (xev->type == KeyRelease) {
      s.down = false;
      continue;
    }
    // Auto-repeat sends presses without releases between them, as register_grab asks for, so
    // `down` filters the repeats out.
    if (s.xmods != state || s.down) continue;
    s.down = true;
    // Copied, because the shortcut may be removed before the posted call runs. The handler thus
    // also runs outside GDK's event filter.
    auto handler = s.handler;
    auto text = s.text;
    MainQueue::post(impl->queue, [handler, text] { handler(text); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Returns the accelerator in its normalised text, which pages use as the shortcut's id. Nothing is
// added to the list until the X server has accepted all the grabs.
Result<std::string> Application::Impl::register_grab(const std::string& text, ShortcutHandler handler,
                                                     const std::string& owner) {
  if (!has(Plugin::GlobalShortcut)) return err("the global shortcut plugin is not registered");
  auto acc = parse_accelerator(text);
  if (!acc) return err(acc.error());
  // The parsed forms are compared, so two spellings of one combination count as the same.
  for (const auto& s : shortcuts)
    if (s.acc == acc.value()) return err("the shortcut " + text + " is already registered");
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return err("global shortcuts need an X11 display");
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  ::Window root = DefaultRootWindow(dpy);
  // Done once, with the first shortcut. Detectable auto-repeat removes the false releases of a
  // held key. The null window makes the filter see events for every window, which it needs because
  // the grabs are made on the root window.
  if (!filter_installed) {
    numlock_mask = find_numlock_mask(dpy);
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    gdk_window_add_filter(nullptr, &Impl::key_filter, this);
    filter_installed = true;
  }
  Shortcut s;
  s.acc = acc.value();
  s.text = text;
  s.keycode = XKeysymToKeycode(dpy, acc->keysym);
  // Zero means that no key of the present layout produces this symbol.
  if (!s.keycode) return err("the key of the shortcut " + text + " is not on this keyboard");
  s.xmods = x_modifiers(acc->modifiers);
  s.handler = std::move(handler);
  s.owner = owner;
  // X matches a grab's modifiers exactly, locks included, so one shortcut needs four grabs: plain,
  // with Caps Lock, with Num Lock and with both.
  const unsigned variants[] = {0, LockMask, numlock_mask, LockMask | numlock_mask};
  // X reports a refused grab later and asynchronously, and without a trap GDK would end the
  // program. XSync makes the errors arrive before the trap is popped.
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : variants) XGrabKey(dpy, s.keycode, s.xmods | v, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  int code = gdk_x11_display_error_trap_pop(gd);
  if (code) {
    // Some of the four grabs may have succeeded, so all are released before the failure is
    // reported.
    gdk_x11_display_error_trap_push(gd);
    for (unsigned v : variants) XUngrabKey(dpy, s.keycode, s.xmods | v, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    if (code == BadAccess) return err("the shortcut " + text + " is already taken by another program");
    return err("the shortcut " + text + " cannot be registered (X error " + std::to_string(code) + ")");
  }
  std::string id = acc->text();
  // Added at the end; shell_op relies on that to attach the handler for a page.
  shortcuts.push_back(std::move(s));
  return id;
}

// Succeeds with the normalised text even if nothing was registered. A page that names another
// window's shortcut gets an error.
Result<std::string> Application::Impl::unregister_grab(const std::string& text, const std::string* owner) {
  if (!has(Plugin::GlobalShortcut)) return err("the global shortcut plugin is not registered");
  auto acc = parse_accelerator(text);
  if (!acc) return err(acc.error());
  for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
    if (!(it->acc == acc.value())) continue;
    if (owner && it->owner != *owner) return err("the shortcut " + text + " belongs to another window");
    GdkDisplay* gd = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    // Must be the same four combinations as in register_grab, or some grabs would stay behind.
    const unsigned variants[] = {0, LockMask, numlock_mask, LockMask | numlock_mask};
    gdk_x11_display_error_trap_push(gd);
    for (unsigned v : variants) XUngrabKey(dpy, it->keycode, it->xmods | v, DefaultRootWindow(dpy));
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    shortcuts.erase(it);
    return acc->text();
  }
  return acc->text();  // not registered: nothing to do
}

void Application::Impl::drop_shortcuts_of(const std::string& label) {
  // The texts are collected first because unregister_grab erases from the list being walked.
  // Shortcuts registered from C++ have an empty owner, which no valid window label can equal, so
  // they stay.
  std::vector<std::string> mine;
  for (const auto& s : shortcuts)
    if (s.owner == label) mine.push_back(s.text);
  for (const auto& t : mine) (void)unregister_grab(t, &label);
}

// ---- the bridge's calls -------------------------------------------------------------

namespace {

// Turns a bridge operation into the name the access check uses: "window.show" becomes
// "plugin:window|show", with 7 being the length of "window.". The table is asked first, so that
// window.create gets its special name. An empty result means an unknown operation.
std::string operation_name(const std::string& op) {
  static const std::map<std::string, std::string> kOps = {
      {"window.create", "plugin:webview|create_webview_window"},
      {"event.listen", "plugin:event|listen"},
      {"event.unlisten", "plugin:event|unlisten"},
      {"event.emit", "plugin:event|emit"},
      {"shortcut.register", "plugin:global-shortcut|register"},
      {"shortcut.unregister", "plugin:global-shortcut|unregister"},
      {"shortcut.is_registered", "plugin:global-shortcut|is_registered"},
      {"clipboard.write_text", "plugin:clipboard-manager|write_text"},
      {"opener.open_path", "plugin:opener|open_path"},
      {"opener.open_url", "plugin:opener|open_url"},
  };
  if (auto it = kOps.find(op); it != kOps.end()) return it->second;
  if (op.rfind("window.", 0) == 0) return "plugin:window|" + op.substr(7);
  return {};
}

json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name ? json(*m.name) : json(nullptr)},
          {"scaleFactor", m.scale_factor},
          {"position", {{"x", m.position.x}, {"y", m.position.y}}},
          {"size", {{"width", m.size.width}, {"height", m.size.height}}}};
}

// A missing key, a null and a value of another type all give the same error.
Result<std::string> str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return err(std::string("the argument \"") + key + "\" must be a string");
  return it->get<std::string>();
}

Result<int> int_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return err(std::string("the argument \"") + key + "\" must be a number");
  double d = it->get<double>();
  // The limit keeps the value inside the range of int before the conversion. 2.5 is rounded to 3.
  if (!std::isfinite(d) || std::fabs(d) > 1e9) return err(std::string("the argument \"") + key + "\" is out of range");
  return static_cast<int>(std::lround(d));
}

// Builds on the defaults of WindowConfig: an option that is missing or null leaves its default in
// place, and a wrong type is an error.
Result<WindowConfig> window_options(const json& o) {
  WindowConfig c;
  if (!o.is_object()) return err("the window options must be an object");
  auto num = [&](const char* k, std::optional<double>& out) -> Status {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_number() || !std::isfinite(it->get<double>()))
      return err(std::string("the window option \"") + k + "\" must be a number");
    out = it->get<double>();
    return {};
  };
  auto flag = [&](const char* k, bool& out) -> Status {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_boolean()) return err(std::string("the window option \"") + k + "\" must be true or false");
    out = it->get<bool>();
    return {};
  };
  std::optional<double> w, h;
  // The whole list is evaluated first, from left to right; then the first failure in that order is
  // the one reported.
  for (auto st : {num("x", c.x), num("y", c.y), num("width", w), num("height", h), num("minWidth", c.min_width),
                  num("minHeight", c.min_height), flag("center", c.center), flag("resizable", c.resizable),
                  flag("decorations", c.decorations), flag("transparent", c.transparent),
                  flag("alwaysOnTop", c.always_on_top), flag("skipTaskbar", c.skip_taskbar),
                  flag("visible", c.visible), flag("focus", c.focus), flag("shadow", c.shadow)})
    if (!st) return err(st.error());
  // Width and height are plain numbers in the config, so they pass through optionals and replace
  // the defaults only when given.
  if (w) c.width = *w;
  if (h) c.height = *h;
  if (c.width <= 0 || c.height <= 0) return err("the window size must be positive");
  // Unlike the options above, an address or a title that is not a string is ignored without an
  // error.
  if (auto it = o.find("url"); it != o.end() && it->is_string()) c.url = it->get<std::string>();
  if (auto it = o.find("title"); it != o.end() && it->is_string()) c.title = it->get<std::string>();
  return c;
}

}  // namespace

void Application::Impl::handle_message(GtkShellWindow* w, const std::string& text, Responder reply) {
  // Parsing without exceptions: malformed text gives a discarded value, tested on the next line.
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
    reply.reject("malformed bridge message");
    return;
  }
  const std::string op = msg["op"].get<std::string>();
  // Missing arguments, or arguments that are not an object, become an empty object, so the helpers
  // can search them without further tests.
  const json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();
  const bool local = w->local_page();
  if (op == "ready") {
    w->page_ready();
    return reply.resolve("null");
  }
  if (op == "invoke") {
    auto name = str_arg(args, "command");
    if (!name) return reply.reject(name.error());
    // Refused before the handler is looked at, so a foreign page gets the same answer for any
    // command name.
    if (!local) return reply.reject("command " + *name + " refused: only the program's own pages may call commands");
    if (!command) return reply.reject("command " + *name + " not found");
    const json a = args.contains("args") ? args["args"] : json::object();
    // False without an answer means the handler does not know the command. True means it has
    // answered or will do so later, perhaps from another thread; if it drops the reply instead,
    // the destructor of State rejects it.
    if (!command(w->label(), *name, dump(a), reply) && !reply.answered())
      reply.reject("command " + *name + " not found");
    return;
  }
  std::string operation = operation_name(op);
  if (operation.empty()) return reply.reject("unknown shell operation \"" + op + "\"");
  // Shell operations finish here, on the main thread, so their reply is sent before this returns.
  auto r = shell_op(w, local, op, args);
  if (r)
    reply.resolve(dump(r.value()));
  else
    reply.reject(r.error());
}

// Works in two steps: it finds what the operation is aimed at and checks access, then it carries
// the operation out. A new operation belongs after the check.
Result<json> Application::Impl::shell_op(GtkShellWindow* w, bool local, const std::string& op, const json& args) {
  const std::string operation = operation_name(op);
  Caller caller{w->label(), local};
  ScopeTarget target;
  const ScopeTarget* tp = nullptr;
  std::filesystem::path open_file;
  if (op == "opener.open_path") {
    auto p = str_arg(args, "path");
    if (!p) return err(p.error());
    auto c = canonical_target(*p);
    if (!c) return err(c.error());
    // The canonical path is kept, so the file that is opened below is the one the rules were asked
    // about.
    open_file = *c;
    target = {"path", c->string()};
    tp = &target;
  } else if (op == "opener.open_url") {
    auto u = str_arg(args, "url");
    if (!u) return err(u.error());
    target = {"url", *u};
    tp = &target;
  }
  ScopeVars vars;
  // Only operations with a path or an address need the scope variables. If the data directory
  // cannot be resolved, its variable simply stays unset.
  if (tp) {
    auto dir = self->app_data_dir();
    if (dir) vars.app_data_dir = *dir;
  }
  if (auto st = check_access(ctx.access, operation, caller, tp, vars); !st) return err(st.error());

  // The window comes from the arguments and may be a different one from the caller's.
  auto target_window = [&]() -> Result<GtkShellWindow*> {
    auto l = str_arg(args, "label");
    if (!l) return err(l.error());
    auto it = windows.find(*l);
    if (it == windows.end()) return err("no window with the label \"" + *l + "\"");
    return it->second.get();
  };
  auto on_window = [&](auto fn) -> Result<json> {
    auto t = target_window();
    if (!t) return err(t.error());
    return fn(*t.value());
  };
  auto status_json = [](Status st) -> Result<json> {
    if (!st) return err(st.error());
    return json(nullptr);
  };

  // No list of listeners is kept on this side, since every event goes to every window. The call
  // only checks the access rule and the name.
  if (op == "event.listen" || op == "event.unlisten") {
    auto e = str_arg(args, "event");
    if (!e) return err(e.error());
    if (!valid_name(*e)) return err("invalid event name \"" + *e + "\"");
    return json(nullptr);
  }
  if (op == "event.emit") {
    auto e = str_arg(args, "event");
    if (!e) return err(e.error());
    if (!valid_name(*e) || e->rfind(kInternal, 0) == 0) return err("invalid event name \"" + *e + "\"");
    // Posted to the queue, so the event goes out after this call has been handled, and the sending
    // window receives it as well. A missing payload becomes null.
    self->emit(*e, dump(args.contains("payload") ? args["payload"] : json(nullptr)));
    return json(nullptr);
  }
  if (op == "window.create") {
    auto l = str_arg(args, "label");
    if (!l) return err(l.error());
    auto o = window_options(args.contains("options") ? args["options"] : json::object());
    if (!o) return err(o.error());
    auto cw = create(*l, *o);
    if (!cw) return err(cw.error());
    return json(nullptr);
  }
  if (op == "window.get_all_windows") {
    json a = json::array();
    for (auto& [l, _] : windows) a.push_back(l);
    return a;
  }
  if (op == "window.available_monitors") {
    json a = json::array();
    for (auto& m : self->monitors()) a.push_back(monitor_json(m));
    return a;
  }
  if (op == "window.primary_monitor") {
    auto m = self->primary_monitor();
    return m ? monitor_json(*m) : json(nullptr);
  }
  if (op == "window.show") return on_window([&](Window& t) { return status_json(t.show()); });
  if (op == "window.hide") return on_window([&](Window& t) { return status_json(t.hide()); });
  if (op == "window.close") return on_window([&](Window& t) { return status_json(t.close()); });
  if (op == "window.set_focus") return on_window([&](Window& t) { return status_json(t.set_focus()); });
  if (op == "window.is_focused") return on_window([&](Window& t) -> Result<json> { return json(t.is_focused()); });
  if (op == "window.scale_factor") return on_window([&](Window& t) -> Result<json> { return json(t.scale_factor()); });
  auto pos = [](PhysicalPosition p) -> Result<json> { return json{{"x", p.x}, {"y", p.y}}; };
  auto size = [](PhysicalSize s) -> Result<json> { return json{{"width", s.width}, {"height", s.height}}; };
  if (op == "window.inner_position") return on_window([&](Window& t) { return pos(t.inner_position()); });
  if (op == "window.outer_position") return on_window([&](Window& t) { return pos(t.outer_position()); });
  if (op == "window.inner_size") return on_window([&](Window& t) { return size(t.inner_size()); });
  if (op == "window.outer_size") return on_window([&](Window& t) { return size(t.outer_size()); });
  if (op == "window.set_position")
    return on_window([&](Window& t) -> Result<json> {
      auto x = int_arg(args, "x");
      auto y = int_arg(args, "y");
      if (!x) return err(x.error());
      if (!y) return err(y.error());
      return status_json(t.set_position({*x, *y}));
    });
  if (op == "window.set_size")
    return on_window([&](Window& t) -> Result<json> {
      auto wd = int_arg(args, "width");
      auto ht = int_arg(args, "height");
      if (!wd) return err(wd.error());
      if (!ht) return err(ht.error());
      return status_json(t.set_size({*wd, *ht}));
    });
  if (op == "window.set_always_on_top")
    return on_window([&](Window& t) { return status_json(t.set_always_on_top(args.value("on", false))); });
  if (op == "window.set_ignore_cursor_events")
    return on_window([&](Window& t) { return status_json(t.set_ignore_cursor_events(args.value("ignore", false))); });
  if (op == "shortcut.register" || op == "shortcut.unregister" || op == "shortcut.is_registered") {
    auto a = str_arg(args, "accelerator");
    if (!a) return err(a.error());
    // Asks about the whole application, whichever window or C++ code registered the key.
    if (op == "shortcut.is_registered") return json(self->is_shortcut_registered(*a));
    Result<std::string> id = std::string();
    if (op == "shortcut.register") {
      std::string label = w->label();
      // Registered without a handler at first, because the handler needs the id that this call
      // returns. No press can slip in between, as key_filter runs on this same thread.
      id = register_grab(*a, {}, label);
      if (id) {
        // The press goes back to the page that registered the key, as its id.
        std::string key = *id;
        // The window is looked up by label at the time of the press, so a press that arrives after
        // it has closed does nothing.
        shortcuts.back().handler = [this, label, key](const std::string&) {
          if (auto it = windows.find(label); it != windows.end())
            it->second->emit(std::string(kInternal) + "shortcut", dump(json{{"id", key}}));
        };
      }
    } else {
      const std::string label = w->label();
      id = unregister_grab(*a, &label);
    }
    if (!id) return err(id.error());
    return json(*id);
  }
  if (op == "clipboard.write_text") {
    auto t = str_arg(args, "text");
    if (!t) return err(t.error());
    return status_json(self->write_clipboard(*t));
  }
  if (op == "opener.open_path") return status_json(self->open_path(open_file));
  if (op == "opener.open_url") return status_json(self->open_url(target.value));
  // Reached by names such as "window.abc": operation_name gives each of them a name, but no branch
  // above handles them.
  return err("unknown shell operation \"" + op + "\"");
}

// ---- Application --------------------------------------------------------------------

Application::Application() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

Application::~Application() {
  {
    // The queue is closed first, so work posted by other threads from now on is dropped and cannot
    // reach what is taken down below.
    std::lock_guard lk(impl_->queue->mu);
    impl_->queue->closed = true;
  }
  for (auto& [label, w] : impl_->windows) w->detach();
  for (auto& [item, id] : impl_->tray_items) g_signal_handlers_disconnect_by_data(item, impl_.get());
  impl_->built = false;
  // GDK finds the filter by function and data together, so both must be those given in
  // register_grab.
  if (impl_->filter_installed) gdk_window_remove_filter(nullptr, &Impl::key_filter, impl_.get());
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Application& Application::plugin(Plugin p) {
  impl_->plugins.insert(p);
  return *this;
}
Application& Application::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Application& Application::on_command(CommandHandler handler) {
  impl_->command = std::move(handler);
  return *this;
}
Application& Application::on_window_event(WindowEventListener listener) {
  impl_->listeners.push_back(std::move(listener));
  return *this;
}

namespace {

void serve_embedded(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // "a%20b.html" becomes "a b.html". An invalid escape gives null, and then the raw path is used.
  char* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  std::string path = decoded ? decoded : (raw ? raw : "");
  g_free(decoded);
  const EmbeddedFile* file = resolve_embedded(impl->ctx.files, path);
  if (!file) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto bytes = decompress(*file);
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The bytes move to a heap string that the GBytes owns and deletes after its last user is done,
  // so WebKit reads them without another copy.
  auto* owned = new std::string(std::move(bytes.value()));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  std::string type(content_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only text types name a charset: "text/html" becomes "text/html; charset=utf-8", and an image
  // type stays as it is.
  std::string ct = type + (type.rfind("text/", 0) == 0 ? "; charset=utf-8" : "");
  soup_message_headers_append(headers, "Content-Type", ct.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // The response takes over the headers, so they are not freed here; the objects below are
  // released because their users hold their own references.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// Gives the driver a view: that of the first configured window, otherwise of any open window. If
// none is open the first configured window is created anew. Null means there is nothing to offer.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string label = impl->ctx.config.windows.empty() ? "main" : impl->ctx.config.windows.front().label;
  auto it = impl->windows.find(label);
  if (it == impl->windows.end() && !impl->windows.empty()) it = impl->windows.begin();
  if (it == impl->windows.end()) {
    if (impl->ctx.config.windows.empty()) return nullptr;
    auto w = impl->create(label, impl->ctx.config.windows.front());
    if (!w) return nullptr;
    it = impl->windows.find(label);
  }
  return it->second->view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The driver compares this name with a session's browserName, when one is asked for.
  if (!impl->ctx.product.package_name.empty())
    webkit_application_info_set_name(info, impl->ctx.product.package_name.c_str());
  const Version& v = impl->ctx.product.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected to each session as it starts, since every session is an object of its own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&automation_view), impl);
}

// Null unless the data holds exactly four bytes per pixel: 32 x 32 needs 4096. The pixels are
// copied, so the result does not depend on the icon, and the caller must release it.
GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return nullptr;
  GBytes* b = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(b);
  return p;
}

}  // namespace

// The order matters: the context is stored first because the scheme handler and the windows read
// it, the scheme is registered before a view loads from it, and the setup hook runs last, when the
// configured windows exist.
Status Application::build(GeneratedContext context, BuildOptions options) {
  if (impl_->built) return err("the application is already built");
  // Returns false when there is no display, where plain gtk_init would end the program.
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  impl_->ctx = std::move(context);
  impl_->opts = options;
  impl_->loop = g_main_loop_new(nullptr, FALSE);

  impl_->web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl_->web, kLocalScheme, &serve_embedded, impl_.get(), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl_->web);
  // Makes the embedded pages count as a secure origin, which some web interfaces require.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kLocalScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(impl_->web, TRUE);
    g_signal_connect(impl_->web, "automation-started", G_CALLBACK(&automation_started), impl_.get());
  }
  if (impl_->ctx.default_window_icon) {
    if (GdkPixbuf* p = icon_pixbuf(*impl_->ctx.default_window_icon)) {
      gtk_window_set_default_icon(p);
      g_object_unref(p);
    }
  }
  impl_->built = true;
  for (const auto& wc : impl_->ctx.config.windows) {
    auto w = impl_->create(wc.label, wc);
    if (!w) return err("window \"" + wc.label + "\": " + w.error());
  }
  if (impl_->setup) {
    if (auto st = impl_->setup(*this); !st) return err("setup hook failed: " + st.error());
  }
  return {};
}

// Returns 1 if build was not called. Without windows it returns at once, as there would be nothing
// to end the loop. An exit posted beforehand is still in the queue and ends the loop when that
// queue is drained.
int Application::run() {
  if (!impl_->built) return 1;
  if (!impl_->exit_requested && !impl_->windows.empty()) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

// Posted, so it may be called from any thread; work queued earlier runs first.
void Application::exit(int code) {
  post_to_main([this, code] {
    impl_->exit_code = code;
    impl_->exit_requested = true;
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  });
}

void Application::post_to_main(std::function<void()> fn) { MainQueue::post(impl_->queue, std::move(fn)); }

void Application::emit(const std::string& event, const std::string& json_payload) {
  Impl* impl = impl_.get();
  // The strings are copied into the posted function, and events keep the order in which they were
  // emitted.
  post_to_main([impl, event, json_payload] { impl->broadcast(event, json_payload); });
}

// One value per type; a second call with the same type replaces the first value.
void Application::manage_any(std::type_index type, std::any value) {
  std::lock_guard lk(impl_->state_mu);
  impl_->states.insert_or_assign(type, std::move(value));
}

// The lock covers the lookup only. The returned pointer stays valid when other types are added,
// because the nodes of a map do not move.
const std::any* Application::state_any(std::type_index type) const {
  std::lock_guard lk(impl_->state_mu);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : &it->second;
}

// Only builds the path; the directory is not created here.
Result<std::filesystem::path> Application::app_data_dir() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("the application data directory cannot be resolved: no data home");
  if (impl_->ctx.config.identifier.empty())
    return err("the application data directory cannot be resolved: no application identifier");
  return std::filesystem::path(base) / impl_->ctx.config.identifier;
}

const GeneratedContext& Application::context() const { return impl_->ctx; }

// The pointer is not owning and ends with the window, so code that waits should keep the label and
// look it up again.
Window* Application::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> v;
  for (auto& [l, _] : impl_->windows) v.push_back(l);
  return v;
}

Result<Window*> Application::create_window(const std::string& label, const WindowOptions& options) {
  if (!impl_->built) return err("the application is not built");
  return impl_->create(label, options);
}

std::vector<MonitorInfo> Application::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(m); model && *model) info.name = model;
    info.scale_factor = s;
    // GDK reports logical pixels. A monitor of 1920 x 1080 at scale 2 is given as 3840 x 2160, and
    // its position is multiplied in the same way.
    info.position = {g.x * s, g.y * s};
    info.size = {g.width * s, g.height * s};
    out.push_back(info);
  }
  return out;
}

std::optional<MonitorInfo> Application::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* p = gdk_display_get_primary_monitor(d);
  if (!p) return std::nullopt;
  auto all = monitors();
  // monitors() lists the monitors by the same index, so the position of the matching pointer
  // selects the entry. There may be no primary monitor, which gives nullopt.
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    if (gdk_display_get_monitor(d, i) == p && i < static_cast<int>(all.size())) return all[static_cast<std::size_t>(i)];
  return std::nullopt;
}

namespace {

void on_tray_activate(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  for (auto& [w, id] : impl->tray_items)
    if (w == GTK_WIDGET(item) && impl->tray_handler) impl->tray_handler(*impl->self, id);
}

}  // namespace

// One tray icon per application. The indicator, the menu and the handler are stored only at the
// end, once the indicator exists.
Status Application::create_tray(TrayOptions options) {
  if (!impl_->built) return err("the application is not built");
  if (impl_->indicator) return err("the tray icon \"" + options.id + "\" already exists");
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : options.items) {
    GtkWidget* mi;
    if (item.id.empty()) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      if (item.accelerator) {
        // The accelerator is only shown beside the text; it registers no shortcut. One that cannot
        // be parsed is left out without an error.
        if (auto acc = parse_accelerator(*item.accelerator)) {
          GdkModifierType mods = static_cast<GdkModifierType>(
              ((acc->modifiers & kShift) ? GDK_SHIFT_MASK : 0) | ((acc->modifiers & kControl) ? GDK_CONTROL_MASK : 0) |
              ((acc->modifiers & kAlt) ? GDK_MOD1_MASK : 0) | ((acc->modifiers & kSuper) ? GDK_SUPER_MASK : 0));
          GtkWidget* child = gtk_bin_get_child(GTK_BIN(mi));
          if (GTK_IS_ACCEL_LABEL(child))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), static_cast<guint>(acc->keysym), mods);
        }
      }
      g_signal_connect(mi, "activate", G_CALLBACK(&on_tray_activate), impl_.get());
      impl_->tray_items.emplace_back(mi, item.id);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    gtk_widget_show(mi);
  }
  std::string icon_path;
  if (options.icon) {
    if (GdkPixbuf* p = icon_pixbuf(*options.icon)) {
      std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) /
                                  (impl_->ctx.config.identifier.empty() ? "lanternquill" : impl_->ctx.config.identifier);
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      // The indicator takes the path of an image and not its pixels, so the icon is written to the
      // user's cache directory. If that fails the path stays empty and the tray is still created.
      auto file = dir / ("tray-" + options.id + ".png");
      if (!ec && gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr)) icon_path = file.string();
      g_object_unref(p);
    }
  }
  AppIndicator* ind = app_indicator_new(options.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) return err("the tray icon \"" + options.id + "\" cannot be created");
  if (!icon_path.empty()) app_indicator_set_icon_full(ind, icon_path.c_str(), options.tooltip.c_str());
  app_indicator_set_title(ind, options.tooltip.c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  impl_->indicator = ind;
  impl_->tray_menu = menu;
  impl_->tray_handler = std::move(options.handler);
  return {};
}

Status Application::activate_tray_item(const std::string& item_id) {
  for (auto& [w, id] : impl_->tray_items)
    if (id == item_id) {
      if (!gtk_widget_get_sensitive(w)) return err("the tray item \"" + item_id + "\" is disabled");
      // Goes through GTK's own "activate" signal, so the handler runs just as it does after a
      // click.
      gtk_menu_item_activate(GTK_MENU_ITEM(w));
      return {};
    }
  return err("no tray item \"" + item_id + "\"");
}

Status Application::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  // The empty owner keeps the shortcut when windows close or load new pages.
  auto r = impl_->register_grab(accelerator, std::move(handler), "");
  if (!r) return err(r.error());
  return {};
}

Status Application::unregister_shortcut(const std::string& accelerator) {
  // Null instead of an owner: the program may also remove a shortcut that a page registered.
  auto r = impl_->unregister_grab(accelerator, nullptr);
  if (!r) return err(r.error());
  return {};
}

// Compares parsed forms, so the spelling does not matter. Text that is not an accelerator is
// simply not registered.
bool Application::is_shortcut_registered(const std::string& accelerator) const {
  auto acc = parse_accelerator(accelerator);
  if (!acc) return false;
  for (const auto& s : impl_->shortcuts)
    if (s.acc == acc.value()) return true;
  return false;
}

Status Application::write_clipboard(const std::string& text) {
  if (!impl_->has(Plugin::Clipboard)) return err("the clipboard plugin is not registered");
  if (!impl_->built) return err("the application is not built");
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is passed explicitly and GTK makes its own copy, so `text` need not outlive the
  // call.
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  return {};
}

Status Application::open_path(const std::filesystem::path& path) {
  if (!impl_->has(Plugin::Opener)) return err("the opener plugin is not registered");
  GError* e = nullptr;
  // The path must be absolute, or the conversion fails. After a success `e` is still null and can
  // serve the launch below.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
  if (!uri) return err("cannot open " + path.string() + ": " + gerror_text(e, "invalid path"));
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &e);
  g_free(uri);
  if (!ok) return err("cannot open " + path.string() + ": " + gerror_text(e, "no application"));
  return {};
}

Status Application::open_url(const std::string& url) {
  if (!impl_->has(Plugin::Opener)) return err("the opener plugin is not registered");
  // A valid address needs a scheme, so a bare word is refused here, before the system is asked to
  // open it.
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return err("not a valid address: " + url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e))
    return err("cannot open " + url + ": " + gerror_text(e, "no application"));
  return {};
}

}  // namespace lq::shell
