// The shell operations a page calls through its bridge: one table from the name the
// bridge sends to the name the access rules know and the handler that does it. A call
// runs in this order: the scoped target is read from the arguments (opener only), the
// access check decides, then the handler reads its other arguments and acts.
//
// tests/shell/operation_table_test.cpp holds the table against bridge.js, bridge.d.ts
// and the access rules of the configuration.
#include <cmath>
#include <unordered_map>

#include "shell/access.h"
#include "shell/operations.h"
#include "window.h"

namespace lq::shell {

// An args value that is not an object has no members to find, so it fails with the same error as a
// missing key. An empty string passes; callers that need more check it themselves.
Result<std::string> string_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return err(std::string("the argument \"") + key + "\" must be a string");
  return it->get<std::string>();
}

// The result refers into object or to fallback and copies nothing, so both must outlive it; a
// temporary passed as fallback would dangle. A member that is present but null is returned as
// null, not replaced by the fallback.
const json& member_or(const json& object, const char* key, const json& fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

namespace {

// Holds references only and lives for one call of run_shell_operation. A handler that leaves work
// behind for later must copy what it needs, as register_shortcut does with the label.
struct OpCall {
  Application::Impl& app;
  GtkShellWindow& caller;
  const json& args;
  const ScopeTarget& target;  // what a scoped operation reaches, as checked; else empty
};

using OpHandler = Result<json> (*)(OpCall&);
using TargetReader = Result<ScopeTarget> (*)(const json& args);

// One row of the table. Handlers are plain function pointers, so a lambda used here cannot
// capture; what it needs comes through OpCall.
struct ShellOperation {
  OperationName names;
  OpHandler handler;
  TargetReader target = nullptr;  // set for the operations whose access rule has a scope
};

// These two live at namespace scope because member_or hands back a reference to its fallback.
const json kNull = nullptr;
const json kNoOptions = json::object();

// Accepts fractions and rounds them to the nearest integer, halves away from zero: 12.5 gives 13
// and -12.5 gives -13.
Result<int> int_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return err(std::string("the argument \"") + key + "\" must be a number");
  double d = it->get<double>();
  // The bound of 1e9 lies below the largest 32-bit int, 2147483647, so the rounded value fits the
  // cast below. Exactly 1e9 is still accepted.
  if (!std::isfinite(d) || std::fabs(d) > 1e9) return err(std::string("the argument \"") + key + "\" is out of range");
  return static_cast<int>(std::lround(d));
}

// Starts from the defaults of WindowConfig and overwrites only what the page gave. A missing or
// null number or flag keeps its default, and keys not read here are ignored.
Result<WindowConfig> window_options(const json& o) {
  WindowConfig c;
  if (!o.is_object()) return err("the window options must be an object");
  auto num = [&](const char* k, std::optional<double>& out) -> Status {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_number() || !std::isfinite(it->get<double>()))
      return err(std::string("the window option \"") + k + "\" must be a number");
    out = it->get<double>();
    return {};
  };
  auto flag = [&](const char* k, bool& out) -> Status {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_boolean()) return err(std::string("the window option \"") + k + "\" must be true or false");
    out = it->get<bool>();
    return {};
  };
  // The readers fill optionals, while the config's width and height are plain numbers; these two
  // carry the values across and stay empty when the page gave none.
  std::optional<double> w, h;
  // The braced list runs all the readers, left to right, before the loop looks at the first
  // status. The error returned is therefore the first in list order: with a bad "x" and a bad
  // "center", the page hears about "x".
  for (auto st : {num("x", c.x), num("y", c.y), num("width", w), num("height", h), num("minWidth", c.min_width),
                  num("minHeight", c.min_height), flag("center", c.center), flag("resizable", c.resizable),
                  flag("decorations", c.decorations), flag("transparent", c.transparent),
                  flag("alwaysOnTop", c.always_on_top), flag("skipTaskbar", c.skip_taskbar), flag("visible", c.visible),
                  flag("focus", c.focus), flag("shadow", c.shadow)})
    LQ_RETURN_IF_ERROR(st);
  if (w) c.width = *w;
  if (h) c.height = *h;
  // Checked after merging, so it covers defaults and given values alike: a width of 0 with no
  // height is refused, a width of 0.5 is not.
  if (c.width <= 0 || c.height <= 0) return err("the window size must be positive");
  if (auto it = o.find("url"); it != o.end() && it->is_string()) c.url = it->get<std::string>();
  if (auto it = o.find("title"); it != o.end() && it->is_string()) c.title = it->get<std::string>();
  return c;
}

