// Starts the scroll window program (lq_scroll_window) for a test and reads the
// rectangle it announces; the program is ended with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/records.h"

namespace lq::testing {

class ScrollWindow {
 public:
  // `args` are the program's own (geometry, font size, lines).
  explicit ScrollWindow(std::vector<std::string> args);
  ~ScrollWindow();
  ScrollWindow(const ScrollWindow&) = delete;
  ScrollWindow& operator=(const ScrollWindow&) = delete;

  // The text area's rectangle, once the window says it is ready (at most 20 s).
  bool wait_ready(Region& area);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace lq::testing
