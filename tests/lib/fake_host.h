// A shell host without a display: it records events, window requests, exits and the
// tray, runs spawned work on real threads, and keeps the managed state.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "lib/shell_host.h"
#include "lib/threads.h"

namespace lq::testing {

struct Emitted {
  std::string event;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

class RecordingEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lk(mu_);
    if (fail_) return err(*fail_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lk(mu_);
    fail_ = std::move(text);
  }
  std::vector<Emitted> all() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Emitted> named(const std::string& event) const {
    std::vector<Emitted> out;
    for (auto& e : all())
      if (e.event == event) out.push_back(e);
    return out;
  }
  // Waits until an event of this name whose payload contains `needle` was sent.
  bool wait_for(const std::string& event, const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
      for (auto& e : events_)
        if (e.event == event && e.payload.find(needle) != std::string::npos) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emitted> events_;
  std::optional<std::string> fail_;
};

class FakeHost final : public ShellHost {
 public:
  explicit FakeHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  ~FakeHost() override { threads.wait_all(std::chrono::seconds(30)); }

  Result<std::filesystem::path> app_data_dir() override {
    if (!data_dir_) return err("unknown path");
    return *data_dir_;
  }
  EventSinkPtr events() override { return events_; }
  bool has_window(const std::string& label) override {
    std::lock_guard lk(mu_);
    return windows.count(label) != 0;
  }
  // Carries the request out on the fake desktop, but answers an error: each request
  // must go out whatever the one before answered.
  Status window_request(const std::string& label, WindowRequest request) override {
    std::lock_guard lk(mu_);
    requests.emplace_back(label, request);
    auto it = windows.find(label);
    if (it == windows.end()) return err("refused");
    FakeWindow& w = it->second;
    switch (request) {
      case WindowRequest::Minimize:
        w.minimized = window_manager;
        break;
      case WindowRequest::Unminimize:
        w.minimized = false;
        break;
      case WindowRequest::Hide:
        w.visible = false;
        break;
      case WindowRequest::Show:
      case WindowRequest::SetFocus:
        w.visible = true;
        break;
    }
    return err("refused");
  }
  Status move_window(const std::string& label, int x, int y) override {
    std::lock_guard lk(mu_);
    auto it = windows.find(label);
    if (it == windows.end()) return err("refused");
    it->second.x = x;
    it->second.y = y;
    moves.emplace_back(label, x, y);
    return {};
  }
  Status resize_window(const std::string& label, int width, int height) override {
    std::lock_guard lk(mu_);
    auto it = windows.find(label);
    if (it == windows.end()) return err("refused");
    it->second.width = std::max(width, it->second.min_width);
    it->second.height = std::max(height, it->second.min_height);
    resizes.emplace_back(label, width, height);
    return {};
  }
  std::vector<HostWindow> list_windows() override {
    std::lock_guard lk(mu_);
    std::vector<HostWindow> out;
    for (const auto& [label, w] : windows)
      out.push_back({label, w.x, w.y, w.width, w.height, w.visible && !w.minimized, w.min_width, w.min_height});
    return out;
  }
  // Runs `fn` at once, in turn with the other calls (the fake has no main loop).
  void post(std::function<void()> fn) override {
    std::lock_guard lk(post_mu_);
    if (!dropping_posts) fn();
  }
  void exit(int code) override {
    std::lock_guard lk(mu_);
    exits.push_back(code);
  }
  Status spawn(std::function<void()> fn) override {
    if (refuse_spawn) return err("no threads");
    ++spawned;
    return threads.spawn(std::move(fn));
  }
  void manage(std::shared_ptr<AppState> state) override {
    std::lock_guard lk(mu_);
    state_ = std::move(state);
  }
  AppStatePtr app_state() override {
    std::lock_guard lk(mu_);
    return state_;
  }
  std::optional<shell::Icon> default_window_icon() override { return icon; }
  Status create_tray(TraySpec spec) override {
    tray = std::move(spec);
    return {};
  }
  // At once, unless `hold_settling`: then kept in `settling` for the test to run.
  void when_screen_settled(const Region& region, std::function<void()> fn) override {
    if (!hold_settling) return fn();
    settling.emplace_back(region, std::move(fn));
  }

  void note_other_instance() override { other_instance = true; }

  bool other_instance = false;
  bool hold_settling = false;
  std::vector<std::pair<Region, std::function<void()>>> settling;

  void unresolvable_data_dir() { data_dir_.reset(); }
  RecordingEvents& recorded() { return *events_; }

  struct FakeWindow {
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = true, minimized = false;
    int min_width = 0, min_height = 0;
  };
  // The application's windows; the main window has no place on the screen by default.
  std::map<std::string, FakeWindow> windows{{"main", {}}};
  // Whether the desktop minimises windows (a window manager runs).
  bool window_manager = true;
  // Drops what is posted to the main thread, as after the shell has gone.
  bool dropping_posts = false;
  std::vector<std::pair<std::string, WindowRequest>> requests;
  std::vector<std::tuple<std::string, int, int>> moves;
  std::vector<std::tuple<std::string, int, int>> resizes;
  std::vector<int> exits;
  std::optional<shell::Icon> icon;
  std::optional<TraySpec> tray;
  std::atomic<int> spawned{0};
  bool refuse_spawn = false;
  ThreadGroup threads;

 private:
  std::mutex mu_;
  std::recursive_mutex post_mu_;
  std::optional<std::filesystem::path> data_dir_;
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<AppState> state_;
};

}  // namespace lq::testing
