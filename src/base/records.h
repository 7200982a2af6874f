// Plain records shared by several layers: the platform interface, the store, the JSON
// forms, the capture engine and the commands. Field order is the order of their JSON
// forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lq {

// ---- Records of the platform interface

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
  std::string id;      // "monitor-{n}", n from 1 in enumeration order
  double scale = 1.0;  // never below 1.0
  Region bounds;       // bounds.displayId == id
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

// ---- Records of the store, the commands and the capture engine

// One row of table `tasks`.
struct Task {
  std::int64_t id = 0;
  std::int64_t createdAt = 0;
  std::optional<std::int64_t> completedAt;
  std::string status;
  std::optional<std::string> appLabel;
  std::int64_t regionX = 0;
  std::int64_t regionY = 0;
  std::int64_t regionW = 0;
  std::int64_t regionH = 0;
  std::optional<std::string> displayId;
  std::string direction;
  std::int64_t frameCount = 0;
  std::int64_t lineCount = 0;
  std::optional<std::int64_t> elapsedMs;
  std::string outputPath;
  std::optional<std::int64_t> presetId;
  std::optional<std::string> errorMessage;

  bool operator==(const Task&) const = default;
};

// One row of table `presets`.
struct Preset {
  std::int64_t id = 0;
  std::string name;
  std::int64_t overlapPx = 0;
  std::int64_t renderDelayMs = 0;
  std::int64_t rowMergeThreshold = 0;
  double confidenceThreshold = 0.0;
  std::int64_t scrollChunk = 0;
  std::int64_t maxEmptyFrames = 0;
  bool isBuiltin = false;

  bool operator==(const Preset&) const = default;
};

// The seven values of a preset, as the front end sends them to `save_preset`.
struct PresetInput {
  std::string name;
  std::int64_t overlapPx = 0;
  std::int64_t renderDelayMs = 0;
  std::int64_t rowMergeThreshold = 0;
  double confidenceThreshold = 0.0;
  std::int64_t scrollChunk = 0;
  std::int64_t maxEmptyFrames = 0;

  bool operator==(const PresetInput&) const = default;
};

struct AppSettings {
  std::string defaultDirection = "up";
  std::int64_t maxFrames = 0;
  std::int64_t scrollUnits = 0;
  std::string captureShortcut = "CommandOrControl+Shift+A";
  bool onboardingCompleted = false;
  std::optional<Region> lastRegion;

  bool operator==(const AppSettings&) const = default;
};

// The arguments of one capture run (`start_capture`).
struct CaptureOptions {
  Region region;
  std::string direction;
  std::optional<std::int64_t> presetId;
  std::optional<std::string> appLabel;
  std::optional<std::string> outputBasename;
  std::optional<std::int64_t> maxFrames;
  std::optional<std::int64_t> scrollUnits;

  bool operator==(const CaptureOptions&) const = default;
};

// Payload of the event "capture:progress".
struct CaptureProgress {
  std::int64_t taskId = 0;
  std::int64_t frameCount = 0;
  std::int64_t lineCount = 0;
  std::int64_t dedupCount = 0;
  std::string status;
  std::optional<std::string> message;

  bool operator==(const CaptureProgress&) const = default;
};

}  // namespace lq
