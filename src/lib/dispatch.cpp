#include "lib/dispatch.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/capture_engine.h"
#include "commands/commands.h"
#include "json/readers.h"
#include "json/writers.h"
#include "lib/run_windows.h"
#include "storage/storage.h"

namespace lq {

using nlohmann::json;

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`: the application state is not registered yet";
}

namespace {

constexpr std::int64_t kTaskListLimit = 100;

// How a value that is not what an argument needs is described.
std::string found_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + json_value_to_text(v) + "`";
    case json::value_t::string:
      return "string " + json_value_to_text(v);
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// One invocation while its parameters are collected.
class Call {
 public:
  Call(ShellHost& host, std::string_view command, const json& args) : host_(host), command_(command), args_(args) {}

  ShellHost& host() { return host_; }

  Result<AppStatePtr> state() {
    AppStatePtr s = host_.app_state();
    if (!s) return err(state_not_managed_text(command_));
    return s;
  }

  Result<std::int64_t> int64_arg(std::string_view key) {
    LQ_ASSIGN_OR_RETURN(auto v, value(key));
    const json& j = *v;
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return invalid(key, "invalid value: " + found_text(j) + ", expected i64");
    }
    return invalid(key, "invalid type: " + found_text(j) + ", expected i64");
  }

  Result<std::string> string_arg(std::string_view key) {
    LQ_ASSIGN_OR_RETURN(auto v, value(key));
    if (!v->is_string()) return invalid(key, "invalid type: " + found_text(*v) + ", expected a string");
    return v->get<std::string>();
  }

  template <class T>
  Result<T> record_arg(std::string_view key, Result<T> (*reader)(const json&)) {
    LQ_ASSIGN_OR_RETURN(auto v, value(key));
    auto r = reader(*v);
    if (!r) return invalid(key, r.error());
    return r;
  }

 private:
  Result<const json*> value(std::string_view key) {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    if (it == args_.end()) return invalid(key, missing_key_text(command_, key));
    return &*it;
  }
  Error invalid(std::string_view key, std::string_view cause) { return err(invalid_args_text(command_, key, cause)); }

  ShellHost& host_;
  std::string_view command_;
  const json& args_;
};

// Reply helpers: a typed result through its writer, an ad hoc value by byte order.
template <class T, class Writer>
Result<std::string> written(Result<T> r, Writer write) {
  LQ_RETURN_IF_ERROR(r);
  std::string out;
  write(*r, out);
  return out;
}

Result<std::string> as_text(Result<json> r) {
  LQ_RETURN_IF_ERROR(r);
  return json_value_to_text(*r);
}

Result<std::string> ok_reply(Status st) {
  LQ_RETURN_IF_ERROR(st);
  return json_value_to_text(json{{"ok", true}});
}

using Body = Result<std::string> (*)(Call&);

Result<std::string> native_backend_ping(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return json_value_to_text(s->native->ping());
}
Result<std::string> check_permissions_cmd(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return written(check_permissions(*s), permission_status_to_json);
}
Result<std::string> request_permission_cmd(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto kind, c.string_arg("kind"));
  return as_text(request_permission(*s, kind));
}
Result<std::string> list_displays(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return written(s->native->list_displays(), displays_to_json);
}
Result<std::string> list_presets(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return written(list_presets_rows(*s->storage), presets_to_json);
}
Result<std::string> save_preset(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto preset, c.record_arg("preset", &read_preset_input));
  return written(save_preset_row(*s->storage, preset), preset_to_json);
}
Result<std::string> list_tasks(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return written(list_tasks_rows(*s->storage, kTaskListLimit), tasks_to_json);
}
Result<std::string> get_task_cmd(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto id, c.int64_arg("taskId"));
  return written(get_task(*s, id), task_to_json);
}
Result<std::string> read_task_output_cmd(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto id, c.int64_arg("taskId"));
  return as_text(read_task_output(*s, id));
}
Result<std::string> re_export_task_cmd(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto id, c.int64_arg("taskId"));
  LQ_ASSIGN_OR_RETURN(auto format, c.string_arg("format"));
  return as_text(re_export_task(*s, id, format));
}
Result<std::string> get_settings(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return written(load_settings(*s->storage), app_settings_to_json);
}
Result<std::string> save_settings(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  LQ_ASSIGN_OR_RETURN(auto settings, c.record_arg("settings", &read_app_settings));
  return written(save_settings_row(*s->storage, settings), app_settings_to_json);
}
Result<std::string> get_native_diagnostics(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  std::string out;
  native_diagnostics_to_json(s->native->diagnostics(s->app_data_dir), out);
  return out;
}
Result<std::string> pause_capture(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return ok_reply(pause_capture_run(*s->control, *s->storage, *c.host().events()));
}
Result<std::string> resume_capture(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  return ok_reply(resume_capture_run(*s->control, *s->storage, *c.host().events()));
}
Result<std::string> cancel_capture(Call& c) {
  LQ_ASSIGN_OR_RETURN(auto s, c.state());
  cancel_capture_run(*s->control);
  return ok_reply({});
}

// A command that answers later, from the main loop or a thread of its own.
using Deferred = void (*)(Call&, CommandReply, RunClock&);

