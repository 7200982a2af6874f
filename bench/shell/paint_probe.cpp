// paint_probe: how long a person waits for the program's windows, measured from outside
// with X11 alone (no WebDriver, nothing in the program). Run on a display of its own:
//
//   scripts/lib/with-display build/bench/shell/paint_probe [--runs N] [--shortcut KEYS]
//       [--main-title T] [--toolbar-title T] [--no-toolbar] -- APP [ARGS...]
//
// Each run starts APP with a fresh, empty XDG_DATA_HOME and prints one line:
//   run 1: window 812 ms, painted 950 ms[, toolbar 210 ms]
// "window": from starting APP until its main window is mapped; "painted": until that
// window shows more than a blank page (at least kPaintedColours colours); "toolbar":
// from pressing KEYS (XTest; default ctrl+shift+a) after the workspace is painted until
// the window titled --toolbar-title is mapped and painted (left out with --no-toolbar).
// The last line gives the medians. Exits 1 when a window does not come within 20 s.
//
// Before the shortcut the probe presses Shift once and waits: the first key events from
// XTest's own keyboard make GTK load the keymap again and again (a stall of 0.2–0.6 s in
// the program that a person's keyboard, used before, does not cause).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 20000;
constexpr std::size_t kPaintedColours = 12;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string window_name(Display* d, ::Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// The viewable client window named `title`, searched below the root.
std::optional<::Window> find_viewable(Display* d, ::Window parent, const std::string& title) {
  ::Window root, up, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return std::nullopt;
  std::optional<::Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (window_name(d, kids[i]) == title)
      found = kids[i];
    else
      found = find_viewable(d, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

// More than a blank page: the window's pixels hold several colours (text, controls).
bool painted(Display* d, ::Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return false;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < img->height && colours.size() < kPaintedColours; y += 2)
    for (int x = 0; x < img->width && colours.size() < kPaintedColours; x += 2)
      colours.insert(XGetPixel(img, x, y) & 0xffffff);
  XDestroyImage(img);
  return colours.size() >= kPaintedColours;
}

// Waits until the window titled `title` is viewable and painted; the times since t0.
bool wait_for(Display* d, const std::string& title, Clock::time_point t0, double& mapped_ms, double& painted_ms) {
  std::optional<::Window> w;
  while (ms_since(t0) < kTimeoutMs) {
    if (!w) {
      w = find_viewable(d, DefaultRootWindow(d), title);
      if (w) mapped_ms = ms_since(t0);
    }
    if (w && painted(d, *w)) {
      painted_ms = ms_since(t0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void press(Display* d, const std::string& keys) {
  std::vector<KeyCode> codes;
  std::stringstream ss(keys);
  for (std::string k; std::getline(ss, k, '+');) {
    std::string name = k == "ctrl" ? "Control_L" : k == "shift" ? "Shift_L" : k == "alt" ? "Alt_L" : k;
    if (KeyCode c = XKeysymToKeycode(d, XStringToKeysym(name.c_str()))) codes.push_back(c);
  }
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XFlush(d);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string shortcut = "ctrl+shift+a", main_title = "Lanternquill", toolbar_title = "准备采集区域";
  bool with_toolbar = true;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--no-toolbar") {
      with_toolbar = false;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--shortcut") shortcut = argv[++i];
    else if (a == "--main-title") main_title = argv[++i];
    else if (a == "--toolbar-title") toolbar_title = argv[++i];
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: paint_probe [--runs N] [--shortcut KEYS] [--main-title T] [--toolbar-title T] -- APP [ARGS...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "paint_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(&ignore_x_errors);
  std::vector<double> windows, paints, toolbars;
  int rc = 0;
  for (int run = 1; run <= runs && rc == 0; ++run) {
    char tmpl[] = "/tmp/lq-paint-probe-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) return 2;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_DATA_HOME", home, 1);
      execvp(argv[i], argv + i);
      _exit(127);
    }
    double win_ms = 0, paint_ms = 0, bar_mapped = 0, bar_ms = 0;
    std::string line;
    if (!wait_for(d, main_title, t0, win_ms, paint_ms)) {
      std::fprintf(stderr, "paint_probe: no painted window \"%s\" within %d ms\n", main_title.c_str(), kTimeoutMs);
      rc = 1;
    } else if (with_toolbar) {
      // The workspace wires its shortcut once its load is done; give it a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      press(d, "shift");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      auto t1 = Clock::now();
      press(d, shortcut);
      if (!wait_for(d, toolbar_title, t1, bar_mapped, bar_ms)) {
        std::fprintf(stderr, "paint_probe: no painted window \"%s\" within %d ms\n", toolbar_title.c_str(), kTimeoutMs);
        rc = 1;
      }
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int k = 0; k < 200 && waitpid(pid, &status, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::filesystem::remove_all(home);
    if (rc) break;
    windows.push_back(win_ms);
    paints.push_back(paint_ms);
    std::printf("run %d: window %.0f ms, painted %.0f ms", run, win_ms, paint_ms);
    if (with_toolbar) {
      toolbars.push_back(bar_ms);
      std::printf(", toolbar %.0f ms", bar_ms);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (rc == 0) {
    std::printf("median: window %.0f ms, painted %.0f ms", median(windows), median(paints));
    if (with_toolbar) std::printf(", toolbar %.0f ms", median(toolbars));
    std::printf("\n");
  }
  XCloseDisplay(d);
  return rc;
}
