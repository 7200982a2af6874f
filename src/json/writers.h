// Compact JSON text of the records the core hands out: command replies, the
// "capture:progress" payload and the stored settings text. Every writer appends one
// object to `out`, members in field order, optional members written as null when
// empty. Text goes through append_json_string (invalid UTF-8 becomes U+FFFD) and
// doubles through append_json_double.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records.h"

namespace lq {

void capture_progress_to_json(const CaptureProgress& progress, std::string& out);
void task_to_json(const Task& task, std::string& out);
void preset_to_json(const Preset& preset, std::string& out);
void app_settings_to_json(const AppSettings& settings, std::string& out);
// The last member of the settings object: `"lastRegion":` and the region or null.
void write_last_region_field(const std::optional<Region>& last_region, std::string& out);
void region_to_json(const Region& region, std::string& out);
void display_info_to_json(const DisplayInfo& display, std::string& out);
void permission_status_to_json(const PermissionStatus& status, std::string& out);
void native_diagnostics_to_json(const NativeDiagnostics& diagnostics, std::string& out);
void diagnostic_check_to_json(const DiagnosticCheck& check, std::string& out);

// List replies: "[" elements "," ... "]", "[]" when empty, in the given order.
void tasks_to_json(const std::vector<Task>& tasks, std::string& out);
void presets_to_json(const std::vector<Preset>& presets, std::string& out);
void displays_to_json(const std::vector<DisplayInfo>& displays, std::string& out);

// Compact text of a value tree built ad hoc: object keys in byte order, integers as
// stored (signed or unsigned), floating-point numbers by the double rule. Any nesting
// depth: the writer keeps its open arrays and objects on the heap, not on the stack.
std::string json_value_to_text(const nlohmann::json& value);

}  // namespace lq
