// Times a person feels, taken from outside the program on a private X display: the
// program is started as a user starts it, keys are pressed through XTest, and the
// screen is read back until it shows what the person waits for. No WebDriver and no
// hook inside the program.
//
//   desktop_probe launch [runs] -- program [args...]
//       start to the main window mapped, and to its workspace painted
//   desktop_probe toolbar [runs] -- program [args...]
//       with the workspace up: the capture shortcut to a painted selection toolbar,
//       for the first selection after start and for a second one
//   desktop_probe script [runs] -- script [args...]
//       as launch, for a script that builds the program and starts it (./scripts/run)
//   desktop_probe bare [runs] -- webkit_floor
//       as launch, for the bare web-view window of webkit_floor.cpp: the floor that
//       GTK and WebKit set under the program's start-to-painted figure
//   desktop_probe versus [runs] -- program [args...] -- webkit_floor
//       launch and bare in turns, one of each per run, and the median of each run's
//       difference: on a machine whose load changes from one second to the next, the
//       program and its floor are read under the same load
//
// Every run starts the program on a fresh XDG data home and ends it with SIGTERM.
// "Painted" means the window's area on the screen is no longer one flat colour: at
// least 0.3 % of it (sampled every second pixel) differs clearly from the colour that
// covers most of it, as text and controls do and a blank web view does not.
// Output: one line per run and a median line per figure, times in milliseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr double kPaintedShare = 0.003;
constexpr int kColourDistance = 60;

// Windows come and go while they are looked at; their errors mean nothing here.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  Window window = 0;
};

// The title of a client window: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string title_of(Display* dpy, Window w) {
  static Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  static Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &left, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Every window below the root that carries a title, at any depth (a window manager
// puts client windows inside frames of its own).
void titled_windows(Display* dpy, Window w, std::vector<Window>& out, int depth = 0) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    if (!title_of(dpy, kids[i]).empty()) {
      out.push_back(kids[i]);
    } else if (depth < 3) {
      titled_windows(dpy, kids[i], out, depth + 1);
    }
  }
  if (kids) XFree(kids);
}

// The viewable window with exactly this title, and its area on the screen.
std::optional<Rect> shown_window(Display* dpy, const std::string& title) {
  std::vector<Window> windows;
  titled_windows(dpy, DefaultRootWindow(dpy), windows);
  for (Window w : windows) {
    if (title_of(dpy, w) != title) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height, w};
  }
  return std::nullopt;
}

// Reads areas of the root window through shared memory when the server offers it: a
// plain XGetImage of a 1160x760 window takes 30-45 ms on a busy Xvfb, which would add
// itself to every figure; the shared-memory read takes a few.
class ScreenReader {
 public:
  explicit ScreenReader(Display* dpy) : dpy_(dpy) { shm_ = XShmQueryExtension(dpy) == True; }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  ~ScreenReader() { release(); }

  // The area's pixels; null when it cannot be read. Valid until the next call.
  XImage* read(const Rect& r) {
    if (!shm_) {
      if (plain_) XDestroyImage(plain_);
      plain_ = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
      return plain_;
    }
    if (!image_ || image_->width != r.width || image_->height != r.height) {
      release();
      const int screen = DefaultScreen(dpy_);
      image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr, &info_,
                               r.width, r.height);
      if (!image_) return nullptr;
      info_.shmid =
          shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
      info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      attached_ = info_.shmid >= 0 && info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &info_);
      if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
      if (!attached_) {
        release();
        shm_ = false;
        return read(r);
      }
    }
    if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, r.x, r.y, AllPlanes)) return nullptr;
    return image_;
  }

 private:
  void release() {
    if (image_) {
      if (attached_) XShmDetach(dpy_, &info_);
      XSync(dpy_, False);
      if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      attached_ = false;
      info_ = {};
    }
    if (plain_) {
      XDestroyImage(plain_);
      plain_ = nullptr;
    }
  }

  Display* dpy_;
  bool shm_ = false;
  bool attached_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  XImage* plain_ = nullptr;
};

