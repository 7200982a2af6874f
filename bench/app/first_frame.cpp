// From the end of the countdown to a run's first frame, measured where the application
// takes over: the page's start_capture goes through the command dispatcher, as in the
// program, with the X11 backend against a real scrolling window on the display and the
// OCR engine loaded beforehand (the program loads it at start-up). Two figures per run:
// the first frame captured, and its progress event (frame 1 read and counted). Two
// cases: the step measured by the calibration, and a fixed step of 5 notches. Each run
// has a fresh window, scrolled to its top.
//   first_frame [runs]        (on an X display; bench/report runs it on a private one)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/capture_control.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "lib/shell_host.h"
#include "lib/threads.h"
#include "native/linux/linux_backend.h"
#include "scroll_window_process.h"

namespace lq {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The platform, with the time at which every capture of the screen ended.
class TimedBackend final : public NativeBackend {
 public:
  explicit TimedBackend(NativeBackendPtr inner) : inner_(std::move(inner)) {}
  nlohmann::json ping() const override { return inner_->ping(); }
  Result<PermissionStatus> permission_status() const override { return inner_->permission_status(); }
  Result<PermissionStatus> refresh_permission_status() const override { return inner_->refresh_permission_status(); }
  nlohmann::json request_permission(const std::string& kind) const override { return inner_->request_permission(kind); }
  nlohmann::json refresh_and_request_permission(const std::string& kind) const override {
    return inner_->refresh_and_request_permission(kind);
  }
  NativeDiagnostics diagnostics(const fs::path& dir) const override { return inner_->diagnostics(dir); }
  Result<std::vector<DisplayInfo>> list_displays() const override { return inner_->list_displays(); }
  Result<PngBytes> capture_region(const Region& region) const override {
    auto png = inner_->capture_region(region);
    std::lock_guard lk(mu_);
    captures_.push_back(Clock::now());
    return png;
  }
  Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const override {
    return inner_->recognize_png(png);
  }
  Status move_cursor(double x, double y) const override { return inner_->move_cursor(x, y); }
  Status scroll_wheel(std::int64_t notches) const override { return inner_->scroll_wheel(notches); }
  Result<PointerState> pointer_state() const override { return inner_->pointer_state(); }
  Status shutdown() const override { return inner_->shutdown(); }

  // The end of the last capture before `t`.
  std::optional<Clock::time_point> last_capture_before(Clock::time_point t) const {
    std::lock_guard lk(mu_);
    std::optional<Clock::time_point> out;
    for (auto c : captures_)
      if (c <= t) out = c;
    return out;
  }

 private:
  NativeBackendPtr inner_;
  mutable std::mutex mu_;
  mutable std::vector<Clock::time_point> captures_;
};

// Waits for the first progress event that counts a frame, and notes when it came.
class FirstFrameEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    if (event != "capture:progress") return {};
    const auto p = nlohmann::json::parse(payload, nullptr, false);
    std::lock_guard lk(mu_);
    if (!first_ && p.is_object() && p.value("frameCount", 0) >= 1) {
      first_ = Clock::now();
      cv_.notify_all();
    }
    return {};
  }
  void reset() {
    std::lock_guard lk(mu_);
    first_.reset();
  }
  std::optional<Clock::time_point> wait(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return first_.has_value(); });
    return first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_;
};