// The nested braces become JSON objects because each inner pair begins with a string. A monitor
// without a name keeps the "name" key, with null as its value.
json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name ? json(*m.name) : json(nullptr)},
          {"scaleFactor", m.scale_factor},
          {"position", {{"x", m.position.x}, {"y", m.position.y}}},
          {"size", {{"width", m.size.width}, {"height", m.size.height}}}};
}

// Adapts operations that only succeed or fail: an error passes through and success becomes JSON
// null.
Result<json> done(Status st) {
  LQ_RETURN_IF_ERROR(st);
  return json(nullptr);
}

json position_json(PhysicalPosition p) { return json{{"x", p.x}, {"y", p.y}}; }
json size_json(PhysicalSize s) { return json{{"width", s.width}, {"height", s.height}}; }

// The window named by the argument "label".
Result<Window*> target_window(OpCall& c) {
  // The window found here may differ from c.caller: the access check looked at the caller's label,
  // while the operation acts on this one. The map owns the window, so the pointer is good only
  // while its entry stays.
  LQ_ASSIGN_OR_RETURN(auto l, string_arg(c.args, "label"));
  auto it = c.app.windows.find(l);
  if (it == c.app.windows.end()) return err("no window with the label \"" + l + "\"");
  return static_cast<Window*>(it->second.get());
}

// A handler for an operation on the window named by "label".
template <class Fn>
Result<json> on_window(OpCall& c, Fn fn) {
  LQ_ASSIGN_OR_RETURN(auto t, target_window(c));
  return fn(*t, c.args);
}

// Two lambdas without captures, so the outer one converts to OpHandler. The body is a single macro
// argument: a comma in it must stand inside parentheses, as in set_position({*x, *y}); a
// declaration such as "int a, b;" would split it.
#define LQ_WINDOW_OP(body) \
  [](OpCall& c) { return on_window(c, [](Window & w, [[maybe_unused]] const json& args) -> Result<json> body); }

// Only checks the name and records nothing, since broadcast sends an event to every window whether
// or not its page listens. Internal names are accepted here, unlike in emit_event, so pages can
// listen for the shell's own events.
Result<json> listen_or_unlisten(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto e, string_arg(c.args, "event"));
  if (!valid_name(e)) return err("invalid event name \"" + e + "\"");
  return json(nullptr);
}

Result<json> emit_event(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto e, string_arg(c.args, "event"));
  if (!valid_name(e) || e.rfind(kInternal, 0) == 0) return err("invalid event name \"" + e + "\"");
  // A missing payload is sent as null. The event is posted to the main loop with its own copies of
  // the name and text, so it does not depend on this call's arguments.
  c.app.self->emit(e, dump(member_or(c.args, "payload", kNull)));
  return json(nullptr);
}

// Leaving out "options" gives a window with the defaults, but an explicit null is refused, because
// member_or returns it and window_options wants an object.
Result<json> create_window(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto l, string_arg(c.args, "label"));
  LQ_ASSIGN_OR_RETURN(auto o, window_options(member_or(c.args, "options", kNoOptions)));
  auto cw = c.app.create(l, o);
  LQ_RETURN_IF_ERROR(cw);
  return json(nullptr);
}

Result<json> register_shortcut(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto a, string_arg(c.args, "accelerator"));
  const std::string label = c.caller.label();
  // Registered with an empty handler first, because the real one must carry the id that this call
  // returns.
  LQ_ASSIGN_OR_RETURN(auto id, c.app.register_grab(a, {}, label));
  // The press goes back to the page that registered the key, as its id.
  Application::Impl* app = &c.app;
  std::string key = id;
  // Relies on the new shortcut being the last entry, so nothing may touch the list between
  // register_grab and this line. The handler keeps the label rather than a window pointer and
  // looks it up at each press; when the window is gone, the press is dropped.
  app->shortcuts.back().handler = [app, label, key](const std::string&) {
    if (auto it = app->windows.find(label); it != app->windows.end())
      it->second->emit(std::string(kInternal) + "shortcut", dump(json{{"id", key}}));
  };
  return json(id);
}

