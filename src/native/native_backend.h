// The platform interface and the records that cross it. The capture engine and the
// command layer reach the operating system only through `NativeBackend`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/result.h"

namespace lq {

// A screen rectangle in physical pixels of the virtual screen.
struct Region {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<std::string> displayId;

  bool operator==(const Region&) const = default;
};

struct DisplayInfo {
  std::string id;       // "monitor-{n}", n from 1 in enumeration order
  double scale = 1.0;   // never below 1.0
  Region bounds;        // bounds.displayId == id
  bool primary = false;

  bool operator==(const DisplayInfo&) const = default;
};

// A line's box in pixels of the captured frame, origin at its top-left corner.
struct LineBox {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;

  bool operator==(const LineBox&) const = default;
};

struct RecognizedLine {
  std::string text;
  LineBox bbox;
  double confidence = 1.0;

  bool operator==(const RecognizedLine&) const = default;
};

// Status words: "granted", "denied"; anything else means not checked yet.
struct PermissionStatus {
  std::string screenRecording;
  std::string accessibility;

  bool operator==(const PermissionStatus&) const = default;
};

struct DiagnosticCheck {
  std::string name;
  std::string status;  // "ok", "warning" or "error"
  std::string detail;

  bool operator==(const DiagnosticCheck&) const = default;
};

struct NativeDiagnostics {
  std::string platform;
  std::string appDataDir;
  std::uint64_t displayCount = 0;
  std::vector<DiagnosticCheck> checks;

  bool operator==(const NativeDiagnostics&) const = default;
};

using PngBytes = std::vector<std::uint8_t>;

// Twelve operations, in this order. No operation throws; failures are error texts.
// Every operation may be called from any thread, also while another call runs.
class NativeBackend {
 public:
  virtual ~NativeBackend() = default;

  /* 0 */ virtual nlohmann::json ping() const = 0;
  /* 1 */ virtual Result<PermissionStatus> permission_status() const = 0;
  /* 2 */ virtual Result<PermissionStatus> refresh_permission_status() const = 0;
  /* 3 */ virtual nlohmann::json request_permission(const std::string& kind) const = 0;
  /* 4 */ virtual nlohmann::json refresh_and_request_permission(const std::string& kind) const = 0;
  /* 5 */ virtual NativeDiagnostics diagnostics(const std::filesystem::path& app_data_dir) const = 0;
  /* 6 */ virtual Result<std::vector<DisplayInfo>> list_displays() const = 0;
  /* 7 */ virtual Result<PngBytes> capture_region(const Region& region) const = 0;
  /* 8 */ virtual Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const = 0;
  /* 9 */ virtual Status move_cursor(double x, double y) const = 0;
  /* 10 */ virtual Status scroll_wheel(std::int64_t notches) const = 0;
  /* 11 */ virtual Status shutdown() const { return {}; }
};

using NativeBackendPtr = std::shared_ptr<const NativeBackend>;

// Rounds to the nearest integer, halves away from zero, and converts with saturation.
// NaN gives `nan_value`.
std::int32_t round_saturate_i32(double v, std::int32_t nan_value = 0);
std::int64_t round_saturate_i64(double v, std::int64_t nan_value = 0);

}  // namespace lq
