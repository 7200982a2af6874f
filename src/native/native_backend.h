// The platform interface and the records that cross it. The capture engine and the
// command layer reach the operating system only through `NativeBackend`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records.h"
#include "base/result.h"

namespace lq {

// The pointer, in physical pixels of the virtual screen. `held` is true while a grab of
// another window holds it (an open menu, a button held down): a wheel turn then goes to
// that window, not to the one under the pointer.
struct PointerState {
  double x = 0.0;
  double y = 0.0;
  bool held = false;
};

// No operation throws; failures are error texts. Every operation may be called from
// any thread, also while another call runs.
class NativeBackend {
 public:
  virtual ~NativeBackend() = default;

  // A small report that the platform layer answers: {"platform", "version"}.
  virtual nlohmann::json ping() const = 0;

  // Screen-recording and accessibility status words, as last checked and freshly.
  virtual Result<PermissionStatus> permission_status() const = 0;
  virtual Result<PermissionStatus> refresh_permission_status() const = 0;
  // Asks the system for one permission ("screenRecording" or "accessibility");
  // the second form checks again first.
  virtual nlohmann::json request_permission(const std::string& kind) const = 0;
  virtual nlohmann::json refresh_and_request_permission(const std::string& kind) const = 0;

  virtual NativeDiagnostics diagnostics(const std::filesystem::path& app_data_dir) const = 0;
  virtual Result<std::vector<DisplayInfo>> list_displays() const = 0;

  // The region as PNG bytes, and the text lines of such a PNG.
  virtual Result<PngBytes> capture_region(const Region& region) const = 0;
  virtual Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const = 0;

  // Synthetic input: the cursor to a screen point, then wheel notches (positive up).
  virtual Status move_cursor(double x, double y) const = 0;
  virtual Status scroll_wheel(std::int64_t notches) const = 0;
  // Where the pointer is now, and whether a grab holds it.
  virtual Result<PointerState> pointer_state() const = 0;

  // Releases what the backend holds; the default holds nothing.
  virtual Status shutdown() const { return {}; }
};

using NativeBackendPtr = std::shared_ptr<const NativeBackend>;

}  // namespace lq
