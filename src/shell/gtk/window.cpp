/*
 * Drives one GTK window with a WebKit page in it, and keeps the application's table of such
 * windows. Creation builds the window and view, connects the signals and starts the load; events
 * sent before the page is ready wait in a queue, while answers to page calls are batched until the
 * main loop is idle. Each committed document gets a new number, so that answers meant for an
 * earlier one are dropped. Showing can be delayed for a backdrop, which is why hiding, closing and
 * destruction first cancel a pending show. When GTK destroys the window, its pointers become null
 * and the table entry moves to a holding list until the current callbacks have returned.
 */
#include "window.h"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; lq::Status is meant below.
#undef Status

#include <cmath>

#include "base/program_windows.h"

namespace lq::shell {

namespace {

// Once this many events wait for a page, later ones are dropped and the earlier ones kept.
constexpr std::size_t kMaxQueuedEvents = 1024;

}  // namespace

// The idle source and the pending show both hold a raw pointer to this object, so they must be
// cancelled before it goes. The content manager reference is this object's own, apart from the
// view's.
GtkShellWindow::~GtkShellWindow() {
  drop_answers();
  cancel_pending_map();
  clear_backdrop();
  if (ucm_) g_object_unref(ucm_);
}

Status GtkShellWindow::show() {
  if (!win_) return gone();
  map(false);
  return {};
}

Status GtkShellWindow::hide() {
  if (!win_) return gone();
  // Without this, a show still waiting for its backdrop would bring the window back after the
  // hide.
  cancel_pending_map();
  app_->uncovering(win_);
  // The frame is measured while the window is still on screen; outer_position and outer_size
  // report it while the window is hidden.
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw && gtk_widget_get_visible(win_)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    hidden_frame_ = r;
  }
  gtk_widget_hide(win_);
  return {};
}

Status GtkShellWindow::unminimize() {
  if (!win_) return gone();
  gtk_window_deiconify(GTK_WINDOW(win_));
  return {};
}

Status GtkShellWindow::minimize() {
  if (!win_) return gone();
  app_->uncovering(win_);
  gtk_window_iconify(GTK_WINDOW(win_));
  return {};
}

bool GtkShellWindow::is_minimized() const {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Destroying the widget directly does not emit "delete-event", so the close request is announced
// here. The rest of the teardown happens in on_destroy.
Status GtkShellWindow::close() {
  if (!win_) return gone();
  app_->notify(label_, WindowEventKind::CloseRequested);
  // A handler of the notice may already have closed the window, leaving nothing to destroy.
  if (!win_) return {};
  app_->uncovering(win_);
  gtk_widget_destroy(win_);
  return {};
}

Status GtkShellWindow::set_focus() {
  if (!win_) return gone();
  map(true);
  return {};
}

// Shows the window now, or after a wait when a hidden window needs a backdrop. During the wait
// further calls only add their focus request: show followed by set_focus ends in one show with
// focus.
void GtkShellWindow::map(bool focus) {
  if (pending_map_) {
    focus_on_map_ = focus_on_map_ || focus;
    return;
  }
  if (needs_backdrop() && !gtk_widget_get_visible(win_)) {
    // The still image waits until a window of the program hidden just before has left
    // the screen and the windows under it have repainted.
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
    // GTK reports scaled units and the area is given in device pixels: at scale 2, a 400x300
    // window at (100, 50) becomes 800x600 at (200, 100).
    const int s = gtk_widget_get_scale_factor(win_);
    // Set before the call below, so the callback finds it even if it runs at once.
    focus_on_map_ = focus;
    const std::uint64_t id = app_->when_uncovered({x * s, y * s, w * s, h * s}, [this] {
      // The pending state is cleared before mapping, so that later show calls are no longer merged
      // into this one.
      pending_map_ = 0;
      const bool with_focus = focus_on_map_;
      focus_on_map_ = false;
      if (win_) map_now(with_focus);
    });
    // An id of 0 records no wait, so the next call to map is not held back by one.
    if (id != 0) pending_map_ = id;
    return;
  }
  map_now(focus);
}

// The backdrop is put in place before the window appears, and a window already visible keeps the
// one it has.
void GtkShellWindow::map_now(bool focus) {
  if (!needs_backdrop())
    clear_backdrop();
  else if (!gtk_widget_get_visible(win_))
    put_backdrop();
  gtk_widget_show(win_);
  // From here the live frame can be measured again, so the remembered one is dropped.
  hidden_frame_.reset();
  // The move is repeated after showing because a window manager may choose its own place when the
  // window is mapped.
  if (move_on_show_) {
    gtk_window_move(GTK_WINDOW(win_), move_on_show_->first, move_on_show_->second);
    move_on_show_.reset();
  }
  if (!focus) return;
  GdkWindow* gw = gtk_widget_get_window(win_);
  // Window managers can refuse focus to a request with an old timestamp, so the current server
  // time is fetched. This needs a realized window.
  guint32 t = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(win_), t);
}

