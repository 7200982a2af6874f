// The X connections of this library, and a scoped trap for the X errors of one.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "native/linux/x_headers.h"

#include "base/result.h"

namespace lq::x11 {

// The connection to one X display, shared by every call of this process and kept open
// for its life. Closing a connection races with extension look-ups on other threads
// inside libXext, so connections are never closed. A `Connection` holds the lock of
// the shared connection: X work of this library runs one call at a time.
class Connection {
 public:
  Display* get() const { return display_; }

 private:
  friend Result<Connection> connect(const std::optional<std::string>& name);
  Connection(std::unique_lock<std::mutex> lock, Display* display) : lock_(std::move(lock)), display_(display) {}
  std::unique_lock<std::mutex> lock_;
  Display* display_;
};

// The connection to `name`, or to DISPLAY when absent, opened on first use. The error
// text names the display and reads as the tail of a message
// ("无法连接 X 显示服务器（:5），请确认它正在运行并允许本用户连接").
Result<Connection> connect(const std::optional<std::string>& name);

// The MIT-SHM segment of one connection, kept with it (connections are never closed)
// so that captures do not create and attach a segment per call. A capture that needs
// more bytes replaces it by one that fits. Touch it only while holding a `Connection`
// to its display.
struct ShmSegment {
  XShmSegmentInfo info{0, -1, nullptr, False};  // shmseg, shmid, shmaddr, readOnly; shmid -1: none
  std::size_t size = 0;
  std::optional<bool> extension;  // whether the server has MIT-SHM, once asked
  bool refused = false;           // the server could not attach a segment (a remote display)
};

// The segment kept for `display`, which `connect` opened; call it only while holding
// that display's `Connection`. nullptr for a display that `connect` did not open.
ShmSegment* shm_segment(Display* display);

// While a trap lives, X errors raised for its display on this thread are recorded
// instead of reaching Xlib's default handler (which ends the process). Errors of
// other connections go to whatever handler was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request so far; returns the first error
  // code seen since the previous call (0 for none) and forgets it.
  int sync();
  // The text of an error code, as the server describes it.
  std::string describe(int code) const;

 private:
  friend int on_x_error(Display*, XErrorEvent*);
  Display* display_;
  ErrorTrap* outer_;
  int code_ = 0;
};

// The size of the default screen's root window as it is now.
struct RootSize {
  int width = 0;
  int height = 0;
};
RootSize root_size(Display* display);

}  // namespace lq::x11