Result<json> unregister_shortcut(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto a, string_arg(c.args, "accelerator"));
  const std::string label = c.caller.label();
  // Passes the same owner label that register_shortcut stored, taken from the calling window and
  // not from the arguments.
  LQ_ASSIGN_OR_RETURN(auto id, c.app.unregister_grab(a, &label));
  return json(id);
}

Result<json> shortcut_registered(OpCall& c) {
  LQ_ASSIGN_OR_RETURN(auto a, string_arg(c.args, "accelerator"));
  // No label is passed, so the answer does not depend on which page asks.
  return json(c.app.self->is_shortcut_registered(a));
}

// Runs before the access check. The result of canonical_target, not the page's text, is what the
// check sees and what the handler opens, so the handler must use c.target.value and not read
// "path" again.
Result<ScopeTarget> path_target(const json& args) {
  LQ_ASSIGN_OR_RETURN(auto p, string_arg(args, "path"));
  LQ_ASSIGN_OR_RETURN(auto c, canonical_target(p));
  return ScopeTarget{"path", c.string()};
}

// Hands on the address exactly as the page wrote it, for both the check and the opening.
Result<ScopeTarget> url_target(const json& args) {
  LQ_ASSIGN_OR_RETURN(auto u, string_arg(args, "url"));
  return ScopeTarget{"url", u};
}

// A new operation needs its two names and a handler; one whose access rule has a scope also needs
// a target reader, or the check gets no target.
const ShellOperation kOperations[] = {
    {{"window.create", "plugin:webview|create_webview_window"}, &create_window},
    {{"window.get_all_windows", "plugin:window|get_all_windows"},
     [](OpCall& c) -> Result<json> {
       // Made an array up front so that no windows gives [] and not null. The labels come out
       // sorted, as the map keeps them.
       json a = json::array();
       for (auto& [l, _] : c.app.windows) a.push_back(l);
       return a;
     }},
    {{"window.available_monitors", "plugin:window|available_monitors"},
     [](OpCall& c) -> Result<json> {
       json a = json::array();
       for (auto& m : c.app.self->monitors()) a.push_back(monitor_json(m));
       return a;
     }},
    {{"window.primary_monitor", "plugin:window|primary_monitor"},
     [](OpCall& c) -> Result<json> {
       auto m = c.app.self->primary_monitor();
       return m ? monitor_json(*m) : json(nullptr);
     }},
    {{"window.show", "plugin:window|show"}, LQ_WINDOW_OP({ return done(w.show()); })},
    {{"window.hide", "plugin:window|hide"}, LQ_WINDOW_OP({ return done(w.hide()); })},
    {{"window.close", "plugin:window|close"}, LQ_WINDOW_OP({ return done(w.close()); })},
    {{"window.set_focus", "plugin:window|set_focus"}, LQ_WINDOW_OP({ return done(w.set_focus()); })},
    {{"window.is_focused", "plugin:window|is_focused"}, LQ_WINDOW_OP({ return json(w.is_focused()); })},
    {{"window.scale_factor", "plugin:window|scale_factor"}, LQ_WINDOW_OP({ return json(w.scale_factor()); })},
    {{"window.inner_position", "plugin:window|inner_position"},
     LQ_WINDOW_OP({ return position_json(w.inner_position()); })},
    {{"window.outer_position", "plugin:window|outer_position"},
     LQ_WINDOW_OP({ return position_json(w.outer_position()); })},
    {{"window.inner_size", "plugin:window|inner_size"}, LQ_WINDOW_OP({ return size_json(w.inner_size()); })},
    {{"window.outer_size", "plugin:window|outer_size"}, LQ_WINDOW_OP({ return size_json(w.outer_size()); })},
    {{"window.set_position", "plugin:window|set_position"}, LQ_WINDOW_OP({
       auto x = int_arg(args, "x");
       auto y = int_arg(args, "y");
       LQ_RETURN_IF_ERROR(x);
       LQ_RETURN_IF_ERROR(y);
       return done(w.set_position({*x, *y}));
     })},
    {{"window.set_size", "plugin:window|set_size"}, LQ_WINDOW_OP({
       auto wd = int_arg(args, "width");
       auto ht = int_arg(args, "height");
       LQ_RETURN_IF_ERROR(wd);
       LQ_RETURN_IF_ERROR(ht);
       return done(w.set_size({*wd, *ht}));
     })},
    {{"window.set_always_on_top", "plugin:window|set_always_on_top"},
     LQ_WINDOW_OP({ return done(w.set_always_on_top(args.value("on", false))); })},
    {{"window.set_ignore_cursor_events", "plugin:window|set_ignore_cursor_events"},
     LQ_WINDOW_OP({ return done(w.set_ignore_cursor_events(args.value("ignore", false))); })},
    {{"event.listen", "plugin:event|listen"}, &listen_or_unlisten},
    {{"event.unlisten", "plugin:event|unlisten"}, &listen_or_unlisten},
    {{"event.emit", "plugin:event|emit"}, &emit_event},
    {{"shortcut.register", "plugin:global-shortcut|register"}, &register_shortcut},
    {{"shortcut.unregister", "plugin:global-shortcut|unregister"}, &unregister_shortcut},
    {{"shortcut.is_registered", "plugin:global-shortcut|is_registered"}, &shortcut_registered},
    {{"clipboard.write_text", "plugin:clipboard-manager|write_text"},
     [](OpCall& c) -> Result<json> {
       LQ_ASSIGN_OR_RETURN(auto t, string_arg(c.args, "text"));
       return done(c.app.self->write_clipboard(t));
     }},
    {{"opener.open_path", "plugin:opener|open_path"},
     [](OpCall& c) { return done(c.app.self->open_path(c.target.value)); },
     &path_target},
    {{"opener.open_url", "plugin:opener|open_url"},
     [](OpCall& c) { return done(c.app.self->open_url(c.target.value)); },
     &url_target},
};