void GtkShellWindow::cancel_pending_map() {
  if (pending_map_) app_->cancel_uncovered(pending_map_);
  pending_map_ = 0;
  focus_on_map_ = false;
}

bool GtkShellWindow::is_focused() const { return win_ && gtk_window_is_active(GTK_WINDOW(win_)); }
// A show that is still waiting counts as visible, so callers see the state they asked for.
bool GtkShellWindow::is_visible() const { return win_ && (gtk_widget_get_visible(win_) || pending_map_ != 0); }
double GtkShellWindow::scale_factor() const { return win_ ? gtk_widget_get_scale_factor(win_) : 1.0; }

// Gives the origin of the content area without the frame. Before the window is realized there is
// no such origin, and the outer position stands in.
PhysicalPosition GtkShellWindow::inner_position() const {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  if (!gw) return outer_position();
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  return scaled(x, y);
}

// Takes the live frame while visible, then the frame remembered at hiding, then GTK's own idea of
// the position. A closed window gives (0, 0).
PhysicalPosition GtkShellWindow::outer_position() const {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  if (gw && gtk_widget_get_visible(win_)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return scaled(r.x, r.y);
  }
  if (hidden_frame_) return scaled(hidden_frame_->x, hidden_frame_->y);
  int x = 0, y = 0;
  if (win_) gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
  return scaled(x, y);
}

// Sizes are converted from GTK units to device pixels, so a round trip can shift by a pixel: at
// scale 2, a request for 801 becomes lround(400.5) = 401 units and reads back as 802.
PhysicalSize GtkShellWindow::inner_size() const {
  int w = 0, h = 0;
  if (win_) gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
  double s = scale_factor();
  return {static_cast<int>(std::lround(w * s)), static_cast<int>(std::lround(h * s))};
}

// Follows the same order of sources as outer_position, but ends with the inner size, which has no
// frame.
PhysicalSize GtkShellWindow::outer_size() const {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  if (gw && gtk_widget_get_visible(win_)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    double s = scale_factor();
    return {static_cast<int>(std::lround(r.width * s)), static_cast<int>(std::lround(r.height * s))};
  }
  if (hidden_frame_) {
    double s = scale_factor();
    return {static_cast<int>(std::lround(hidden_frame_->width * s)),
            static_cast<int>(std::lround(hidden_frame_->height * s))};
  }
  return inner_size();
}

// Converts device pixels to GTK units. For a hidden window the position is also kept for map_now
// to apply.
Status GtkShellWindow::set_position(PhysicalPosition p) {
  if (!win_) return gone();
  double s = scale_factor();
  const int x = static_cast<int>(std::lround(p.x / s)), y = static_cast<int>(std::lround(p.y / s));
  if (!gtk_widget_get_visible(win_)) {
    // A hidden window comes back where it was asked to go, not centred again.
    gtk_window_set_position(GTK_WINDOW(win_), GTK_WIN_POS_NONE);
    move_on_show_ = std::make_pair(x, y);
    // Keeps outer_position in step with the request while the window is still hidden.
    if (hidden_frame_) {
      hidden_frame_->x = x;
      hidden_frame_->y = y;
    }
  }
  gtk_window_move(GTK_WINDOW(win_), x, y);
  return {};
}

