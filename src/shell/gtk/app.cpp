// The application: building it (GTK, the web context, the configured windows, the
// setup hook), its main loop and exit, work posted from other threads, managed state,
// the data directory and the monitors; and the small helpers the shell's files share.
#include <cctype>
#include <filesystem>

#include "shell/painting.h"
#include "window.h"

#include <atk-bridge.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; lq::Status is meant below.
#undef Status

namespace lq::shell {

// Bytes that are not valid UTF-8 become the replacement character; with the library's default
// handler such a string would throw here instead.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Takes ownership of `e`: the message is copied before the error is freed, so the caller must not
// touch `e` afterwards. A null error, or one without a message, gives `fallback`.
std::string gerror_text(GError* e, const std::string& fallback) {
  std::string s = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return s;
}

bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kLocalScheme) + "://localhost";
  // The character after the prefix must end the host: without this check "localhost2" would pass
  // as local too. A port is refused as well, since ':' is neither '/' nor '?'.
  return u.size() >= prefix.size() && u.compare(0, prefix.size(), prefix) == 0 &&
         (u.size() == prefix.size() || u[prefix.size()] == '/' || u[prefix.size()] == '?');
}

bool valid_name(const std::string& s) {
  if (s.empty()) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values, which the bytes
  // of non-ASCII text can be where char is signed.
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// The caller owns the returned reference. Null unless the pixels fill the stated size exactly at
// four bytes each: a 16 x 16 icon needs 1024 bytes.
GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to that copy, so the
  // result may outlive `icon`.
  GBytes* b = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(b);
  return p;
}

