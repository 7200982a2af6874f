// The X11 implementation of the platform interface: root-window capture (MIT-SHM or
// XGetImage), XTest cursor and wheel input, XRandR monitors and PP-OCRv4 text
// recognition on OpenCV's DNN module.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "native/native_backend.h"

namespace lq {

namespace ocr {
class Engine;
}

struct LinuxBackendOptions {
  // X display name; when absent, the DISPLAY environment variable at each call.
  std::optional<std::string> display;
  // Folder of the converted OCR models; when absent, the lookup of models.h
  // (LQ_OCR_MODELS, the installed folder, the build tree's folder).
  std::optional<std::filesystem::path> ocr_models;
  // From a region's first capture (its selection confirmed) to its run's first frame:
  // the front end's countdown. The engine prepares for the region meanwhile.
  std::chrono::milliseconds first_frame_after{5000};
};

// Holds its options and a handle to the process's OCR engine for its model folder (one
// engine per folder, shared by every backend and run). Any operation may run on any
// thread at the same time as another: X work goes through one shared connection per
// display, one call at a time, and the engine takes concurrent recognitions.
// Constructing a backend loads nothing; `make_linux_backend` also starts loading the
// engine in the background. `diagnostics` never waits for the engine; its check
// "Linux OCR" is "error" with the missing-model text of models.h when files are
// missing or empty, "error" with the engine's text after a failed load, "warning"
// "PP-OCRv4 模型正在后台加载（模型目录：{dir}），加载完成后即可识别。" while it loads (the
// load is started when none has), and "ok" "PP-OCRv4 文字检测与识别已就绪（OpenCV {version}
// DNN，模型目录：{dir}）。可识别简体中文与英文。" once it is ready.
// `capture_region` also has the engine prepare for the captured size in the background
// (engine.h): a run's region is first captured when its selection is confirmed.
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
  Result<PointerState> pointer_state() const override;
  Status scroll_wheel(std::int64_t notches) const override;
  // The pointer is lent while the server is grabbed: no other client's click or move
  // comes in between (x_desktop.h).
  Result<bool> scroll_wheel_over(const Region& region, std::int64_t notches) const override;
  Result<std::uint64_t> window_under(const Region& region) const override;
  Result<bool> window_still_there(std::uint64_t window) const override;
  Result<bool> other_instance_over(const Region& region, std::uint64_t under) const override;
  // The claim is an X selection of the display (x_windows.h): it holds for every
  // process of the program on that desktop, whatever their data directories.
  Result<bool> claim_run() const override;
  void release_run_claim() const override;

  const LinuxBackendOptions& options() const { return options_; }
  const std::shared_ptr<ocr::Engine>& ocr_engine() const { return engine_; }

 private:
  LinuxBackendOptions options_;
  std::shared_ptr<ocr::Engine> engine_;
};

// The application's backend: as the constructor, and the OCR engine starts loading in
// the background at once, so that the first frame of a run does not wait for it.
NativeBackendPtr make_linux_backend(LinuxBackendOptions options = {});

}  // namespace lq
