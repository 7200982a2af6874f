#include "lib/run_windows.h"

#include <algorithm>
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

// Which of `labels` the desktop still shows, asked on the main thread; none when the
// main loop did not answer in time.
std::optional<std::vector<std::string>> still_shown(ShellHost& host, const std::vector<std::string>& labels,
                                                    std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::vector<std::string>> shown;
  };
  auto answer = std::make_shared<Answer>();
  host.post([&host, labels, answer] {
    std::vector<std::string> shown;
    for (const HostWindow& w : host.list_windows())
      if (w.shown && std::find(labels.begin(), labels.end(), w.label) != labels.end()) shown.push_back(w.label);
    std::lock_guard lk(answer->mu);
    answer->shown = std::move(shown);
    answer->cv.notify_all();
  });
  std::unique_lock lk(answer->mu);
  answer->cv.wait_for(lk, timeout, [&] { return answer->shown.has_value(); });
  return answer->shown;
}

}  // namespace

bool overlaps(const HostWindow& window, const Region& region) {
  if (!(region.width > 0) || !(region.height > 0) || window.width <= 0 || window.height <= 0) return false;
  return region.x < window.x + window.width && window.x < region.x + region.width &&
         region.y < window.y + window.height && window.y < region.y + region.height;
}

std::vector<std::string> minimise_windows_over(ShellHost& host, const Region& region) {
  std::vector<std::string> labels;
  for (const HostWindow& w : host.list_windows()) {
    if (!w.shown || w.label == kDemoWindow || !overlaps(w, region)) continue;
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

void restore_windows(ShellHost& host, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (!host.has_window(label)) continue;
    (void)host.window_request(label, WindowRequest::Unminimize);
    (void)host.window_request(label, WindowRequest::Show);
    if (label == kMainWindow) (void)host.window_request(label, WindowRequest::SetFocus);
  }
}

}  // namespace lq
