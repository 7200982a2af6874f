#include "native/linux/x_connection.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace lq::x11 {

namespace {

thread_local ErrorTrap* t_innermost = nullptr;

// Every connection `connect` opened, by the label it was asked for. Changed only under
// the connection lock, so whoever holds a `Connection` may read it.
struct OpenConnection {
  Display* display = nullptr;
  ShmSegment shm;
};
std::map<std::string, OpenConnection>& open_connections() {
  // Never closed, see the header; and never destroyed, so that a thread still at work
  // while the process exits finds it intact (and the connections stay reachable).
  static auto& open = *new std::map<std::string, OpenConnection>;
  return open;
}

std::mutex g_install_mutex;
int g_trap_count = 0;
std::atomic<XErrorHandler> g_previous{nullptr};

}  // namespace

int on_x_error(Display* display, XErrorEvent* event) {
  for (ErrorTrap* t = t_innermost; t != nullptr; t = t->outer_) {
    if (t->display_ == display) {
      if (t->code_ == 0) t->code_ = event->error_code;
      return 0;
    }
  }
  XErrorHandler previous = g_previous.load();
  return previous != nullptr ? previous(display, event) : 0;
}

Result<Connection> connect(const std::optional<std::string>& name) {
  static std::mutex mutex;
  auto& open = open_connections();

  const char* env = std::getenv("DISPLAY");
  const std::string label = name ? *name : (env != nullptr ? std::string(env) : std::string());
  if (label.empty()) return err("无法连接 X 显示服务器（未设置 DISPLAY 环境变量），请在 X11 图形桌面中启动本程序");
  std::unique_lock lock(mutex);
  auto it = open.find(label);
  if (it == open.end()) {
    Display* d = XOpenDisplay(label.c_str());
    if (d == nullptr) return err("无法连接 X 显示服务器（" + label + "），请确认它正在运行并允许本用户连接");
    it = open.emplace(label, OpenConnection{d, {}}).first;
  }
  return Connection(std::move(lock), it->second.display);
}

ShmSegment* shm_segment(Display* display) {
  for (auto& [label, c] : open_connections()) {
    if (c.display == display) return &c.shm;
  }
  return nullptr;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_innermost) {
  {
    std::lock_guard lock(g_install_mutex);
    if (g_trap_count++ == 0) {
      XErrorHandler previous = XSetErrorHandler(on_x_error);
      g_previous.store(previous == on_x_error ? nullptr : previous);
    }
  }
  t_innermost = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  t_innermost = outer_;
  std::lock_guard lock(g_install_mutex);
  if (--g_trap_count == 0) {
    XErrorHandler current = XSetErrorHandler(g_previous.load());
    // Someone else installed a handler meanwhile: theirs stays.
    if (current != on_x_error) XSetErrorHandler(current);
  }
}

int ErrorTrap::sync() {
  XSync(display_, False);
  const int code = code_;
  code_ = 0;
  return code;
}

std::string ErrorTrap::describe(int code) const {
  char text[256] = {};
  XGetErrorText(display_, code, text, sizeof text);
  return text[0] != '\0' ? std::string(text) : "X 错误 " + std::to_string(code);
}

RootSize root_size(Display* display) {
  Window root_return = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  const Window root = DefaultRootWindow(display);
  if (XGetGeometry(display, root, &root_return, &x, &y, &width, &height, &border, &depth) == 0) {
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }
  return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace lq::x11
