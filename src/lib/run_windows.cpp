#include "lib/run_windows.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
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
  auto answer = std::make_shared<Answer>();
  host.post([&host, look = std::move(look), answer] {
    T value = look(host.list_windows());
    std::lock_guard lk(answer->mu);
    answer->value = std::move(value);
    answer->cv.notify_all();
  });
  std::unique_lock lk(answer->mu);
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

bool overlaps(const HostWindow& window, const Region& region) {
  if (!(region.width > 0) || !(region.height > 0) || window.width <= 0 || window.height <= 0) return false;
  return region.x < window.x + window.width && window.x < region.x + region.width &&
         region.y < window.y + window.height && window.y < region.y + region.height;
}

bool in_the_way(const HostWindow& window, const Region& region) {
  return window.shown && window.label != kDemoWindow && overlaps(window, region);
}

std::vector<std::string> minimise_windows_over(ShellHost& host, const Region& region) {
  std::vector<std::string> labels;
  for (const HostWindow& w : host.list_windows()) {
    if (!in_the_way(w, region)) continue;
    (void)host.window_request(w.label, WindowRequest::Minimize);
    labels.push_back(w.label);
  }
  return labels;
}

void wait_until_off_screen(ShellHost& host, const std::vector<std::string>& labels, const RunWindowTimes& times) {
  if (labels.empty()) return;
  const auto deadline = Clock::now() + times.limit;
  bool hidden = false;
  for (;;) {
    auto shown = still_shown(host, labels, times.limit);
    if (!shown) return;
    if (shown->empty()) break;
    if (Clock::now() >= deadline) {
      if (hidden) break;  // asked twice; the run goes ahead
      hidden = true;
      host.post([&host, names = *shown] {
        for (const auto& label : names) (void)host.window_request(label, WindowRequest::Hide);
      });
    }
    std::this_thread::sleep_for(times.poll);
  }
  std::this_thread::sleep_for(times.settle);
}

RegionCovered region_covered_check(ShellHost& host, const Region& region, std::chrono::milliseconds timeout) {
  return [&host, region, timeout] {
    auto covered = ask_main_loop<bool>(
        host,
        [region](const std::vector<HostWindow>& windows) {
          return std::any_of(windows.begin(), windows.end(), [&](const HostWindow& w) { return in_the_way(w, region); });
        },
        timeout);
    return covered.value_or(false);
  };
}

std::optional<std::pair<int, int>> place_beside(int width, int height, const Region& region, const Region& display,
                                                int gap) {
  if (width <= 0 || height <= 0 || !(region.width > 0) || !(region.height > 0)) return std::nullopt;
  const double left = display.x, top = display.y, right = display.x + display.width,
               bottom = display.y + display.height;
  // Level with `at` on one axis, held inside [lo, hi - size]; none when it cannot fit.
  auto level = [](double at, double size, double lo, double hi) -> std::optional<double> {
    if (size > hi - lo) return std::nullopt;
    return std::clamp(at, lo, hi - size);
  };
  const double w = width, h = height;
  struct Side {
    double x, y;
    bool beside_x;  // the window lies left or right of the region
  };
  const Side sides[] = {
      {region.x + region.width + gap, region.y, true},
      {region.x - gap - w, region.y, true},
      {region.x, region.y + region.height + gap, false},
      {region.x, region.y - gap - h, false},
  };
  for (const Side& s : sides) {
    std::optional<double> x = s.beside_x ? std::optional<double>(s.x) : level(s.x, w, left, right);
    std::optional<double> y = s.beside_x ? level(s.y, h, top, bottom) : std::optional<double>(s.y);
    if (!x || !y || *x < left || *x + w > right || *y < top || *y + h > bottom) continue;
    return std::pair<int, int>{static_cast<int>(std::floor(*x)), static_cast<int>(std::floor(*y))};
  }
  return std::nullopt;
}

void call_main_window(ShellHost& host, const Region& region, const std::vector<DisplayInfo>& displays) {
  std::optional<HostWindow> main;
  for (const HostWindow& w : host.list_windows())
    if (w.label == kMainWindow) main = w;
  if (!main) return;
  const std::string label(kMainWindow);
  HostWindow frame = *main;
  frame.shown = true;  // where it would be once it is back
  if (in_the_way(frame, region)) {
    const double cx = region.x + region.width * 0.5, cy = region.y + region.height * 0.5;
    std::vector<const DisplayInfo*> order;
    for (const auto& d : displays) {
      const Region& b = d.bounds;
      const bool holds_centre = cx >= b.x && cx < b.x + b.width && cy >= b.y && cy < b.y + b.height;
      order.insert(holds_centre ? order.begin() : order.end(), &d);
    }
    std::optional<std::pair<int, int>> place;
    for (const DisplayInfo* d : order)
      if ((place = place_beside(main->width, main->height, region, d->bounds))) break;
    // Brought back over the region it would hold the run again: it stays as it is.
    if (!place) return;
    (void)host.move_window(label, place->first, place->second);
  }
  (void)host.window_request(label, WindowRequest::Unminimize);
  (void)host.window_request(label, WindowRequest::Show);
  (void)host.window_request(label, WindowRequest::SetFocus);
}

CallPerson call_person_for(ShellHost& host, const NativeBackend& native, const Region& region) {
  return [&host, &native, region] {
    auto displays = native.list_displays();
    host.post([&host, region, displays = displays ? std::move(displays).value() : std::vector<DisplayInfo>{}] {
      call_main_window(host, region, displays);
    });
  };
}

void restore_windows(ShellHost& host, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (!host.has_window(label)) continue;
    (void)host.window_request(label, WindowRequest::Unminimize);
    (void)host.window_request(label, WindowRequest::Show);
    if (label == kMainWindow) (void)host.window_request(label, WindowRequest::SetFocus);
  }
}

}  // namespace lq