// The parts of the shell the dispatcher uses, without windows.
class BenchHost final : public ShellHost {
 public:
  explicit BenchHost(fs::path dir) : dir_(std::move(dir)) {}
  ~BenchHost() override { threads.wait_all(std::chrono::seconds(30)); }
  Result<fs::path> app_data_dir() override { return dir_; }
  EventSinkPtr events() override { return events_; }
  bool has_window(const std::string&) override { return false; }
  Status window_request(const std::string&, WindowRequest) override { return err("no windows"); }
  Status move_window(const std::string&, int, int) override { return err("no windows"); }
  Status resize_window(const std::string&, int, int) override { return err("no windows"); }
  std::vector<HostWindow> list_windows() override { return {}; }
  void post(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  Status spawn(std::function<void()> fn) override { return threads.spawn(std::move(fn)); }
  void manage(std::shared_ptr<AppState> state) override { state_ = std::move(state); }
  AppStatePtr app_state() override { return state_; }
  std::optional<shell::Icon> default_window_icon() override { return std::nullopt; }
  Status create_tray(TraySpec) override { return {}; }

  FirstFrameEvents& first_frame() { return *events_; }
  ThreadGroup threads;

 private:
  fs::path dir_;
  std::shared_ptr<FirstFrameEvents> events_ = std::make_shared<FirstFrameEvents>();
  AppStatePtr state_;
};

struct Times {
  std::vector<double> captured, counted;
};

void print_median(const char* what, std::vector<double> v) {
  if (v.empty()) {
    std::printf("  %-52s no run got there\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("  %-52s median %6.0f ms (of", what, v[v.size() / 2]);
  for (double x : v) std::printf(" %.0f", x);
  std::printf(")\n");
}

int run(int runs) {
  const fs::path dir = fs::temp_directory_path() / ("lq-first-frame-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path lines_file = dir / "lines.txt";
  {
    std::ofstream out(lines_file);
    for (int i = 1; i <= 200; ++i) out << "第 " << i << " 行：滚动采集的示例文字 line " << i << "\n";
  }
  // Every run starts on a window of its own, scrolled to its first line: a run moves the
  // view on, and a view already at its end would make the calibration measure nothing
  // and skip its way back.
  const std::vector<std::string> window_args = {"--geometry", "700x500+200+150", "--font-px",
                                                "22",         "--lines-file",    lines_file.string()};
  std::unique_ptr<testing::ScrollWindow> window;
  Region area;
  auto fresh_window = [&] {
    window.reset();
    window = std::make_unique<testing::ScrollWindow>(window_args);
    if (window->wait_ready(area)) return true;
    std::fprintf(stderr, "first_frame: the scroll window did not start\n");
    return false;
  };
  if (!fresh_window()) return 1;

  auto backend = std::make_shared<TimedBackend>(make_linux_backend(LinuxBackendOptions{}));
  // The engine is loaded before the run, as the program loads it at start-up.
  if (auto png = backend->capture_region(area); !png || !backend->recognize_png(*png)) {
    return std::fprintf(stderr, "first_frame: the OCR engine did not load\n"), 1;
  }
  BenchHost host(dir / "app");
  if (auto st = setup_app(host, [&] { return backend; }); !st) {
    return std::fprintf(stderr, "first_frame: %s\n", st.error().c_str()), 1;
  }

  const std::map<std::string, std::optional<int>> cases = {{"automatic calibration", std::nullopt},
                                                           {"fixed step of 5 notches", 5}};
  for (const auto& [name, units] : cases) {
    Times times;
    for (int i = 0; i < runs; ++i) {
      // The window the engine was loaded on serves the first run.
      if ((i > 0 || units) && !fresh_window()) return 1;
      nlohmann::json options = {
          {"region", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}}},
          {"direction", "down"},
          {"maxFrames", 1}};
      if (units) options["scrollUnits"] = *units;
      host.first_frame().reset();
      std::mutex mu;
      std::condition_variable cv;
      bool answered = false;
      const auto t0 = Clock::now();
      dispatch_command(host, "start_capture", nlohmann::json{{"options", options}}.dump(), [&](Result<std::string>) {
        std::lock_guard lk(mu);
        answered = true;
        cv.notify_all();
      });
      if (auto first = host.first_frame().wait(std::chrono::seconds(60))) {
        times.counted.push_back(ms_between(t0, *first));
        if (auto c = backend->last_capture_before(*first)) times.captured.push_back(ms_between(t0, *c));
      }
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(60), [&] { return answered; });
    }
    std::printf("  %s:\n", name.c_str());
    print_median("start_capture to the first frame captured", times.captured);
    print_median("start_capture to its progress event (frame read)", times.counted);
  }
  host.threads.wait_all(std::chrono::seconds(30));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace lq

int main(int argc, char** argv) { return lq::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3); }
