/*
 * Keeps the application's own windows off a screen region while a run captures it. Windows over
 * the region are minimised and their labels kept; the run's thread waits until they are gone and
 * the screen is redrawn, and the same labels later go to restore_windows. During the run, the
 * checks in RunDesktop report a covered region or a lost target window. The run's thread learns
 * about the application's windows by posting a question to the main loop and waiting with a time
 * limit.
 */
#include "lib/run_windows.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "lib/setup.h"

namespace lq {

namespace {

using Clock = std::chrono::steady_clock;

// What `look` answers from the windows of the application, asked on the main thread
// from another; none when the main loop did not answer within `timeout`.
template <class T, class Look>
std::optional<T> ask_main_loop(ShellHost& host, Look look, std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  // Shared by the waiter and the posted function: after a timeout the function may still run, and
  // must find the mutex and the value alive.
  auto answer = std::make_shared<Answer>();
  host.post([&host, look = std::move(look), answer] {
    T value = look(host.list_windows());
    std::lock_guard lk(answer->mu);
    answer->value = std::move(value);
    answer->cv.notify_all();
  });
  std::unique_lock lk(answer->mu);
  // The predicate catches an answer given before the wait began. On the main loop itself this
  // would hold up the posted function until the timeout.
  answer->cv.wait_for(lk, timeout, [&] { return answer->value.has_value(); });
  return answer->value;
}

// Which of `labels` the desktop still shows; none when the main loop did not answer.
std::optional<std::vector<std::string>> still_shown(ShellHost& host, const std::vector<std::string>& labels,
                                                    std::chrono::milliseconds timeout) {
  return ask_main_loop<std::vector<std::string>>(
      host,
      [labels](const std::vector<HostWindow>& windows) {
        std::vector<std::string> shown;
        for (const HostWindow& w : windows)
          if (w.shown && std::find(labels.begin(), labels.end(), w.label) != labels.end()) shown.push_back(w.label);
        return shown;
      },
      timeout);
}

}  // namespace

// Edges that only touch do not overlap: horizontally, a window at 0 with width 100 is clear of a
// region starting at 100 but not of one starting at 99. The negated comparisons also turn away a
// NaN size.
bool overlaps(const HostWindow& window, const Region& region) {
  if (!(region.width > 0) || !(region.height > 0) || window.width <= 0 || window.height <= 0) return false;
  return region.x < window.x + window.width && window.x < region.x + region.width &&
         region.y < window.y + window.height && window.y < region.y + region.height;
}

bool in_the_way(const HostWindow& window, const Region& region) {
  return window.shown && window.label != kDemoWindow && overlaps(window, region);
}

// The labels record what to bring back: a window that was not shown is left out, so
// restore_windows does not open it.
std::vector<std::string> minimise_windows_over(ShellHost& host, const Region& region) {
  std::vector<std::string> labels;
  for (const HostWindow& w : host.list_windows()) {
    if (!in_the_way(w, region)) continue;
    (void)host.window_request(w.label, WindowRequest::Minimize);
    labels.push_back(w.label);
  }
  return labels;
}

void wait_until_off_screen(ShellHost& host, const std::vector<std::string>& labels, const Region& region,
                           const RunWindowTimes& times) {
  if (labels.empty()) return;
  const auto deadline = Clock::now() + times.limit;
  bool hidden = false;
  for (;;) {
    auto shown = still_shown(host, labels, times.limit);
    // A silent main loop ends the wait here, since the settling below needs the same loop.
    if (!shown) return;
    if (shown->empty()) break;
    // The deadline is not renewed after the Hide request: with a limit of 1000 ms and a poll of 50
    // ms, Hide is posted at the first look past 1000 ms, and the next look, some 50 ms later, is
    // the last.
    if (Clock::now() >= deadline) {
      if (hidden) break;  // asked twice; the run goes ahead
      hidden = true;
      host.post([&host, names = *shown] {
        for (const auto& label : names) (void)host.window_request(label, WindowRequest::Hide);
      });
    }
    std::this_thread::sleep_for(times.poll);
  }
  // What they uncovered is drawn again before the run's first look at the region.
  struct Settled {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto settled = std::make_shared<Settled>();
  host.post([&host, region, settled] {
    host.when_screen_settled(region, [settled] {
      std::lock_guard lk(settled->mu);
      settled->done = true;
      settled->cv.notify_all();
    });
  });
  std::unique_lock lk(settled->mu);
  // The outcome is not used: after times.settle the run goes on, settled or not.
  settled->cv.wait_for(lk, times.settle, [&] { return settled->done; });
}

// The returned check refers to host, which must outlive it. No answer within the timeout counts as
// not covered, so a busy main loop does not hold the run.
RegionCovered region_covered_check(ShellHost& host, const Region& region, std::chrono::milliseconds timeout) {
  return [&host, region, timeout] {
    auto covered = ask_main_loop<bool>(
        host,
        [region](const std::vector<HostWindow>& windows) {
          return std::any_of(windows.begin(), windows.end(),
                             [&](const HostWindow& w) { return in_the_way(w, region); });
        },
        timeout);
    return covered.value_or(false);
  };
}

// Takes the first band around the region that holds the full size, otherwise the one giving the
// largest area. Take a 1920 by 1080 display at 0,0, a region of 600 by 500 at 1000,100, a gap of
// 10, a size of 400 by 300 and a minimum of 200 by 200: the right band is 1920 - 1610 = 310 wide
// and would shrink the window, the left one has 990, so the answer is 400 by 300 at 590,100.
std::optional<Placement> place_beside(FrameSize size, FrameSize minimum, const Region& region, const Region& display,
                                      int gap) {
  if (size.width <= 0 || size.height <= 0 || !(region.width > 0) || !(region.height > 0) || !std::isfinite(region.x) ||
      !std::isfinite(region.y) || !std::isfinite(region.width) || !std::isfinite(region.height))
    return std::nullopt;
  const double left = display.x, top = display.y, right = display.x + display.width,
               bottom = display.y + display.height;
  const int min_w = std::clamp(minimum.width, 1, size.width), min_h = std::clamp(minimum.height, 1, size.height);
  enum Edge { Right, Left, Below, Above };
  // The window as large as it can be up to `size` in the free band on `edge`, placed
  // against the region; none when not even the minimum fits there.
  auto fit = [&](Edge edge) -> std::optional<Placement> {
    // The band is the part of the display past the region's edge and the gap.
    const double start_x = std::max(std::floor(region.x + region.width + gap), left),
                 end_x = std::min(region.x - gap, right);
    const double start_y = std::max(std::floor(region.y + region.height + gap), top),
                 end_y = std::min(region.y - gap, bottom);
    double room_w = right - left, room_h = bottom - top;
    if (edge == Right) room_w = right - start_x;
    if (edge == Left) room_w = end_x - left;
    if (edge == Below) room_h = bottom - start_y;
    if (edge == Above) room_h = end_y - top;
    // Passing here also means that w and h fit the display, which keeps the bounds of the
    // std::clamp calls below in order.
    if (!(room_w >= min_w) || !(room_h >= min_h)) return std::nullopt;
    const int w = static_cast<int>(std::min<double>(size.width, std::floor(room_w)));
    const int h = static_cast<int>(std::min<double>(size.height, std::floor(room_h)));
    // Level with the region's top (or left edge), held inside the display.
    const double level_x = std::clamp(region.x, left, right - w), level_y = std::clamp(region.y, top, bottom - h);
    double x = level_x, y = level_y;
    if (edge == Right) x = start_x;
    if (edge == Left) x = end_x - w;
    if (edge == Below) y = start_y;
    if (edge == Above) y = end_y - h;
    return Placement{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), w, h};
  };
  std::optional<Placement> largest;
  for (Edge edge : {Right, Left, Below, Above}) {
    auto p = fit(edge);
    if (!p) continue;
    if (p->width == size.width && p->height == size.height) return p;
    // The strict comparison keeps the earlier edge on equal areas; the 64-bit product cannot
    // overflow as an int one could.
    if (!largest || std::int64_t{p->width} * p->height > std::int64_t{largest->width} * largest->height) largest = p;
  }
  return largest;
}

MainPlacement place_main_window_beside(ShellHost& host, const Region& region,
                                       const std::vector<DisplayInfo>& displays) {
  std::optional<HostWindow> main;
  for (const HostWindow& w : host.list_windows())
    if (w.label == kMainWindow) main = w;
  if (!main) return MainPlacement::NoWindow;
  const std::string label(kMainWindow);
  HostWindow frame = *main;
  frame.shown = true;  // where it would be once it is back
  if (!in_the_way(frame, region)) return MainPlacement::Clear;
  const double cx = region.x + region.width * 0.5, cy = region.y + region.height * 0.5;
  std::vector<const DisplayInfo*> order;
  for (const auto& d : displays) {
    const Region& b = d.bounds;
    const bool holds_centre = cx >= b.x && cx < b.x + b.width && cy >= b.y && cy < b.y + b.height;
    // A display holding the region's centre goes to the front, so the window stays near the region
    // when it fits there.
    order.insert(holds_centre ? order.begin() : order.end(), &d);
  }
  const FrameSize size{main->width, main->height};
  // A dimension without a positive minimum uses the current size, so it is not shrunk.
  const FrameSize minimum{main->min_width > 0 ? main->min_width : main->width,
                          main->min_height > 0 ? main->min_height : main->height};
  // Whole on any display first, then made smaller.
  std::optional<Placement> place;
  // In the first pass the size is its own minimum, so full size on a second display wins over a
  // smaller window on the region's own.
  for (FrameSize least : {size, minimum}) {
    for (const DisplayInfo* d : order)
      if ((place = place_beside(size, least, region, d->bounds))) break;
    if (place) break;
  }
  if (!place) return MainPlacement::InTheWay;
  if (place->width != main->width || place->height != main->height)
    (void)host.resize_window(label, place->width, place->height);
  (void)host.move_window(label, place->x, place->y);
  return MainPlacement::Clear;
}

void call_main_window(ShellHost& host, const Region& region, const std::vector<DisplayInfo>& displays,
                      PersonWait wait) {
  const MainPlacement placed = place_main_window_beside(host, region, displays);
  // A main window shown over the region would itself hold the run, so under Hold it is not brought
  // up when no free place exists.
  if (placed == MainPlacement::NoWindow || (placed == MainPlacement::InTheWay && wait == PersonWait::Hold)) return;
  const std::string label(kMainWindow);
  (void)host.window_request(label, WindowRequest::Unminimize);
  (void)host.window_request(label, WindowRequest::Show);
  (void)host.window_request(label, WindowRequest::SetFocus);
}

// The displays are listed on the calling thread, the windows handled on the main loop. A failed
// listing gives an empty list, with which a window in the way finds no place. host and native must
// outlive the returned function.
CallPerson call_person_for(ShellHost& host, const NativeBackend& native, const Region& region) {
  return [&host, &native, region](PersonWait wait) {
    auto displays = native.list_displays();
    host.post([&host, region, wait, displays = displays ? std::move(displays).value() : std::vector<DisplayInfo>{}] {
      call_main_window(host, region, displays, wait);
    });
  };
}

// The target is noted once, at this call, so the call belongs after wait_until_off_screen, as
// start_capture has it.
void watch_desktop(RunDesktop& desktop, const NativeBackend& native, const Region& region) {
  auto under = native.window_under(region);
  const std::uint64_t target = under ? *under : 0;
  // The earlier check is moved into the new one and asked first. A failed query about other
  // instances counts as not covered.
  desktop.region_covered = [own = std::move(desktop.region_covered), &native, region, target] {
    if (own && own()) return true;
    auto other = native.other_instance_over(region, target);
    return other.ok() && *other;
  };
  // With 0, for a failed query or no window, target_gone is left as it was.
  if (target == 0) return;
  desktop.target_gone = [&native, target] {
    // Only a successful answer that the window is gone counts; a failed query does not end the
    // run.
    auto there = native.window_still_there(target);
    return there.ok() && !*there;
  };
}

// Both requests are needed because wait_until_off_screen may have hidden a window that was first
// minimised. Windows closed meanwhile are skipped.
void restore_windows(ShellHost& host, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (!host.has_window(label)) continue;
    (void)host.window_request(label, WindowRequest::Unminimize);
    (void)host.window_request(label, WindowRequest::Show);
    if (label == kMainWindow) (void)host.window_request(label, WindowRequest::SetFocus);
  }
}

}  // namespace lq
