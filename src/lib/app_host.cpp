/*
 * Connects the core to the desktop shell: it carries window, tray, thread and event requests to
 * the shell application, and routes the shell's setup, commands and window events into the core.
 * Events and posted functions pass through a shared gate that can be closed, while the other calls
 * use the application directly. install_app does the wiring before the application runs its
 * callbacks, and finish_app waits for the core's work, closes the gate and settles how the process
 * ends.
 */
#include "lib/app_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/dispatch.h"

namespace lq {

// Lets the event sink reach the shell until the host detaches from it.
struct ApplicationHost::Gate {
  // Held during every use of `app` through the gate, so the pointer cannot be cleared in the
  // middle of a call.
  std::mutex mu;
  shell::Application* app = nullptr;
};

// Shares ownership of the gate and not of the host, so a sink still held elsewhere after the host
// is gone finds a null `app` and answers with an error.
class ApplicationHost::ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lk(gate_->mu);
    if (!gate_->app) return err("the application has ended");
    gate_->app->emit(std::string(event), payload_json);  // only queues
    return {};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

namespace {

WindowEventKind from_shell(shell::WindowEventKind k) {
  switch (k) {
    case shell::WindowEventKind::Created:
      return WindowEventKind::Created;
    case shell::WindowEventKind::CloseRequested:
      return WindowEventKind::CloseRequested;
    case shell::WindowEventKind::Destroyed:
      return WindowEventKind::Destroyed;
    case shell::WindowEventKind::Focused:
      return WindowEventKind::Focused;
    case shell::WindowEventKind::Blurred:
      return WindowEventKind::Blurred;
  }
  // Reached only for a value outside the enumeration, since every named kind returns above.
  return WindowEventKind::Created;
}

}  // namespace

ApplicationHost::ApplicationHost(shell::Application& app) : app_(app), gate_(std::make_shared<Gate>()) {
  gate_->app = &app;
  sink_ = std::make_shared<ShellEventSink>(gate_);
}

// Detaching again after finish_app is harmless: it only sets the pointer to null once more.
ApplicationHost::~ApplicationHost() { detach(); }

Result<std::filesystem::path> ApplicationHost::app_data_dir() { return app_.app_data_dir(); }

EventSinkPtr ApplicationHost::events() { return sink_; }

bool ApplicationHost::has_window(const std::string& label) { return app_.window(label) != nullptr; }

Status ApplicationHost::window_request(const std::string& label, WindowRequest request) {
  // The window is looked up by label for each request and no pointer is kept, so a window that has
  // gone gives an error.
  shell::Window* w = app_.window(label);
  if (!w) return err("window \"" + label + "\" not found");
  switch (request) {
    case WindowRequest::Show:
      return w->show();
    case WindowRequest::Unminimize:
      return w->unminimize();
    case WindowRequest::SetFocus:
      return w->set_focus();
    case WindowRequest::Minimize:
      return w->minimize();
    case WindowRequest::Hide:
      return w->hide();
  }
  return {};
}

Status ApplicationHost::move_window(const std::string& label, int x, int y) {
  shell::Window* w = app_.window(label);
  if (!w) return err("window \"" + label + "\" not found");
  return w->set_position(shell::PhysicalPosition{x, y});
}

// Width and height include the frame. With an outer size of 816 x 639 and an inner size of 800 x
// 600, a request for 1016 x 739 sets the content to 1000 x 700.
Status ApplicationHost::resize_window(const std::string& label, int width, int height) {
  shell::Window* w = app_.window(label);
  if (!w) return err("window \"" + label + "\" not found");
  // The shell sizes the window's content: the frame's borders and title bar come on top.
  const shell::PhysicalSize outer = w->outer_size(), inner = w->inner_size();
  return w->set_size(shell::PhysicalSize{width - (outer.width - inner.width), height - (outer.height - inner.height)});
}

std::vector<HostWindow> ApplicationHost::list_windows() {
  std::vector<HostWindow> out;
  const auto& configured = app_.context().config.windows;
  for (const auto& label : app_.window_labels()) {
    const shell::Window* w = app_.window(label);
    // A label whose window can no longer be found is left out of the list.
    if (!w) continue;
    const shell::PhysicalPosition at = w->outer_position();
    const shell::PhysicalSize size = w->outer_size(), inner = w->inner_size();
    // Sizes are reported with the frame, the same measure resize_window takes.
    HostWindow host{label, at.x, at.y, size.width, size.height, w->is_visible() && !w->is_minimized()};
    // The configured minimum is the content's, in logical pixels.
    auto c = std::find_if(configured.begin(), configured.end(), [&](const auto& wc) { return wc.label == label; });
    if (c != configured.end()) {
      const double s = w->scale_factor();
      // Scaled to physical pixels, then widened by the frame to match the reported size: a minimum
      // of 400 at scale 1.5 with 16 pixels of border gives 600 + 16 = 616. Without a configured
      // minimum the field keeps its initial value.
      if (c->min_width) host.min_width = static_cast<int>(std::lround(*c->min_width * s)) + size.width - inner.width;
      if (c->min_height)
        host.min_height = static_cast<int>(std::lround(*c->min_height * s)) + size.height - inner.height;
    }
    out.push_back(std::move(host));
  }
  return out;
}

// After detach the function is dropped without being run and the caller is not told, whereas emit
// returns an error.
void ApplicationHost::post(std::function<void()> fn) {
  std::lock_guard lk(gate_->mu);
  if (gate_->app) gate_->app->post_to_main(std::move(fn));
}

void ApplicationHost::exit(int code) { app_.exit(code); }

Status ApplicationHost::spawn(std::function<void()> fn) { return threads_.spawn(std::move(fn)); }

void ApplicationHost::manage(std::shared_ptr<AppState> state) { app_.manage<AppState>(std::move(state)); }

AppStatePtr ApplicationHost::app_state() { return app_.state<AppState>(); }

std::optional<shell::Icon> ApplicationHost::default_window_icon() { return app_.context().default_window_icon; }

Status ApplicationHost::create_tray(TraySpec spec) {
  shell::TrayOptions options;
  options.id = spec.id;
  for (auto& item : spec.items) options.items.push_back({item.id, item.text, item.accelerator, item.enabled});
  options.tooltip = spec.tooltip;
  options.icon = spec.icon;
  // The handler is moved into the callback, so it lives as long as the tray options' handler does.
  // An empty one makes menu choices do nothing.
  options.handler = [handler = std::move(spec.handler)](shell::Application&, const std::string& id) {
    if (handler) handler(id);
  };
  return app_.create_tray(std::move(options));
}

void ApplicationHost::when_screen_settled(const Region& region, std::function<void()> fn) {
  const double edges[] = {region.x, region.y, region.x + region.width, region.y + region.height};
  // All four edges are tested, so an oversized width or height is caught as well. The limit keeps
  // the rounded differences within 2e9, which fits an int. When an edge fails, fn runs at once on
  // the calling thread.
  for (double e : edges)
    if (!std::isfinite(e) || std::fabs(e) > 1e9) return fn();  // no area of the screen to wait for
  // Edges are rounded and the size taken as their difference, so the area ends at the rounded far
  // edge. With x 10.4 and width 20.3 the edges are 10 and 31, giving 21; rounding the width alone
  // would give 20.
  const long x = std::lround(region.x), y = std::lround(region.y);
  app_.when_screen_settled(static_cast<int>(x), static_cast<int>(y), static_cast<int>(std::lround(edges[2]) - x),
                           static_cast<int>(std::lround(edges[3]) - y), std::move(fn));
}

void ApplicationHost::note_other_instance() { app_.set_other_instance(true); }

// Waits for an emit or post in progress to leave the gate. Once this returns, neither can reach
// the application any more.
void ApplicationHost::detach() {
  std::lock_guard lk(gate_->mu);
  gate_->app = nullptr;
}

// The callbacks keep a reference to the host, so it must outlive every call the application makes
// to them.
void install_app(shell::Application& app, ApplicationHost& host, NativeFactory make_native) {
  app.plugin(shell::Plugin::Opener).plugin(shell::Plugin::Clipboard).plugin(shell::Plugin::GlobalShortcut);
  app.setup(
      [&host, make_native = std::move(make_native)](shell::Application&) { return setup_app(host, make_native); });
  app.on_command([&host](const std::string&, const std::string& command, const std::string& args_json,
                         shell::Responder responder) {
    // The responder is captured by value, so the callback does not depend on this handler's
    // arguments still existing. A failed answer passes on only its message text.
    return dispatch_command(host, command, args_json, [responder](Result<std::string> answer) {
      if (answer) {
        responder.resolve(std::move(*answer));
      } else {
        responder.reject(std::move(answer).take_error().message);
      }
    });
  });
  app.on_window_event([&host](shell::Application&, const std::string& label, shell::WindowEventKind kind) {
    on_window_event(host, label, from_shell(kind));
  });
}

int finish_app(ApplicationHost& host, int code) {
  // Waiting comes before detaching, so that work still finishing can emit events and post
  // functions.
  const bool all_ended = wait_before_exit(host, host.threads());
  host.detach();
  if (!all_ended) {
    // A platform call that never returns keeps its thread; the process must not tear
    // down what that thread still uses.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace lq
