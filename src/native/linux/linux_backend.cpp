/*
 * Serves the platform interface by taking a connection to the configured display for the length of
 * a call, handing the work to the x11 functions and putting the name of the failed operation
 * before their error text. Coordinates arrive as doubles and are turned into 32-bit pixels before
 * the pointer calls. Capture and recognition share one OCR engine: a capture tells it what to
 * prepare for, and a later recognition reads PNG bytes with it. Diagnostics turn failures into
 * checks of the report instead of returning an error.
 */
#include "native/linux/linux_backend.h"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "base/utf8.h"
#include "native/linux/capture.h"
#include "ocr/engine.h"
#include "native/linux/x_connection.h"
#include "native/linux/x_desktop.h"
#include "native/linux/x_windows.h"

namespace lq {

namespace {

// Shortest text that reads back as the same double: 1920.0 gives "1920", 0.5 gives "0.5". No
// double needs more than 24 characters in this form, so the buffer cannot run out and the error
// code is not looked at.
std::string number_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The OCR check: the model files first (a look at the folder, no load), then the
// engine's state. Starts a load that has not started; never waits for one.
DiagnosticCheck ocr_check(ocr::Engine& engine) {
  // Linux paths may hold any bytes, so the report gets a UTF-8 form; file lookups keep using the
  // engine's own path.
  const std::string dir = sanitize_utf8(engine.dir().string());
  if (auto missing = ocr::missing_model_files(engine.dir()); !missing.empty()) {
    return {"Linux OCR", "error", ocr::missing_models_text(engine.dir(), missing)};
  }
  // Moves a fresh engine to Loading before the state is read. An engine that failed is not loaded
  // again, so its error stays in later reports.
  engine.start_loading();
  const ocr::Engine::State state = engine.state();
  switch (state.phase) {
    case ocr::Engine::Phase::Ready:
      return {"Linux OCR", "ok",
              "PP-OCRv4 文字检测与识别已就绪（OpenCV " + ocr::opencv_version() + " DNN，模型目录：" + dir +
                  "）。可识别简体中文与英文。"};
    case ocr::Engine::Phase::Failed:
      return {"Linux OCR", "error", state.error};
    default:
      return {"Linux OCR", "warning", "PP-OCRv4 模型正在后台加载（模型目录：" + dir + "），加载完成后即可识别。"};
  }
}

// One answer fills both fields: X is either reachable or not.
PermissionStatus status_of(bool granted) {
  const char* word = granted ? "granted" : "denied";
  return PermissionStatus{word, word};
}

}  // namespace

// `options_` is declared before `engine_` and so is initialised first; the model folder must be
// read from the member, as the parameter has been moved from.
LinuxBackend::LinuxBackend(LinuxBackendOptions options)
    : options_(std::move(options)), engine_(ocr::Engine::shared(ocr::model_dir(options_.ocr_models))) {
  // Xlib needs this before its other calls once several threads use it, so it precedes this
  // backend's first connect.
  XInitThreads();
}

NativeBackendPtr make_linux_backend(LinuxBackendOptions options) {
  auto backend = std::make_shared<const LinuxBackend>(std::move(options));
  backend->ocr_engine()->start_loading();
  return backend;
}

nlohmann::json LinuxBackend::ping() const { return nlohmann::json{{"platform", "linux"}, {"version", "0.1.0-native"}}; }

// An unreachable display is the answer "denied", not an error. Nothing is cached, which is why a
// refresh is the same call.
Result<PermissionStatus> LinuxBackend::permission_status() const {
  return status_of(x11::connect(options_.display).ok());
}

Result<PermissionStatus> LinuxBackend::refresh_permission_status() const { return permission_status(); }

// There is no prompt to show: the kind is ignored and the reply says whether a connection succeeds
// now.
nlohmann::json LinuxBackend::request_permission(const std::string&) const {
  return nlohmann::json{{"granted", x11::connect(options_.display).ok()}};
}

nlohmann::json LinuxBackend::refresh_and_request_permission(const std::string& kind) const {
  return request_permission(kind);
}

Result<std::vector<DisplayInfo>> LinuxBackend::list_displays() const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 显示器枚举失败：" + display.error());
  return x11::monitors(display->get());
}

Result<PngBytes> LinuxBackend::capture_region(const Region& region) const {
  const x11::CaptureRect rect = x11::capture_rect(region);
  // Placeholder that lets the image outlive the block below; it is either assigned there or the
  // function returns first.
  Result<RgbaImage> image = err("");
  {
    auto display = x11::connect(options_.display);
    if (!display) return err("Linux 截图失败：" + display.error());
    image = x11::capture_root(display->get(), rect);
  }  // the connection is free again while the PNG is encoded
  if (!image) return err("Linux 截图失败：" + image.error());
  // The first capture of a region comes when its selection is confirmed, seconds before
  // its first frame is read: the engine gets ready for its size and its lines meanwhile.
  engine_->prepare(*image, options_.first_frame_after);
  auto png = encode_png_rgba(*image, 1);
  if (!png) return err("PNG 编码失败：" + png.error());
  return std::move(png).value();
}

// Takes no display connection, so a slow recognition does not hold up X work, and passes errors on
// without a prefix of its own.
Result<std::vector<RecognizedLine>> LinuxBackend::recognize_png(const PngBytes& png) const {
  return ocr::recognize_png(*engine_, png);
}

