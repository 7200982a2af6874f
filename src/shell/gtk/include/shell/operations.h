// The messages a page's bridge (src/shell/bridge.js) may send to the shell. Two are the
// bridge's own: kReadyMessage (the page's bridge is installed) and kInvokeMessage (a
// command of the program, outside the access rules). Every other message is a shell
// operation of the table below, checked against the access rules under its access name
// ("plugin:" + area + "|" + operation) before it runs.
#pragma once

#include <span>
#include <string_view>

namespace lq::shell {

inline constexpr std::string_view kReadyMessage = "ready";
inline constexpr std::string_view kInvokeMessage = "invoke";

struct OperationName {
  std::string_view name;    // as the bridge sends it, e.g. "window.set_size"
  std::string_view access;  // as the access rules name it, e.g. "plugin:window|set_size"
};

// Every shell operation, in the order of the table; names are unique.
std::span<const OperationName> shell_operation_names();

}  // namespace lq::shell
