// The command handler: matches the command name, reads the arguments by their keys,
// takes the managed state, calls the body and answers with the JSON form of the result
// or the error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/capture_clock.h"
#include "lib/shell_host.h"

namespace lq {

// Answers one invocation: the JSON text of the reply, or the error text. May be called
// from any thread; the first answer counts.
using CommandReply = std::function<void(Result<std::string>)>;

// The names of the command table, in table order.
const std::vector<std::string_view>& command_names();

// Returns false, without answering, when `command` is not in the table (compared byte
// for byte). Otherwise answers through `reply`: every command at once on the calling
// thread, except `capture_region_snapshot`, answered on the main thread once the
// screen under its region has settled (ShellHost::when_screen_settled); a region comes
// to it when the person has just chosen it, and the main window, which shows the
// countdown next, is first moved beside the region where it would cover it
// (place_main_window_beside); and
// `start_capture`, whose run goes to a thread of its own and which is answered when the
// run ends. The run is claimed on the calling thread first: a start while another run
// is going, in this process or in another one of the program on the same desktop
// (NativeBackend::claim_run), answers "已有采集任务正在进行" at once and moves no window.
// Before the run first looks at the screen, the application's windows over its region
// are off the screen (run_windows.h); they come back before the answer. A window of
// the application brought back over the region meanwhile, or one of another instance of
// it, holds the run until it is gone again; the run fails when the window under its
// region goes away (watch_desktop). `clock` is the clock of the capture runs.
bool dispatch_command(ShellHost& host, const std::string& command, const std::string& args_json, CommandReply reply,
                      RunClock& clock = system_run_clock());

// The error texts of argument collection.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause);
std::string state_not_managed_text(std::string_view command);

}  // namespace lq