// A point off the screen is not an error: on a screen 1920 wide, x = 5000.4 becomes 5000 here and
// 1919 when the motion is queued.
Status LinuxBackend::move_cursor(double x, double y) const {
  const std::int32_t px = round_saturate_i32(x, 0);
  const std::int32_t py = round_saturate_i32(y, 0);
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 鼠标移动失败：" + display.error());
  Status s = x11::move_pointer(display->get(), px, py);
  if (!s) return err("Linux 鼠标移动失败：" + s.error());
  return {};
}

// The read includes a brief trial grab, so the pointer also counts as held while another client
// has grabbed it with no button down.
Result<PointerState> LinuxBackend::pointer_state() const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 指针位置读取失败：" + display.error());
  auto state = x11::query_pointer(display->get());
  if (!state) return err("Linux 指针位置读取失败：" + state.error());
  return std::move(state).value();
}

Status LinuxBackend::scroll_wheel(std::int64_t notches) const {
  // Zero succeeds even without a display. Otherwise the sign picks the button: -3 sends three
  // presses and releases of button 5.
  if (notches == 0) return {};
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 滚轮事件发送失败：" + display.error());
  Status s = x11::send_wheel(display->get(), notches);
  if (!s) return err("Linux 滚轮事件发送失败：" + s.error());
  return {};
}

Result<bool> LinuxBackend::scroll_wheel_over(const Region& region, std::int64_t notches) const {
  // The edges stay unrounded and the right and bottom ones are exclusive: x 100 with width 50
  // takes in a pointer at 100 but not at 150, and its centre is 125. A pointer already inside is
  // not moved.
  const x11::WheelTarget target{region.x,
                                region.y,
                                region.x + region.width,
                                region.y + region.height,
                                round_saturate_i32(region.x + region.width * 0.5, 0),
                                round_saturate_i32(region.y + region.height * 0.5, 0)};
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 滚轮事件发送失败：" + display.error());
  auto sent = x11::lend_pointer_for_wheel(display->get(), target, notches);
  if (!sent) return err("Linux 滚轮事件发送失败：" + sent.error());
  // False means the pointer was held and no event was queued; the caller may try again later.
  return *sent;
}

Result<std::uint64_t> LinuxBackend::window_under(const Region& region) const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 窗口查询失败：" + display.error());
  // Only the centre is asked about: x 200 with width 600 looks at 500.
  auto found = x11::window_under(display->get(), round_saturate_i32(region.x + region.width * 0.5, 0),
                                 round_saturate_i32(region.y + region.height * 0.5, 0));
  if (!found) return err("Linux 窗口查询失败：" + found.error());
  return *found;
}

Result<bool> LinuxBackend::window_still_there(std::uint64_t window) const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 窗口查询失败：" + display.error());
  auto there = x11::window_still_there(display->get(), window);
  // A failed query stays an error, so that a lost connection is not taken for a closed window.
  if (!there) return err("Linux 窗口查询失败：" + there.error());
  return *there;
}

Result<bool> LinuxBackend::other_instance_over(const Region& region, std::uint64_t under) const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 窗口查询失败：" + display.error());
  auto over = x11::other_instance_over(display->get(), region, under, static_cast<std::int64_t>(::getpid()));
  if (!over) return err("Linux 窗口查询失败：" + over.error());
  return *over;
}

Result<bool> LinuxBackend::claim_run() const {
  auto display = x11::connect(options_.display);
  if (!display) return err("Linux 采集占用检查失败：" + display.error());
  auto claimed = x11::claim_run(display->get());
  if (!claimed) return err("Linux 采集占用检查失败：" + claimed.error());
  return *claimed;
}

// Has no way to report a failure: without a connection it does nothing.
void LinuxBackend::release_run_claim() const {
  if (auto display = x11::connect(options_.display)) x11::release_run(display->get());
}

NativeDiagnostics LinuxBackend::diagnostics(const std::filesystem::path& app_data_dir) const {
  NativeDiagnostics report;
  report.platform = "linux";
  report.appDataDir = sanitize_utf8(app_data_dir.string());

  auto displays = list_displays();
  if (!displays) {
    report.checks.push_back({"Linux 显示器", "error", displays.error()});
  } else {
    // The monitor list falls back to the whole screen when it would be empty, so there is a first
    // entry. It need not be the primary one. The check reads like "monitor-1: 0,0 1920x1080".
    const DisplayInfo& first = displays->front();
    report.displayCount = displays->size();
    report.checks.push_back({"Linux 显示器", "ok",
                             first.id + ": " + number_text(first.bounds.x) + "," + number_text(first.bounds.y) + " " +
                                 number_text(first.bounds.width) + "x" + number_text(first.bounds.height)});
  }

  report.checks.push_back(ocr_check(*engine_));

  // The error-code overload does not throw; a folder that cannot be examined counts as absent and
  // gives a warning, not an error.
  std::error_code ec;
  const bool present = std::filesystem::exists(app_data_dir, ec) && !ec;
  report.checks.push_back({"应用数据目录", present ? "ok" : "warning", report.appDataDir});

  // Stays as the reported method when no display can be reached.
  std::string method = "XGetImage";
  if (auto display = x11::connect(options_.display)) method = x11::capture_method(display->get());
  // A warning with either method, since the limits it names come from reading the root window.
  report.checks.push_back(
      {"截图方式", "warning",
       "当前使用 X11 " + method + " 读取根窗口，只保证普通桌面可见内容；受保护窗口、合成器特效或被遮挡内容需要实测。"});
  return report;
}

}  // namespace lq
