#include "native/linux/x_windows.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/program_windows.h"
#include "native/linux/x_connection.h"

namespace lq::x11 {

namespace {

// Children of `window`, bottom first; none when it is gone.
std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &kids, &count) == 0) return {};
  std::vector<Window> out(kids, kids + count);
  if (kids) XFree(kids);
  return out;
}

// One property of a window as the server gives it; no value when the window has none.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
  bool present() const { return type != None; }
  // The first item of a property of 32-bit items.
  std::optional<long> first_long() const {
    if (format != 32 || items < 1) return std::nullopt;
    return *reinterpret_cast<const long*>(data);
  }
};

// Up to `longs` 32-bit units of the property, of `type` (AnyPropertyType for any).
void read_property(Display* display, Window window, Atom property, Atom type, long longs, Property& out) {
  unsigned long after = 0;
  if (XGetWindowProperty(display, window, property, 0, longs, False, type, &out.type, &out.format, &out.items, &after,
                         &out.data) != Success) {
    out.type = None;
  }
}

bool has_property(Display* display, Window window, Atom property) {
  Property p;
  read_property(display, window, property, AnyPropertyType, 0, p);
  return p.present();
}

// The text of a property of 8-bit items; none when the window has none.
std::optional<std::string> text_property(Display* display, Window window, Atom property) {
  Property p;
  read_property(display, window, property, AnyPropertyType, 256, p);
  if (!p.present() || p.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p.data), p.items);
}

struct Atoms {
  Atom mark, wm_state, pid;
  explicit Atoms(Display* display)
      : mark(XInternAtom(display, kProgramWindowProperty, False)),
        wm_state(XInternAtom(display, "WM_STATE", False)),
        pid(XInternAtom(display, "_NET_WM_PID", False)) {}
};

// The client inside a top level: the top level itself when it carries WM_STATE or the
// mark, else the first such window within a few levels (a frame holds its client one or
// two levels down); the top level when none does.
Window client_of(Display* display, const Atoms& atoms, Window top) {
  std::vector<Window> level{top};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      if (has_property(display, w, atoms.mark) || has_property(display, w, atoms.wm_state)) return w;
      for (Window c : children_of(display, w)) next.push_back(c);
    }
    level = std::move(next);
  }
  return top;
}

// The child of the root that holds `window`; 0 when it is gone.
Window top_level_of(Display* display, Window window) {
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &kids, &count) == 0) return 0;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return window;
}

struct TopLevel {
  Window top = 0;
  XWindowAttributes attributes{};
};

// The viewable input-output top levels, bottom first.
std::vector<TopLevel> viewable_top_levels(Display* display) {
  std::vector<TopLevel> out;
  for (Window w : children_of(display, DefaultRootWindow(display))) {
    TopLevel t{w, {}};
    if (XGetWindowAttributes(display, w, &t.attributes) == 0) continue;  // gone meanwhile
    if (t.attributes.map_state != IsViewable || t.attributes.c_class != InputOutput) continue;
    out.push_back(t);
  }
  return out;
}

bool meets(const XWindowAttributes& a, double x, double y, double width, double height) {
  const double border = 2.0 * a.border_width;
  return x < a.x + a.width + border && a.x < x + width && y < a.y + a.height + border && a.y < y + height;
}

// The mark's label when `client` carries the mark.
std::optional<std::string> mark_of(Display* display, const Atoms& atoms, Window client) {
  return text_property(display, client, atoms.mark);
}

Atom run_selection(Display* display) { return XInternAtom(display, "_LANTERNQUILL_RUN", False); }

// The unmapped window that owns this connection's claim, made once per connection
// (connections live as long as the process).
Window claim_window(Display* display) {
  static std::mutex mutex;
  static std::vector<std::pair<Display*, Window>> made;
  std::lock_guard lock(mutex);
  for (const auto& [d, w] : made)
    if (d == display) return w;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window w = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &attrs);
  made.emplace_back(display, w);
  return w;
}

}  // namespace

Result<std::uint64_t> window_under(Display* display, std::int32_t x, std::int32_t y) {
  ErrorTrap trap(display);
  const Atoms atoms(display);
  std::uint64_t found = 0;
  auto tops = viewable_top_levels(display);
  for (auto it = tops.rbegin(); it != tops.rend() && found == 0; ++it) {
    const XWindowAttributes& a = it->attributes;
    if (a.override_redirect || !meets(a, x, y, 1, 1)) continue;
    const Window client = client_of(display, atoms, it->top);
    const auto mark = mark_of(display, atoms, client);
    if (mark && *mark != kSampleWindowLabel) continue;
    found = client;
  }
  (void)trap.sync();  // a window that went away meanwhile is no error
  return found;
}

Result<bool> window_still_there(Display* display, std::uint64_t window) {
  if (window == 0) return true;
  ErrorTrap trap(display);
  XWindowAttributes a{};
  const bool exists = XGetWindowAttributes(display, static_cast<Window>(window), &a) != 0;
  bool there = exists;
  if (exists && a.map_state == IsUnmapped) {
    const Atoms atoms(display);
    // WM_STATE: its first item is the state; Withdrawn is 0, Normal 1, Iconic 3.
    Property state;
    read_property(display, static_cast<Window>(window), atoms.wm_state, atoms.wm_state, 1, state);
    there = state.first_long().value_or(0) != 0;
  }
  (void)trap.sync();  // BadWindow: it was destroyed
  return there;
}

Result<bool> other_instance_over(Display* display, const Region& area, std::uint64_t under, std::int64_t own_pid) {
  ErrorTrap trap(display);
  const Atoms atoms(display);
  const auto tops = viewable_top_levels(display);
  std::size_t from = 0;
  if (under != 0) {
    const Window top = top_level_of(display, static_cast<Window>(under));
    for (std::size_t i = 0; i < tops.size(); ++i)
      if (tops[i].top == top) from = i + 1;
  }
  bool over = false;
  for (std::size_t i = from; i < tops.size() && !over; ++i) {
    if (!meets(tops[i].attributes, area.x, area.y, area.width, area.height)) continue;
    const Window client = client_of(display, atoms, tops[i].top);
    const auto mark = mark_of(display, atoms, client);
    if (!mark || *mark == kSampleWindowLabel) continue;
    Property pid;
    read_property(display, client, atoms.pid, XA_CARDINAL, 1, pid);
    over = !pid.first_long() || *pid.first_long() != own_pid;
  }
  (void)trap.sync();
  return over;
}

Result<bool> claim_run(Display* display) {
  ErrorTrap trap(display);
  const Atom selection = run_selection(display);
  const Window mine = claim_window(display);
  XGrabServer(display);
  const Window owner = XGetSelectionOwner(display, selection);
  const bool free = owner == None || owner == mine;
  if (free && owner == None) XSetSelectionOwner(display, selection, mine, CurrentTime);
  XUngrabServer(display);
  const bool owned = free && XGetSelectionOwner(display, selection) == mine;
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return owned;
}

void release_run(Display* display) {
  ErrorTrap trap(display);
  const Atom selection = run_selection(display);
  const Window mine = claim_window(display);
  XGrabServer(display);
  if (XGetSelectionOwner(display, selection) == mine) XSetSelectionOwner(display, selection, None, CurrentTime);
  XUngrabServer(display);
  (void)trap.sync();
}

}  // namespace lq::x11
