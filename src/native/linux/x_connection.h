// One X connection per call, and a scoped trap for the X errors of that connection.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/linux/x_headers.h"

#include "native/result.h"

namespace lq::x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens `name`, or DISPLAY when absent. The error text names the display and reads
// as the tail of a message ("无法连接 X 显示服务器（:5）").
Result<DisplayPtr> open_display(const std::optional<std::string>& name);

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