// The page hides its selection overlays just before it asks for the preview: the picture
// is taken once they are off the screen and what they covered has been drawn again, so
// it shows the region, not the overlays or black.
void capture_region_snapshot_cmd(Call& c, CommandReply reply, RunClock&) {
  auto state = c.state();
  if (!state) return reply(std::move(state).take_error());
  auto region = c.record_arg("region", &read_region);
  if (!region) return reply(std::move(region).take_error());
  auto displays = (*state)->native->list_displays();
  (void)place_main_window_beside(c.host(), *region, displays ? *displays : std::vector<DisplayInfo>{});
  c.host().when_screen_settled(*region, [s = std::move(*state), region = *region, reply] {
    Result<std::string> answer = err("");
    try {
      answer = as_text(capture_region_snapshot(*s, region));
    } catch (const std::exception& e) {
      answer = err(std::string("the command failed: ") + e.what());
    }
    reply(std::move(answer));
  });
}

void start_capture(Call& c, CommandReply reply, RunClock& clock);

struct Entry {
  std::string_view name;
  Body body;                    // answers at once
  Deferred deferred = nullptr;  // when there is no body
};

const std::vector<Entry>& table() {
  static const std::vector<Entry> kTable = {
      {"native_backend_ping", &native_backend_ping},
      {"check_permissions", &check_permissions_cmd},
      {"request_permission", &request_permission_cmd},
      {"list_displays", &list_displays},
      {"list_presets", &list_presets},
      {"save_preset", &save_preset},
      {"list_tasks", &list_tasks},
      {"get_task", &get_task_cmd},
      {"read_task_output", &read_task_output_cmd},
      {"re_export_task", &re_export_task_cmd},
      {"get_settings", &get_settings},
      {"save_settings", &save_settings},
      {"get_native_diagnostics", &get_native_diagnostics},
      {"capture_region_snapshot", nullptr, &capture_region_snapshot_cmd},
      {"start_capture", nullptr, &start_capture},
      {"pause_capture", &pause_capture},
      {"resume_capture", &resume_capture},
      {"cancel_capture", &cancel_capture},
  };
  return kTable;
}

// Collects the state and the options, claims the run, then runs the whole capture on a
// thread of its own, which answers when the run has ended. The claim comes first, on
// this thread: a start refused because a run is going answers at once and moves no
// window, and the run's windows come back only when that run ends; so is a start while
// another process of the program runs a capture on this desktop (NativeBackend::
// claim_run), with the same text. The application's
// windows over the region are minimised before the run's first look at the screen and
// come back after it; one brought back meanwhile holds the run (cover_hold.h).
void start_capture(Call& c, CommandReply reply, RunClock& clock) {
  auto state = c.state();
  if (!state) return reply(std::move(state).take_error());
  auto options = c.record_arg("options", &read_capture_options);
  if (!options) return reply(std::move(options).take_error());
  AppStatePtr s = std::move(*state);
  if (auto claimed = claim_capture_run(*s->control); !claimed) return reply(std::move(claimed).take_error());
  // A run of another process of the program on this desktop turns the wheel too.
  if (auto desk = s->native->claim_run(); !desk || !*desk) {
    release_capture_run(*s->control);
    return reply(desk ? err(std::string(kCaptureAlreadyRunning)) : std::move(desk).take_error());
  }
  EventSinkPtr sink = c.host().events();
  ShellHost& host = c.host();
  const std::vector<std::string> moved = minimise_windows_over(host, options->region);
  RunDesktop desktop(region_covered_check(host, options->region), call_person_for(host, *s->native, options->region));
  auto st = host.spawn([&host, moved, control = s->control, storage = s->storage, native = s->native, desk = s->native,
                        sink = std::move(sink), options = std::move(*options), desktop = std::move(desktop), reply,
                        &clock]() mutable {
    // Until the body has the claim, this worker releases it on a failure.
    bool handed = false;
    Result<std::string> answer = err("");
    try {
      wait_until_off_screen(host, moved, options.region);
      watch_desktop(desktop, *desk, options.region);
      handed = true;
      answer = as_text(capture_task_body(std::move(control), std::move(storage), std::move(native), std::move(sink),
                                         std::move(options), clock, std::move(desktop)));
    } catch (const std::exception& e) {
      answer = err(std::string("the capture task failed: ") + e.what());
    } catch (...) {
      answer = err("the capture task failed");
    }
    if (!handed) release_capture_run(*control);
    desktop = {};
    desk->release_run_claim();
    if (!moved.empty()) host.post([&host, moved] { restore_windows(host, moved); });
    reply(std::move(answer));
  });
  if (!st) {
    release_capture_run(*s->control);
    s->native->release_run_claim();
    restore_windows(host, moved);
    reply(err("the capture task could not be started: " + st.error()));
  }
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (const auto& e : table()) names.push_back(e.name);
    return names;
  }();
  return kNames;
}

bool dispatch_command(ShellHost& host, const std::string& command, const std::string& args_json, CommandReply reply,
                      RunClock& clock) {
  const Entry* entry = nullptr;
  for (const auto& e : table())
    if (e.name == command) entry = &e;
  if (!entry) return false;
  json args = json::parse(args_json.empty() ? std::string_view("{}") : std::string_view(args_json), nullptr, false);
  if (args.is_discarded()) args = json::object();
  Call call(host, entry->name, args);
  if (!entry->body) {
    entry->deferred(call, std::move(reply), clock);
    return true;
  }
  Result<std::string> answer = err("");
  try {
    answer = entry->body(call);
  } catch (const std::exception& e) {
    answer = err(std::string("the command failed: ") + e.what());
  }
  reply(std::move(answer));
  return true;
}

}  // namespace lq
