// The application's own windows during a capture run. A run reads and scrolls whatever
// the screen shows inside its region, so no window of the application may be there,
// except the demo window, which is the sample target. When a run starts, every window
// of the application that is on the screen and whose frame overlaps the region is
// minimised; when the run has ended those windows come back, the main window with the
// focus, so the person sees the result.
//
// Windows outside the region stay as they are, and so does a window the person brings
// back during the run: the run holds while one is over its region (region_covered_check)
// and goes on once the person has minimised or moved it. When the run waits for the
// person (an automatic pause, a hold) the main window comes back beside the region, made
// smaller where it has to be, so its notice is seen and it does not hold the run again
// (call_person_for). A window made smaller keeps that size after the run, as a window
// moved keeps its place.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/program_windows.h"
#include "base/records.h"
#include "commands/cover_hold.h"
#include "lib/shell_host.h"

namespace lq {

inline constexpr std::string_view kDemoWindow = kSampleWindowLabel;

struct RunWindowTimes {
  std::chrono::milliseconds poll{15};    // between two looks at the desktop
  std::chrono::milliseconds limit{800};  // for the desktop to minimise them
  // The longest wait for the windows that were underneath to paint the area they
  // uncover (the shell bounds its own wait too).
  std::chrono::milliseconds settle{3000};
};

// True when the frame and the region share at least one pixel; never for a region of
// no size or with a coordinate that is not a number.
bool overlaps(const HostWindow& window, const Region& region);

// True for a window a run must not see over `region`: on the screen, not the demo
// window, and overlapping it.
bool in_the_way(const HostWindow& window, const Region& region);

// Main thread. Asks the desktop to minimise each window in the way of `region`;
// answers their labels, in the order of list_windows (none when no window is in the
// way).
std::vector<std::string> minimise_windows_over(ShellHost& host, const Region& region);

// Any thread but the main thread, whose loop it waits for. Returns once none of
// `labels` is on the screen any more and what they covered of `region` has been drawn
// again (ShellHost::when_screen_settled; at most `times.settle`); at once for an empty
// list. A window still shown after `times.limit` (a desktop without a window
// manager minimises nothing) is hidden instead. Gives up, returning, when the main loop
// does not answer within `times.limit` (the shell is going away).
void wait_until_off_screen(ShellHost& host, const std::vector<std::string>& labels, const Region& region,
                           const RunWindowTimes& times = {});

// The check a run holds on (cover_hold.h), called on the run's worker, never on the
// main thread: asks the main loop whether any window is in the way of `region`;
// false when the loop does not answer within `timeout` (the shell is going away).
// `host` must outlive the check.
RegionCovered region_covered_check(ShellHost& host, const Region& region,
                                   std::chrono::milliseconds timeout = RunWindowTimes{}.limit);

// Where a window's frame goes, and its size, physical pixels of the virtual screen.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

struct FrameSize {
  int width = 0, height = 0;
};

// Where a window of `size` lies beside `region` on `display` without sharing a pixel
// with it, `gap` pixels away: to the right, to the left, below or above, the first side
// where it fits whole, level with the region's top (or left edge) as far as the display
// allows. Where no side has room for it whole it is made smaller, down to `minimum` (no
// larger than `size`), to fill the free band beside the region that holds the largest
// window, against the region. None when not even `minimum` fits beside the region.
std::optional<Placement> place_beside(FrameSize size, FrameSize minimum, const Region& region, const Region& display,
                                      int gap = 12);

enum class MainPlacement {
  NoWindow,  // there is no main window
  Clear,     // its frame lies clear of the region (moved there, or it was already)
  InTheWay,  // not even its minimum size fits beside the region
};

// Main thread. When the main window's frame, shown, would lie over `region`, it is moved
// beside it (made smaller, down to its own minimum size, where it must be), on the
// display that holds the region's centre or else on another of `displays`. Its shown
// or hidden state stays as it is.
MainPlacement place_main_window_beside(ShellHost& host, const Region& region, const std::vector<DisplayInfo>& displays);

// Main thread. The run waits for the person: the main window comes back where they see
// the run's notice (unminimised, shown, with the focus). When its frame would lie over
// `region` it is first moved beside it, on the display that holds the region's centre
// or else on another of `displays`, so that it does not hold the run again; made
// smaller, down to its own minimum size, where no display has room for it whole.
// Where not even that fits (a region of nearly the whole screen):
//  - at a pause it comes back where it is, over the region, so that the pause is seen;
//    the run is waiting for the person anyway, and once resumed its hold asks them to
//    minimise or move the window;
//  - at a hold it is left as it is: the hold's cause is a window or a menu the person
//    sees, and the window brought back would be one more thing in the run's way, one
//    that the run itself put there.
// Nothing happens without a main window; failed requests are dropped.
void call_main_window(ShellHost& host, const Region& region, const std::vector<DisplayInfo>& displays, PersonWait wait);

// The call a run makes when it waits for the person (cover_hold.h), on its worker:
// reads the displays and posts call_main_window. `host` and `native` must outlive it.
CallPerson call_person_for(ShellHost& host, const NativeBackend& native, const Region& region);

// Any thread, once the application's windows in the run's way are off the screen: takes
// the window that lies under `region` now as the run's target and extends `desktop`:
// its check holds the run also while a window of another instance of the program is on
// the screen over `region`, above that target, and `target_gone` answers true once the
// target has been closed or withdrawn. A look at the desktop that fails counts as
// nothing in the way and the target still there. `native` must outlive `desktop`'s
// checks.
void watch_desktop(RunDesktop& desktop, const NativeBackend& native, const Region& region);

// Main thread. Brings back each of `labels` that still exists: unminimised and shown;
// the main window also takes the focus. Failed requests are dropped.
void restore_windows(ShellHost& host, const std::vector<std::string>& labels);

}  // namespace lq
