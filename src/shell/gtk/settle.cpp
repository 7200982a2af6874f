// When the screen is settled after the program hid one of its windows. On a screen that
// nothing composites, the area a window covered keeps the window's pixels until the
// windows under it have repainted; a still image taken before then shows the window that
// was just hidden, or black. So a wait is kept for every window that is hidden or
// minimised: it ends once the X server has unmapped the window's top level (the window
// manager's frame, or the window itself) and every pixel the window covered on the
// screen has been drawn again since (the DAMAGE extension reports each drawing on the
// root window, its children included), followed by a moment without drawing there; a
// bound ends a wait that the screen never meets (a window under it that does not
// repaint). The events come in the order the server made them, on GDK's connection, so
// a drawing reported after the unmap is one that followed it.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
// Xlib defines Status as a macro; lq::Status is meant below.
#undef Status

#include <algorithm>

#include "internal.h"

namespace lq::shell {

namespace {

// No drawing in the area for this long after it was all drawn again: the windows under
// it have finished their repaint (a web view or a terminal paints in a few steps).
constexpr gint64 kQuietUs = 60'000;
// Once the area has all been drawn again, a window that keeps drawing there (a blinking
// cursor, an animation) ends the wait after this.
constexpr gint64 kAfterRepaintUs = 400'000;
// A wait ends after this whatever the screen does.
constexpr gint64 kLimitUs = 2'000'000;
constexpr guint kTickMs = 10;

}  // namespace

struct ScreenSettle {
  struct Uncovering {
    ::Window top = 0;
    bool foreign = false;             // the window manager's frame, selected for its structure events here
    GdkRectangle rect{};              // on the screen, X pixels
    bool off = false;                 // its top level was unmapped
    cairo_region_t* drawn = nullptr;  // drawn again since then
    gint64 begun_us = 0, last_draw_us = 0, all_drawn_us = 0;
  };
  struct Waiter {
    std::uint64_t id = 0;
    GdkRectangle area{};
    gint64 begun_us = 0;
    std::function<void()> fn;
  };

  Display* dpy = nullptr;
  ::Window root = 0;
  bool damage_checked = false;
  bool have_damage = false;
  int damage_event = 0;
  Damage damage = 0;
  bool filtering = false;
  guint tick = 0;
  std::vector<Uncovering> pending;
  std::vector<Waiter> waiters;
  std::uint64_t next_id = 1;

  ~ScreenSettle() {
    if (tick) g_source_remove(tick);
    stop_watching();
    for (auto& u : pending) cairo_region_destroy(u.drawn);
  }

