// The X11 implementation of the platform interface: root-window capture (MIT-SHM or
// XGetImage), XTest cursor and wheel input, XRandR monitors and Tesseract OCR.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "native/native_backend.h"

namespace lq {

struct LinuxBackendOptions {
  // X display name; when absent, the DISPLAY environment variable at each call.
  std::optional<std::string> display;
  // Tesseract languages joined with '+', the first one primary.
  std::string ocr_language = "chi_sim+eng";
  // Folder of the *.traineddata files; when absent, TESSDATA_PREFIX or Tesseract's own.
  std::optional<std::filesystem::path> tessdata_dir;
};

// Holds only its options. Any operation may run on any thread at the same time as
// another: X work goes through one shared connection per display, one call at a time,
// and each thread recognises with an OCR engine of its own.
class LinuxBackend final : public NativeBackend {
 public:
  explicit LinuxBackend(LinuxBackendOptions options = {});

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
  Status scroll_wheel(std::int64_t notches) const override;

  const LinuxBackendOptions& options() const { return options_; }

 private:
  LinuxBackendOptions options_;
};

NativeBackendPtr make_linux_backend(LinuxBackendOptions options = {});

}  // namespace lq
