
#include <algorithm>
#include <cstdlib>
#include <string>

#include "native/linux/x_connection.h"
#include "native/linux/x_desktop.h"

namespace lq::x11 {

namespace {

// The desktop's scale: the Xft.dpi resource over 96, at least 1. X has no scale per
// monitor, so every monitor gets this one.
// The resources as they are now on the root window (Xlib's own copy is the one from
// when the connection was opened).
std::string resource_text(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, RootWindow(display, 0), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &count, &after, &data) == Success &&
      type == XA_STRING && format == 8 && data != nullptr) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

double desktop_scale(Display* display) {
  const std::string resources = resource_text(display);
  if (resources.empty()) return 1.0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources.c_str());
  if (db == nullptr) return 1.0;
  double scale = 1.0;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    const double dpi = std::strtod(value.addr, nullptr);
    if (dpi > 0) scale = std::max(dpi / 96.0, 1.0);
  }
  XrmDestroyDatabase(db);
  return scale;
}

bool have_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<DisplayInfo> monitors(Display* display) {
  const double scale = desktop_scale(display);
  std::vector<DisplayInfo> out;
  auto add = [&](int x, int y, int width, int height, bool primary) {
    DisplayInfo d;
    d.id = "monitor-" + std::to_string(out.size() + 1);
    d.scale = scale;
    d.bounds = Region{double(x), double(y), double(width), double(height), d.id};
    d.primary = primary;
    out.push_back(std::move(d));
  };
  if (have_monitors(display)) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
      const XRRMonitorInfo& m = list[i];
      if (m.width <= 0 || m.height <= 0) continue;
      add(m.x, m.y, m.width, m.height, m.primary != 0);
    }
    if (list != nullptr) XRRFreeMonitors(list);
  }
  if (out.empty()) {
    const RootSize screen = root_size(display);
    add(0, 0, screen.width, screen.height, true);
  }
  // Callers expect one primary display; without a primary output the first one is it.
  if (std::none_of(out.begin(), out.end(), [](const DisplayInfo& d) { return d.primary; })) out.front().primary = true;
  return out;
}

}  // namespace lq::x11
