// The platform interface and the records that cross it. The capture engine and the
// command layer reach the operating system only through `NativeBackend`.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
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

  // Wheel notches (positive up) over `region`, the pointer lent for them: where the
  // person has it is noted, it goes to the region's centre (each coordinate rounded,
  // halves away from zero) unless it lies in the region already, the notches go, and it
  // is put back where it was at once. Nothing moves and no notch goes while the pointer
  // is held (`PointerState::held`: a button down, an open menu): answers false then,
  // true when the notches went. The default is made of the three calls above; a
  // platform that can keep other input out meanwhile does so. Where the pointer cannot
  // be read it is left over the region.
  virtual Result<bool> scroll_wheel_over(const Region& region, std::int64_t notches) const;

  // The desktop's top-level windows, for a run that shares the desktop with the person.
  // Platforms that cannot tell answer as if nothing were there (the defaults).
  //
  // The top-level window under the region's centre, the topmost on the screen there,
  // leaving out the program's own windows (of any of its processes) except the sample
  // window; 0 for none or when the platform cannot tell.
  virtual Result<std::uint64_t> window_under(const Region& /*region*/) const { return std::uint64_t{0}; }
  // Whether the window `window_under` answered is still there: false once it has been
  // closed or withdrawn (the window manager no longer shows or minimises it). True for 0.
  virtual Result<bool> window_still_there(std::uint64_t /*window*/) const { return true; }
  // True while a window of another process of the program (not a sample window) is on
  // the screen and shares a pixel with `region`, stacked above `under` (any such window
  // when `under` is 0 or not found).
  virtual Result<bool> other_instance_over(const Region& /*region*/, std::uint64_t /*under*/) const { return false; }

  // One run at a time turns the wheel on this desktop, whichever process of the program
  // runs it: true when this process now holds the claim (or held it already), false
  // while another process holds it. The claim ends with `release_run_claim`, or with
  // the process. The default claims nothing and always answers true.
  virtual Result<bool> claim_run() const { return true; }
  virtual void release_run_claim() const {}

  // Releases what the backend holds; the default holds nothing.
  virtual Status shutdown() const { return {}; }
};

inline Result<bool> NativeBackend::scroll_wheel_over(const Region& region, std::int64_t notches) const {
  auto at = pointer_state();
  if (at && at->held) return false;
  const bool inside = at && at->x >= region.x && at->x < region.x + region.width && at->y >= region.y &&
                      at->y < region.y + region.height;
  if (!inside) {
    LQ_RETURN_IF_ERROR(
        move_cursor(std::round(region.x + region.width * 0.5), std::round(region.y + region.height * 0.5)));
  }
  LQ_RETURN_IF_ERROR(scroll_wheel(notches));
  if (!inside && at) {
    LQ_RETURN_IF_ERROR(move_cursor(at->x, at->y));
  }
  return true;
}

using NativeBackendPtr = std::shared_ptr<const NativeBackend>;

}  // namespace lq