// True when the area of the screen shows more than one flat colour (see the top).
bool painted(Display* dpy, Rect r) {
  // One reader for the probe's one display, left to the end of the process (its shared
  // segment is already marked for removal).
  static ScreenReader& reader = *new ScreenReader(dpy);
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  r.width = std::min(r.width, sw - r.x);
  r.height = std::min(r.height, sh - r.y);
  if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) return false;
  XImage* img = reader.read(r);
  if (!img) return false;
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(r.width / 2 + 1) * static_cast<std::size_t>(r.height / 2 + 1));
  for (int y = 0; y < r.height; y += 2)
    for (int x = 0; x < r.width; x += 2) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff));
  std::unordered_map<std::uint32_t, long> counts;
  std::uint32_t top = 0;
  long most = 0;
  for (std::uint32_t p : pixels)
    if (long n = ++counts[p]; n > most) most = n, top = p;
  auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  long differing = 0;
  for (std::uint32_t p : pixels) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(channel(p, shift) - channel(top, shift)));
    if (d > kColourDistance) ++differing;
  }
  return static_cast<double>(differing) >= kPaintedShare * static_cast<double>(pixels.size());
}

class Program {
 public:
  explicit Program(const std::vector<std::string>& argv) {
    home_ = fs::temp_directory_path() / ("lq-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
    fs::remove_all(home_);
    fs::create_directories(home_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + home_.string());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    started_ = Clock::now();
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool ok() const { return pid_ > 0; }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  Clock::time_point started() const { return started_; }

 private:
  static inline int runs_ = 0;
  pid_t pid_ = -1;
  fs::path home_;
  Clock::time_point started_;
};

// Polls until `title` is shown and painted, or the limit passes. Answers the times
// (since t0) of the window shown and of it painted; none for what did not happen.
struct Seen {
  std::optional<double> shown, painted;
};
Seen wait_painted(Display* dpy, const std::string& title, Clock::time_point t0, const Program& program,
                  std::chrono::milliseconds limit) {
  Seen seen;
  while (Clock::now() - t0 < limit && program.alive()) {
    if (auto r = shown_window(dpy, title)) {
      if (!seen.shown) seen.shown = ms_since(t0);
      if (painted(dpy, *r)) {
        seen.painted = ms_since(t0);
        return seen;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  return seen;
}

bool wait_gone(Display* dpy, const std::string& title, std::chrono::milliseconds limit) {
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < limit) {
    if (!shown_window(dpy, title)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

// Asks the window to close, as its title bar's close button does.
void close_window(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

void press(Display* dpy, const std::vector<KeySym>& keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
  XFlush(dpy);
}

std::string shown(const std::optional<double>& v) {
  char buf[32];
  if (!v) return "-";
  std::snprintf(buf, sizeof buf, "%.0f", *v);
  return buf;
}

// `goal` 0: the figure has none.
void print_median(const char* what, std::vector<double> values, double goal) {
  if (values.empty()) {
    std::printf("  %-56s no run got there\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  if (goal > 0)
    std::printf("  %-56s median %6.0f ms  (goal <= %.0f ms, %zu runs)\n", what, median, goal, values.size());
  else
    std::printf("  %-56s median %6.0f ms  (%zu runs)\n", what, median, values.size());
}

constexpr const char* kMainTitle = "Lanternquill";
constexpr const char* kToolbarTitle = "准备采集区域";

enum class Launched { program, script, bare };

// One start of the program, read until its main window is painted (or 30 s pass).
std::optional<Seen> start_once(Display* dpy, const std::vector<std::string>& argv) {
  Program program(argv);
  if (!program.ok()) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    return std::nullopt;
  }
  return wait_painted(dpy, kMainTitle, program.started(), program, std::chrono::seconds(30));
}

int launch(Display* dpy, int runs, const std::vector<std::string>& argv, Launched what) {
  std::vector<double> shown_ms, painted_ms;
  for (int i = 0; i < runs; ++i) {
    const std::optional<Seen> started = start_once(dpy, argv);
    if (!started) return 1;
    const Seen& s = *started;
    std::printf("  run %d: window shown %s ms, workspace painted %s ms\n", i + 1, shown(s.shown).c_str(),
                shown(s.painted).c_str());
    if (s.shown) shown_ms.push_back(*s.shown);
    if (s.painted) painted_ms.push_back(*s.painted);
  }
  if (what == Launched::script) {
    const std::string name = argv[0].substr(argv[0].rfind('/') == std::string::npos ? 0 : argv[0].rfind('/') + 1);
    print_median((name + " with nothing changed, to the main window").c_str(), shown_ms, 3000);
    print_median((name + " with nothing changed, to a painted workspace").c_str(), painted_ms, 3000);
  } else if (what == Launched::bare) {
    print_median("bare web-view window: start to painted (the floor)", painted_ms, 0);
  } else {
    print_median("start to the main window shown", shown_ms, 1000);
    print_median("start to a painted workspace", painted_ms, 1000);
  }
  return painted_ms.empty() ? 1 : 0;
}

int versus(Display* dpy, int runs, const std::vector<std::string>& program,
           const std::vector<std::string>& floor_argv) {
  std::vector<double> shown_ms, program_ms, floor_ms, beyond_ms;
  for (int i = 0; i < runs; ++i) {
    const std::optional<Seen> p = start_once(dpy, program);
    const std::optional<Seen> f = start_once(dpy, floor_argv);
    if (!p || !f) return 1;
    std::printf("  run %d: workspace painted %s ms, the floor painted %s ms\n", i + 1, shown(p->painted).c_str(),
                shown(f->painted).c_str());
    if (p->shown) shown_ms.push_back(*p->shown);
    if (p->painted) program_ms.push_back(*p->painted);
    if (f->painted) floor_ms.push_back(*f->painted);
    if (p->painted && f->painted) beyond_ms.push_back(*p->painted - *f->painted);
  }
  print_median("start to the main window shown", shown_ms, 0);
  print_median("start to a painted workspace", program_ms, 0);
  print_median("bare web-view window: start to painted (the floor)", floor_ms, 0);
  print_median("the workspace beyond the floor, run by run", beyond_ms, 300);
  return beyond_ms.empty() ? 1 : 0;
}

int toolbar(Display* dpy, int runs, const std::vector<std::string>& argv) {
  std::vector<double> first_ms, second_ms;
  const std::vector<KeySym> shortcut = {XK_Control_L, XK_Shift_L, XK_a};
  for (int i = 0; i < runs; ++i) {
    Program program(argv);
    if (!program.ok()) return std::fprintf(stderr, "cannot start %s\n", argv[0].c_str()), 1;
    if (!wait_painted(dpy, kMainTitle, program.started(), program, std::chrono::seconds(30)).painted) {
      std::printf("  run %d: the workspace never painted\n", i + 1);
      continue;
    }
    // The front end registers the shortcut once its settings have loaded; a person
    // reaches for it a moment after the window shows.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // XTest's first key of a session makes the server remap its keyboard, which stalls
    // the next events for a moment: one Shift press beforehand keeps that out of the figure.
    press(dpy, {XK_Shift_L});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::array<std::optional<double>, 2> took;
    for (auto& t : took) {
      const auto t0 = Clock::now();
      press(dpy, shortcut);
      t = wait_painted(dpy, kToolbarTitle, t0, program, std::chrono::seconds(15)).painted;
      if (!t) break;
      // Closing the toolbar window cancels the selection.
      if (auto r = shown_window(dpy, kToolbarTitle)) close_window(dpy, r->window);
      if (!wait_gone(dpy, kToolbarTitle, std::chrono::seconds(10))) break;
      // The main window shows again; a person then reaches for the shortcut again.
      wait_painted(dpy, kMainTitle, Clock::now(), program, std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("  run %d: toolbar painted %s ms after the shortcut, %s ms the second time\n", i + 1,
                shown(took[0]).c_str(), shown(took[1]).c_str());
    if (took[0]) first_ms.push_back(*took[0]);
    if (took[1]) second_ms.push_back(*took[1]);
  }
  print_median("shortcut to a painted toolbar, first time", first_ms, 300);
  print_median("shortcut to a painted toolbar, second time", second_ms, 300);
  return first_ms.empty() ? 1 : 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: desktop_probe launch|toolbar|script|bare [runs] -- program [args...]\n"
               "       desktop_probe versus [runs] -- program [args...] -- webkit_floor [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  int at = 2, runs = 3;
  if (std::strcmp(argv[at], "--") != 0) runs = std::max(1, std::atoi(argv[at++]));
  if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) return usage();
  std::vector<std::string> program(argv + at + 1, argv + argc);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::fprintf(stderr, "desktop_probe: no X display\n"), 1;
  XSetErrorHandler(&ignore_x_errors);
  int rc = 2;
  if (mode == "versus") {
    const auto second = std::find(program.begin(), program.end(), std::string("--"));
    if (second == program.begin() || second == program.end() || second + 1 == program.end()) {
      XCloseDisplay(dpy);
      return usage();
    }
    rc = versus(dpy, runs, {program.begin(), second}, {second + 1, program.end()});
  } else if (mode == "launch" || mode == "script" || mode == "bare") {
    rc = launch(dpy, runs, program,
                mode == "script" ? Launched::script
                : mode == "bare" ? Launched::bare
                                 : Launched::program);
  } else if (mode == "toolbar") {
    rc = toolbar(dpy, runs, program);
  } else {
    usage();
  }
  XCloseDisplay(dpy);
  return rc;
}
