/*
 * Answers the platform interface with Win32 calls for the cursor, the wheel, the displays and the
 * run claim, and passes recognition on to the OCR functions. The methods mostly gather raw
 * readings and leave their interpretation to helpers in the win namespace. The backend object has
 * no fields; the one lasting state is the process-wide run claim, guarded by a mutex.
 */
#include "native/windows/windows_backend.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "native/windows/backend_portable.h"
#include "native/windows/ocr_windows.h"

namespace lq {

namespace {

std::string path_text(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  return win::utf16_to_utf8(reinterpret_cast<const char16_t*>(w.data()), w.size());
}

// Called once for each monitor during EnumDisplayMonitors, with the list's address as context. It
// returns TRUE even for a monitor that cannot be read, since FALSE would end the enumeration; such
// a monitor is reported as nullopt.
BOOL CALLBACK monitor_enum_callback(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto& list = *reinterpret_cast<std::vector<DisplayInfo>*>(context);
  MONITORINFO info{};
  // GetMonitorInfoW needs the size filled in beforehand to know which structure it is given.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    win::add_monitor(list, std::nullopt);
    return TRUE;
  }
  UINT dpi_x = 96, dpi_y = 96;
  // A failed query falls back to 96, the DPI of 100% scaling.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
  win::MonitorReading reading;
  reading.left = info.rcMonitor.left;
  reading.top = info.rcMonitor.top;
  reading.right = info.rcMonitor.right;
  reading.bottom = info.rcMonitor.bottom;
  reading.dpi_x = dpi_x;
  reading.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  win::add_monitor(list, reading);
  return TRUE;
}

}  // namespace

nlohmann::json WindowsBackend::ping() const {
  return nlohmann::json{{"platform", "windows"}, {"version", "0.1.0-native"}};
}

// Both values are constants with no system query behind them, so refreshing gives the same answer.
Result<PermissionStatus> WindowsBackend::permission_status() const { return PermissionStatus{"granted", "granted"}; }

Result<PermissionStatus> WindowsBackend::refresh_permission_status() const { return permission_status(); }

nlohmann::json WindowsBackend::request_permission(const std::string&) const {
  return nlohmann::json{{"granted", true}};
}

nlohmann::json WindowsBackend::refresh_and_request_permission(const std::string& kind) const {
  return request_permission(kind);
}

Status WindowsBackend::move_cursor(double x, double y) const {
  // SetCursorPos takes whole coordinates, so both doubles are converted to 32-bit integers first.
  if (!SetCursorPos(round_saturate_i32(x, 0), round_saturate_i32(y, 0))) return err("Windows 鼠标移动失败");
  return {};
}

// Windows answers no other thread's mouse capture, so `held` stays false.
Result<PointerState> WindowsBackend::pointer_state() const {
  POINT p{};
  if (!GetCursorPos(&p)) return err("Windows 指针位置读取失败");
  return PointerState{static_cast<double>(p.x), static_cast<double>(p.y), false};
}

Status WindowsBackend::scroll_wheel(std::int64_t notches) const {
  // Nothing to scroll counts as success, and no event is sent.
  if (notches == 0) return {};
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = 0;
  input.mi.dy = 0;
  // The field is unsigned but carries a signed amount: -120 travels as 0xFFFFFF88.
  input.mi.mouseData = static_cast<DWORD>(win::wheel_amount(notches));
  input.mi.dwFlags = MOUSEEVENTF_WHEEL;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  // SendInput returns the number of events inserted, so anything but 1 means that the event was
  // not accepted.
  if (SendInput(1, &input, sizeof(INPUT)) != 1) return err("Windows 滚轮事件发送失败");
  return {};
}

namespace {

// This process's claim on the session's one run at a time.
struct RunClaim {
  // Guards the handle, so that claiming and releasing from different threads cannot interleave.
  std::mutex mu;
  HANDLE semaphore = nullptr;  // held while set
};

RunClaim& run_claim() {
  // Initialised once, on first use, and shared by every backend object in the process.
  static RunClaim claim;
  return claim;
}

}  // namespace

Result<bool> WindowsBackend::claim_run() const {
  RunClaim& claim = run_claim();
  std::lock_guard lock(claim.mu);
  // Claiming again while holding is a success but is not counted: after two claims, one release
  // gives the run back.
  if (claim.semaphore) return true;
  // Creates the semaphore with its single count free, or opens the existing one, in which case the
  // counts given here are ignored.
  HANDLE h = CreateSemaphoreW(nullptr, 1, 1, kRunClaimName);
  if (!h) return err("Windows 采集占用检查失败（错误 " + std::to_string(GetLastError()) + "）");
  // A timeout of 0 tests without waiting. If the count is taken, the handle is closed again so
  // that this process does not keep the semaphore alive.
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
    CloseHandle(h);
    return false;
  }
  claim.semaphore = h;
  return true;
}

void WindowsBackend::release_run_claim() const {
  RunClaim& claim = run_claim();
  std::lock_guard lock(claim.mu);
  if (!claim.semaphore) return;
  // The count is given back before the handle is closed; closing alone would leave it at 0 as long
  // as another process has the semaphore open.
  ReleaseSemaphore(claim.semaphore, 1, nullptr);
  CloseHandle(claim.semaphore);
  claim.semaphore = nullptr;
}

Result<std::vector<DisplayInfo>> WindowsBackend::list_displays() const {
  std::vector<DisplayInfo> list;
  // The enumeration calls back before it returns, so passing the address of a local list is fine.
  const BOOL ok = EnumDisplayMonitors(nullptr, nullptr, monitor_enum_callback, reinterpret_cast<LPARAM>(&list));
  return win::finish_display_list(ok != 0, std::move(list));
}

NativeDiagnostics WindowsBackend::diagnostics(const std::filesystem::path& app_data_dir) const {
  win::DiagnosticsInputs in;
  in.displays = list_displays();
  // An engine is created just to learn its language. If that fails, the error text takes the
  // language's place and the other diagnostics are still gathered.
  if (auto engine = win::create_ocr_engine()) {
    in.ocr_language = win::ocr_engine_language(engine->get());
  } else {
    in.ocr_language = std::move(engine).take_error();
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  in.app_data_dir_readable = GetFileAttributesExW(app_data_dir.c_str(), GetFileExInfoStandard, &data) != 0;
  in.app_data_dir = path_text(app_data_dir);
  return win::build_diagnostics(in);
}

Result<std::vector<RecognizedLine>> WindowsBackend::recognize_png(const PngBytes& png) const {
  return win::recognize_png_file(png, win::user_temp_dir());
}

}  // namespace lq