#undef LQ_WINDOW_OP

// Built from the table at the first call. The pointers stay valid because the table is static; if
// two rows shared a name, emplace would keep the first. An unknown name gives null.
const ShellOperation* find_operation(std::string_view name) {
  static const std::unordered_map<std::string_view, const ShellOperation*> kByName = [] {
    std::unordered_map<std::string_view, const ShellOperation*> m;
    for (const auto& op : kOperations) m.emplace(op.names.name, &op);
    return m;
  }();
  auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

}  // namespace

// The vector is static so that the returned span stays valid after the call. The names keep the
// order of the table.
std::span<const OperationName> shell_operation_names() {
  static const std::vector<OperationName> kNames = [] {
    std::vector<OperationName> v;
    for (const auto& op : kOperations) v.push_back(op.names);
    return v;
  }();
  return kNames;
}

Result<json> run_shell_operation(Application::Impl& app, GtkShellWindow& w, bool local, const std::string& name,
                                 const json& args) {
  const ShellOperation* op = find_operation(name);
  if (!op) return err("unknown shell operation \"" + name + "\"");
  // Declared outside the branch because OpCall refers to it until the handler returns. For an
  // operation without a scope it stays empty.
  ScopeTarget target;
  ScopeVars vars;
  if (op->target) {
    // A bad argument ends the call here, before access is decided: opener.open_url without "url"
    // reports the argument error even to a page that may not open anything.
    LQ_ASSIGN_OR_RETURN(auto t, op->target(args));
    target = std::move(t);
    if (auto dir = app.self->app_data_dir()) vars.app_data_dir = *dir;
  }
  const Caller caller{w.label(), local};
  // A null target tells the check that the operation has no scope, which an empty target would
  // not. Nothing has acted yet, so a refusal leaves no effects behind.
  LQ_RETURN_IF_ERROR(check_access(app.ctx.access, op->names.access, caller, op->target ? &target : nullptr, vars));
  OpCall call{app, w, args, target};
  return op->handler(call);
}

}  // namespace lq::shell
