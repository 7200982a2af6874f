// The Windows implementation of the platform interface: GDI capture, the Windows
// Runtime OCR engine, SendInput wheel events and the display list. It holds no state of
// its own; the run claim is the process's (a named semaphore of the session).
#pragma once

#include "native/native_backend.h"

namespace lq {

class WindowsBackend final : public NativeBackend {
 public:
  nlohmann::json ping() const override;
  Result<PermissionStatus> permission_status() const override;
  Result<PermissionStatus> refresh_permission_status() const override;
  nlohmann::json request_permission(const std::string& kind) const override;
  nlohmann::json refresh_and_request_permission(const std::string& kind) const override;
  NativeDiagnostics diagnostics(const std::filesystem::path& app_data_dir) const override;
  Result<std::vector<DisplayInfo>> list_displays() const override;
  Result<PngBytes> capture_region(const Region& region) const override;
  Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const override;
  Status move_cursor(double x, double y) const override;
  Result<PointerState> pointer_state() const override;
  Status scroll_wheel(std::int64_t notches) const override;
  // The semaphore kRunClaimName of one count: taken without waiting, given back from any
  // thread; the system drops it with the last handle, so a process that ends frees it.
  Result<bool> claim_run() const override;
  void release_run_claim() const override;
};

inline constexpr const wchar_t* kRunClaimName = L"Local\\LanternquillCaptureRun";

}  // namespace lq