Status GtkShellWindow::set_size(PhysicalSize sz) {
  if (!win_) return gone();
  if (sz.width <= 0 || sz.height <= 0) return err("the window size must be positive");
  double s = scale_factor();
  int w = static_cast<int>(std::lround(sz.width / s)), h = static_cast<int>(std::lround(sz.height / s));
  // The old fixed hints would hold the window at its former size, so they must be replaced before
  // the resize.
  if (!resizable_) fix_size(w, h);
  gtk_window_resize(GTK_WINDOW(win_), w, h);
  return {};
}

// Equal minimum and maximum hints pin the size. GTK keeps one set of hints per window, so this
// replaces any limits set before.
void GtkShellWindow::fix_size(int width, int height) {
  GdkGeometry geo{};
  geo.min_width = geo.max_width = width;
  geo.min_height = geo.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &geo,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Status GtkShellWindow::set_always_on_top(bool on) {
  if (!win_) return gone();
  gtk_window_set_keep_above(GTK_WINDOW(win_), on);
  return {};
}

Status GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  if (!win_) return gone();
  // Kept as a flag because the shape can only be set on a realized window; on_realize applies it
  // later.
  ignore_cursor_ = ignore;
  apply_input_shape();
  return {};
}

// Events for a page that has not reported ready are held in order and sent by page_ready. Events
// for a closed window are dropped.
void GtkShellWindow::emit(const std::string& event, const std::string& payload) {
  if (!win_) return;
  if (!ready_) {
    if (queued_.size() < kMaxQueuedEvents) queued_.emplace_back(event, payload);
    return;
  }
  deliver(event, payload);
}