  GdkRectangle screen() const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, root, &a)) return {0, 0, 0, 0};
    return {0, 0, a.width, a.height};
  }

  void watch() {
    if (!damage_checked) {
      damage_checked = true;
      int error_base = 0;
      have_damage = XDamageQueryExtension(dpy, &damage_event, &error_base);
    }
    if (have_damage && !damage) damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    if (!filtering) {
      gdk_window_add_filter(nullptr, &ScreenSettle::filter, this);
      filtering = true;
    }
    if (!tick) tick = g_timeout_add(kTickMs, &ScreenSettle::on_tick, this);
  }

  void stop_watching() {
    if (damage) XDamageDestroy(dpy, damage);
    damage = 0;
    if (filtering) gdk_window_remove_filter(nullptr, &ScreenSettle::filter, this);
    filtering = false;
  }

  void drew(const GdkRectangle& r) {
    const gint64 now = g_get_monotonic_time();
    for (auto& u : pending) {
      GdkRectangle part;
      if (!u.off || !gdk_rectangle_intersect(&u.rect, &r, &part)) continue;
      cairo_region_union_rectangle(u.drawn, &part);
      u.last_draw_us = now;
      if (u.all_drawn_us == 0 && cairo_region_contains_rectangle(u.drawn, &u.rect) == CAIRO_REGION_OVERLAP_IN)
        u.all_drawn_us = now;
    }
  }

  static GdkFilterReturn filter(GdkXEvent* gxev, GdkEvent*, gpointer data) {
    auto* self = static_cast<ScreenSettle*>(data);
    auto* xev = static_cast<XEvent*>(gxev);
    if (self->have_damage && xev->type == self->damage_event + XDamageNotify) {
      const auto* d = reinterpret_cast<XDamageNotifyEvent*>(xev);
      if (d->damage != self->damage) return GDK_FILTER_CONTINUE;
      self->drew({d->area.x, d->area.y, d->area.width, d->area.height});
      return GDK_FILTER_REMOVE;
    }
    if (xev->type != UnmapNotify && xev->type != DestroyNotify) return GDK_FILTER_CONTINUE;
    const ::Window w = xev->type == UnmapNotify ? xev->xunmap.window : xev->xdestroywindow.window;
    bool foreign = false;
    for (auto& u : self->pending) {
      if (u.top != w || u.off) continue;
      u.off = true;
      u.last_draw_us = g_get_monotonic_time();
      foreign = foreign || u.foreign;
    }
    return foreign ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  // The area of `u` inside `area` has been drawn again and is quiet, or its bound passed.
  bool settled(const Uncovering& u, const GdkRectangle& area, gint64 now) const {
    if (now - u.begun_us >= kLimitUs) return true;
    if (!u.off) return false;
    if (!have_damage) return true;
    GdkRectangle part;
    if (!gdk_rectangle_intersect(&u.rect, &area, &part)) return true;
    if (cairo_region_contains_rectangle(u.drawn, &part) != CAIRO_REGION_OVERLAP_IN) return false;
    return now - u.last_draw_us >= kQuietUs || (u.all_drawn_us != 0 && now - u.all_drawn_us >= kAfterRepaintUs);
  }

  bool ready(const GdkRectangle& area, gint64 begun_us, gint64 now) const {
    if (now - begun_us >= kLimitUs) return true;
    return std::all_of(pending.begin(), pending.end(), [&](const Uncovering& u) { return settled(u, area, now); });
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<ScreenSettle*>(data);
    const gint64 now = g_get_monotonic_time();
    std::vector<std::function<void()>> due;
    auto& ws = self->waiters;
    for (auto it = ws.begin(); it != ws.end();) {
      if (self->ready(it->area, it->begun_us, now)) {
        due.push_back(std::move(it->fn));
        it = ws.erase(it);
      } else {
        ++it;
      }
    }
    auto& ps = self->pending;
    for (auto it = ps.begin(); it != ps.end();) {
      if (self->settled(*it, it->rect, now)) {
        cairo_region_destroy(it->drawn);
        it = ps.erase(it);
      } else {
        ++it;
      }
    }
    const bool more = !ps.empty() || !ws.empty();
    if (!more) {
      self->tick = 0;
      self->stop_watching();
    }
    for (auto& fn : due) fn();  // may hide or wait again
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
};

namespace {

ScreenSettle& settle_of(Application::Impl& app) {
  if (!app.settle) {
    auto s = std::make_shared<ScreenSettle>();
    GdkDisplay* display = gdk_display_get_default();
    s->dpy = gdk_x11_display_get_xdisplay(display);
    s->root = DefaultRootWindow(s->dpy);
    app.settle = std::move(s);
  }
  return *app.settle;
}

}  // namespace

void Application::Impl::uncovering(GtkWidget* win) {
  GdkWindow* gw = win ? gtk_widget_get_window(win) : nullptr;
  if (!gw || !gtk_widget_get_mapped(win) || !GDK_IS_X11_WINDOW(gw)) return;
  ScreenSettle& s = settle_of(*this);
  // The root's child that holds the window: what the screen shows until it is unmapped.
  ::Window top = GDK_WINDOW_XID(gw);
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(s.dpy, top, &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  const bool foreign = top != GDK_WINDOW_XID(gw);
  if (foreign) XSelectInput(s.dpy, top, StructureNotifyMask);
  XWindowAttributes a;
  if (!XGetWindowAttributes(s.dpy, top, &a) || a.map_state != IsViewable) return;
  const int border = 2 * a.border_width;
  GdkRectangle rect{a.x, a.y, a.width + border, a.height + border};
  const GdkRectangle screen = s.screen();
  if (!gdk_rectangle_intersect(&rect, &screen, &rect)) return;
  s.watch();
  ScreenSettle::Uncovering u;
  u.top = top;
  u.foreign = foreign;
  u.rect = rect;
  u.drawn = cairo_region_create();
  u.begun_us = g_get_monotonic_time();
  s.pending.push_back(u);
}

std::uint64_t Application::Impl::when_uncovered(GdkRectangle area, std::function<void()> fn) {
  const gint64 now = g_get_monotonic_time();
  if (!settle || settle->ready(area, now, now)) {
    fn();
    return 0;
  }
  ScreenSettle& s = *settle;
  const std::uint64_t id = s.next_id++;
  s.waiters.push_back({id, area, now, std::move(fn)});
  s.watch();
  return id;
}

void Application::Impl::cancel_uncovered(std::uint64_t id) {
  if (!settle || id == 0) return;
  auto& ws = settle->waiters;
  ws.erase(std::remove_if(ws.begin(), ws.end(), [id](const ScreenSettle::Waiter& w) { return w.id == id; }), ws.end());
}

void Application::when_screen_settled(int x, int y, int width, int height, std::function<void()> fn) {
  impl_->when_uncovered({x, y, width, height}, std::move(fn));
}

}  // namespace lq::shell