namespace {

gboolean drain_main_queue(gpointer data) {
  auto* self = static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk((*self)->mu);
    // The items are taken and `scheduled` is cleared under one lock, but the functions run outside
    // it, so they may post again without deadlock. What they post goes into a new source, not into
    // this batch.
    batch.swap((*self)->items);
    (*self)->scheduled = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Many posts share one pending source: only the first after a drain adds it. Once the queue is
// closed, `fn` is dropped silently.
void MainQueue::post(const std::shared_ptr<MainQueue>& q, std::function<void()> fn) {
  std::lock_guard lk(q->mu);
  if (q->closed) return;
  q->items.push_back(std::move(fn));
  if (!q->scheduled) {
    q->scheduled = true;
    // The source owns a heap copy of the shared pointer, freed by its destroy notifier, so the
    // queue outlives the Application if need be. Default priority puts the work ahead of GTK's
    // redraws, which run at idle priorities.
    g_idle_add_full(G_PRIORITY_DEFAULT, &drain_main_queue, new std::shared_ptr<MainQueue>(q),
                    [](gpointer d) { delete static_cast<std::shared_ptr<MainQueue>*>(d); });
  }
}

// ---- Application --------------------------------------------------------------------

Application::Application() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

Application::~Application() {
  {
    // Closed before anything is torn down, so that work posted from here on, from any thread, is
    // discarded.
    std::lock_guard lk(impl_->queue->mu);
    impl_->queue->closed = true;
  }
  for (auto& [label, w] : impl_->windows) w->detach();
  detach_tray(*impl_);
  impl_->built = false;
  impl_->remove_key_filter();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Application& Application::plugin(Plugin p) {
  impl_->plugins.insert(p);
  return *this;
}
Application& Application::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Application& Application::on_command(CommandHandler handler) {
  impl_->command = std::move(handler);
  return *this;
}
Application& Application::on_window_event(WindowEventListener listener) {
  impl_->listeners.push_back(std::move(listener));
  return *this;
}

Status Application::build(GeneratedContext context, BuildOptions options) {
  if (impl_->built) return err("the application is already built");
  // Read by WebKit's processes when they start, so set before anything of GTK or WebKit
  // runs (one thread so far); a value the user set stays.
  if (paint_on_cpu("/dev/dri")) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // GTK would join the accessibility bus inside gtk_init, blocking on D-Bus; it is
  // joined below instead, once the web process of the first window is starting, which
  // takes longer. Someone who turned the bridge off keeps it off.
  const bool bridge_later = g_getenv("NO_AT_BRIDGE") == nullptr;
  if (bridge_later) g_setenv("NO_AT_BRIDGE", "1", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  // Removed right after GTK's start so that processes launched later do not inherit it.
  if (bridge_later) g_unsetenv("NO_AT_BRIDGE");
  if (!opened) return err("cannot open the display");
  impl_->ctx = std::move(context);
  impl_->opts = options;
  impl_->loop = g_main_loop_new(nullptr, FALSE);

  impl_->web = webkit_web_context_new();
  register_local_scheme(*impl_);
  if (impl_->ctx.default_window_icon) {
    if (GdkPixbuf* p = icon_pixbuf(*impl_->ctx.default_window_icon)) {
      gtk_window_set_default_icon(p);
      g_object_unref(p);
    }
  }
  // Set before the windows and the setup hook, so the hook can already use calls that check it,
  // such as write_clipboard. It stays set if either fails, so a second build() is refused.
  impl_->built = true;
  for (const auto& wc : impl_->ctx.config.windows) {
    auto w = impl_->create(wc.label, wc);
    if (!w) return err("window \"" + wc.label + "\": " + w.error());
  }
  if (bridge_later && GDK_IS_X11_DISPLAY(gdk_display_get_default())) atk_bridge_adaptor_init(nullptr, nullptr);
  if (impl_->setup) {
    if (auto st = impl_->setup(*this); !st) return err("setup hook failed: " + st.error());
  }
  return {};
}

int Application::run() {
  if (!impl_->built) return 1;
  // The flag is needed because quitting a loop that is not yet running has no effect on a later
  // run. With no windows left, the exit code is returned at once.
  if (!impl_->exit_requested && !impl_->windows.empty()) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

// Returns before anything has happened; the loop ends when the posted function runs. If two calls
// land in one batch, the later code wins.
void Application::exit(int code) {
  post_to_main([this, code] {
    impl_->exit_code = code;
    impl_->exit_requested = true;
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  });
}

void Application::post_to_main(std::function<void()> fn) { MainQueue::post(impl_->queue, std::move(fn)); }

// The key is T itself while the value holds a std::shared_ptr<T>; manage() and state() must agree
// on this, or the any_cast in state() throws. A second value of the same type replaces the first.
void Application::manage_any(std::type_index type, std::any value) {
  std::lock_guard lk(impl_->state_mu);
  impl_->states.insert_or_assign(type, std::move(value));
}

const std::any* Application::state_any(std::type_index type) const {
  std::lock_guard lk(impl_->state_mu);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : &it->second;
}

// Only works out the path; nothing is created on disk.
Result<std::filesystem::path> Application::app_data_dir() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("the application data directory cannot be resolved: no data home");
  if (impl_->ctx.config.identifier.empty())
    return err("the application data directory cannot be resolved: no application identifier");
  return std::filesystem::path(base) / impl_->ctx.config.identifier;
}

const GeneratedContext& Application::context() const { return impl_->ctx; }

std::vector<MonitorInfo> Application::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(m); model && *model) info.name = model;
    info.scale_factor = s;
    // GDK reports geometry in logical pixels. At scale 2, a monitor at x 1920 sized 1280 x 720
    // becomes x 3840 and 2560 x 1440.
    info.position = {g.x * s, g.y * s};
    info.size = {g.width * s, g.height * s};
    out.push_back(info);
  }
  return out;
}

std::optional<MonitorInfo> Application::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* p = gdk_display_get_primary_monitor(d);
  if (!p) return std::nullopt;
  auto all = monitors();
  // The primary monitor is found by its index, which works because monitors() keeps GDK's order
  // and skips none.
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    if (gdk_display_get_monitor(d, i) == p && i < static_cast<int>(all.size())) return all[static_cast<std::size_t>(i)];
  return std::nullopt;
}

}  // namespace lq::shell