// Expects the window to be in the application's table already, since a close during setup looks it
// up there. Sizes and positions from the configuration go to GTK unscaled, unlike those of
// set_size and set_position.
void GtkShellWindow::create(const WindowConfig& c) {
  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win_);
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry geo{};
  int hints = 0;
  // One hint flag covers both axes, so the axis left out needs a neutral value: 0 for a minimum
  // and G_MAXSHORT, 32767, for a maximum.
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
  // A window the user may not resize keeps the size it is given: GTK's own fixed size
  // would follow the height of the page's content.
  resizable_ = c.resizable;
  // Comes after the limits above and overrides them for a window of fixed size.
  if (!resizable_) fix_size(static_cast<int>(c.width), static_cast<int>(c.height));
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
  gtk_window_set_focus_on_map(w, c.focus);
  if (c.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // A position needs both coordinates; one alone is ignored.
  if (c.x && c.y) gtk_window_move(w, static_cast<int>(std::lround(*c.x)), static_cast<int>(std::lround(*c.y)));
  if (c.maximized) gtk_window_maximize(w);
  if (c.fullscreen) gtk_window_fullscreen(w);
  if (c.transparent) {
    transparent_ = true;
    // The visual must be chosen before the window is realized. A screen without an alpha visual
    // keeps the default one.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win_))) gtk_widget_set_visual(win_, v);
    gtk_widget_set_app_paintable(win_, TRUE);
    g_signal_connect(win_, "draw", G_CALLBACK(&on_draw), this);
  }

  ucm_ = bridge_content_manager(this);
  // A related view puts the page into the web process of the windows already open, and
  // takes the automation setting of the view it relates to.
  if (WebKitWebView* related = app_->process_view())
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm_, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_->web, "user-content-manager", ucm_,
                                         "is-controlled-by-automation", app_->opts.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Opaque white unless the window is transparent; a configured background overrides both.
  // Channels go from 0-255 to 0-1, so 51 becomes 0.2.
  GdkRGBA bg{1, 1, 1, 1};
  if (c.transparent) bg = {0, 0, 0, 0};
  if (c.background)
    bg = {c.background->r / 255.0, c.background->g / 255.0, c.background->b / 255.0, c.background->a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // All handlers get this object as data, which lets detach and on_destroy disconnect them by that
  // pointer. They are connected before the load starts so that its first events are seen.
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

  webkit_web_view_load_uri(view_, local_url(c.url).c_str());
  if (c.visible) map(c.focus);
}

// Cuts every path from GTK and WebKit back to this object without destroying the window. After it,
// destroying the widget no longer reaches on_destroy.
void GtkShellWindow::detach() {
  drop_answers();
  cancel_pending_map();
  if (win_) g_signal_handlers_disconnect_by_data(win_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
}

void GtkShellWindow::page_ready() {
  ready_ = true;
  // The queue is emptied into a local first, so an event sent during delivery cannot change the
  // list being walked.
  auto q = std::move(queued_);
  queued_.clear();
  for (auto& [e, p] : q) deliver(e, p);
}

bool GtkShellWindow::local_page() const { return view_ && is_local_uri(webkit_web_view_get_uri(view_)); }

Status GtkShellWindow::gone() const { return err("窗口 " + label_ + " 已关闭"); }

PhysicalPosition GtkShellWindow::scaled(int x, int y) const {
  double s = scale_factor();
  return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
}

void GtkShellWindow::apply_input_shape() {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  if (!gw) return;  // applied on realize
  if (ignore_cursor_) {
    // An empty input region lets pointer events fall through to whatever lies below; a null region
    // restores normal input.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

// The page number must be that of the document now shown, and 0 matches none. Answers are joined
// as [1,true],[2,null] and one idle callback sends the whole batch. The answer text goes in
// unescaped, so it must already be valid JSON.
void GtkShellWindow::answer(std::uint64_t page, std::int64_t id, std::string answer_json) {
  if (!view_ || page == 0 || page != page_) return;
  if (!answers_.empty()) answers_ += ',';
  answers_ += '[';
  answers_ += std::to_string(id);
  answers_ += ',';
  answers_ += answer_json;
  answers_ += ']';
  if (!answers_source_) answers_source_ = g_idle_add(&GtkShellWindow::on_flush_answers, this);
}

void GtkShellWindow::flush_answers() {
  // Happens when deliver has already sent the batch and the scheduled idle callback still runs.
  if (answers_.empty()) return;
  std::string batch = "[" + answers_ + "]";
  answers_.clear();
  if (!view_) return;
  // The batch, such as [[1,true],[2,null]], is passed as a quoted string, so the page receives
  // text and not an array. The check before the call skips pages that do not define the function.
  std::string js = "window.__lanternquillAnswer && window.__lanternquillAnswer(" + dump(json(batch)) + ");";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShellWindow::drop_answers() {
  // Only an idle callback that has not run yet has a nonzero id here.
  if (answers_source_) g_source_remove(answers_source_);
  answers_source_ = 0;
  answers_.clear();
}

gboolean GtkShellWindow::on_flush_answers(gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; drop_answers must not
  // remove it a second time.
  self->answers_source_ = 0;
  self->flush_answers();
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::deliver(const std::string& event, const std::string& payload) {
  if (!local_page()) return;  // foreign pages never see the program's events
  flush_answers();            // what was answered before the event reaches the page first
  // Event name and payload both become JSON string literals, which escapes quotes and line breaks
  // within them.
  std::string js = "window.__lanternquillDeliver && window.__lanternquillDeliver(" + dump(json(event)) + "," +
                   dump(json(payload)) + ");";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Handles a close asked for through the window manager. The default handler then destroys the
// window, which leads to on_destroy.
gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->app_->notify(self->label_, WindowEventKind::CloseRequested);
  return FALSE;  // the close goes ahead
}

void GtkShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  (void)self->close();
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->drop_answers();
  self->cancel_pending_map();
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
  if (self->ucm_) g_signal_handlers_disconnect_by_data(self->ucm_, self);
  // The pointers are cleared before window_gone sends its notice, so handlers that reach this
  // object find it closed.
  self->win_ = nullptr;
  self->view_ = nullptr;
  self->app_->window_gone(self->label_);
}

// Returning FALSE lets GTK carry on with its own focus handling, here and in on_focus_out.
gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->app_->notify(self->label_, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->app_->notify(self->label_, WindowEventKind::Blurred);
  return FALSE;
}

// The first moment at which the X window exists, so whatever needs it is applied here.
void GtkShellWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->mark_as_program_window();
  self->apply_input_shape();
}

// Stores the label on the X window as a UTF-8 property, where other X clients can read it. The
// length leaves out the terminating zero.
void GtkShellWindow::mark_as_program_window() {
  GdkWindow* gw = win_ ? gtk_widget_get_window(win_) : nullptr;
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  XChangeProperty(dpy, GDK_WINDOW_XID(gw), XInternAtom(dpy, kProgramWindowProperty, False),
                  XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(label_.data()), static_cast<int>(label_.size()));
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Other decisions, such as those about responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string u = uri ? uri : "";
  // Only navigation within the view can be accepted. A request for a new window is ignored even
  // when it points to a local page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_local_uri(uri) || u == "about:blank" || u == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing away from the program's pages comes into the window. A link a person follows
  // goes to the system as the page's own opener call would, under the same access rules:
  // refused unless a rule allows its address.
  webkit_policy_decision_ignore(decision);
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
              webkit_navigation_action_is_user_gesture(action);
  // Navigation that a script starts without a user gesture is dropped and not passed to the
  // system.
  if (link && !u.empty() && !is_local_uri(uri))
    (void)run_shell_operation(*self->app_, *self, self->local_page(), "opener.open_url", json{{"url", u}});
  return TRUE;
}

// Returning null makes WebKit open no new view for the page.
GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (ev == WEBKIT_LOAD_STARTED) {
    // Events sent from now on are queued for the page being loaded.
    self->ready_ = false;
    self->committed_ = false;
  } else if (ev == WEBKIT_LOAD_COMMITTED) {
    self->committed_ = true;
    // A new document: answers for the calls of the old one are not its own.
    self->drop_answers();
    // The counter belongs to the application, so no two documents share a number, even in
    // different windows.
    self->page_ = ++self->app_->documents;
    // A new document: the old page's shortcuts go with it.
    self->app_->drop_shortcuts_of(self->label_);
  }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The page still shown will not announce itself again, so readiness is restored here and events
  // queued since the load began are sent to it.
  if (!self->committed_) self->page_ready();  // the old page stays
  return FALSE;
}

// ---- the application's windows -----------------------------------------------------

Result<Window*> Application::Impl::create(const std::string& label, const WindowConfig& cfg) {
  if (!valid_name(label))
    return err("invalid window label \"" + label + "\": use letters, digits, '-', '/', ':' and '_'");
  if (windows.count(label)) return err("a window with the label \"" + label + "\" already exists");
  std::string url = cfg.url.empty() ? "index.html" : cfg.url;
  auto colon = url.find(':');
  // A colon before the first '/', '?' or '#' marks a scheme. "about:blank" has it at 5 with none
  // of those after it and is refused; "help.html?t=1:2" has it at 13, past the '?' at 9, and is
  // accepted.
  if (colon != std::string::npos && colon < url.find_first_of("/?#"))
    return err("a window can only show the program's own pages, not \"" + url + "\"");
  auto w = std::make_unique<GtkShellWindow>(this, label);
  GtkShellWindow* raw = w.get();
  // The table owns the window from here on. process_view passes over it during creation because it
  // has no view yet.
  windows.emplace(label, std::move(w));
  WindowConfig c = cfg;
  c.url = url;
  raw->create(c);
  notify(label, WindowEventKind::Created);
  return static_cast<Window*>(raw);
}

void Application::Impl::window_gone(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // This runs inside a signal handler of the window object itself, and label may be that object's
  // own string. Moving the object to dying keeps both alive until the posted task clears the list.
  dying.push_back(std::move(it->second));
  windows.erase(it);
  drop_shortcuts_of(label);
  MainQueue::post(queue, [this] { dying.clear(); });
  notify(label, WindowEventKind::Destroyed);
  // Checked after the notice, so a window that a handler opens in the meantime keeps the program
  // running. An exit already requested keeps its own code.
  if (windows.empty() && built && loop && g_main_loop_is_running(loop) && !exit_requested) {
    exit_code = 0;
    g_main_loop_quit(loop);
  }
}

// Any open view will do, since related views share one web process. Null, when no window has a
// view, makes create start from the web context.
WebKitWebView* Application::Impl::process_view() const {
  for (const auto& [label, w] : windows)
    if (w->view()) return w->view();
  return nullptr;
}

// The table keeps ownership; the pointer must not be held past the window's closing.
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

}  // namespace lq::shell
