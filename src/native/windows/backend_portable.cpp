/*
 * Plain calculations for screen capture, wheel input, monitor listing and a status report, with no
 * system calls and no state kept between calls. A region becomes a whole-pixel rectangle, whose
 * size then gives the pixel buffer that is recoloured in place. Monitors are added to a list one
 * at a time, and the list is closed once, which rejects an empty one. The report reads the first
 * entry of a list that is ok, so it depends on that rejection.
 */
#include "native/windows/backend_portable.h"
#include "base/rounding.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace lq::win {

// Position and size are rounded separately, not as edges: x 10.4 with width 20.4 gives left 10 and
// width 20. A width of 0.3 rounds to 0 and is raised to 1.
CaptureRect capture_rect(const Region& region) {
  CaptureRect r;
  r.left = round_saturate_i32(region.x, 0);
  r.top = round_saturate_i32(region.y, 0);
  r.width = std::max<std::int32_t>(1, round_saturate_i32(region.width, 1));
  r.height = std::max<std::int32_t>(1, round_saturate_i32(region.height, 1));
  return r;
}

// Each product is checked by division before it is formed, so it cannot wrap to a small size. A
// 1920 x 1080 image has rows of 7680 bytes and takes 8294400 bytes. A height of 0 skips the
// division and gives an empty buffer.
Result<std::vector<std::uint8_t>> allocate_pixel_buffer(std::int64_t width, std::int64_t height) {
  if (width < 0) return err("Windows 截图失败：截图宽度过大");
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  if (height < 0 || w > kMax / 4) return err("Windows 截图失败：截图尺寸过大");
  const std::uint64_t row = w * 4;
  const std::uint64_t h = static_cast<std::uint64_t>(height);
  if (h != 0 && row > kMax / h) return err("Windows 截图失败：截图尺寸过大");
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(row * h), 0);
  } catch (const std::bad_alloc&) {
    return err("Windows 截图失败：截图尺寸过大");
  } catch (const std::length_error&) {
    return err("Windows 截图失败：截图尺寸过大");
  }
}

// The buffer must hold 4 bytes for each pixel counted. The bytes 10, 20, 30, 0 become 30, 20, 10,
// 255; a fourth byte left at 0 would read as fully transparent.
void bgra_to_opaque_rgba(std::uint8_t* pixels, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint8_t* p = pixels + i * 4;
    std::swap(p[0], p[2]);
    p[3] = 255;
  }
}

// Saturates in 64 bits before multiplying, since signed overflow is undefined, and then clamps to
// 32 bits. Three notches give 360, and 17895698 notches would give 2147483760, so they are cut to
// 2147483647.
std::int32_t wheel_amount(std::int64_t notches) {
  constexpr std::int64_t kNotch = 120;
  std::int64_t amount;
  if (notches > std::numeric_limits<std::int64_t>::max() / kNotch) {
    amount = std::numeric_limits<std::int64_t>::max();
  } else if (notches < std::numeric_limits<std::int64_t>::min() / kNotch) {
    amount = std::numeric_limits<std::int64_t>::min();
  } else {
    amount = notches * kNotch;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(amount, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void add_monitor(std::vector<DisplayInfo>& list, const std::optional<MonitorReading>& reading) {
  if (!reading) return;
  DisplayInfo d;
  d.id = "monitor-" + std::to_string(list.size() + 1);
  // 96 dpi is scale 1, so 144 gives 1.5; lower readings stay at 1.
  d.scale = std::max(1.0, static_cast<double>(reading->dpi_x) / 96.0);
  // 32-bit differences, as the system's rectangle holds them.
  const auto width =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(reading->right) - static_cast<std::uint32_t>(reading->left));
  // Unsigned subtraction wraps where a signed one could overflow. Top -1080 and bottom 0 give
  // 1080.
  const auto height =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(reading->bottom) - static_cast<std::uint32_t>(reading->top));
  d.bounds.x = reading->left;
  d.bounds.y = reading->top;
  d.bounds.width = width;
  d.bounds.height = height;
  d.primary = reading->primary;
  list.push_back(std::move(d));
}

// A failed enumeration discards the entries gathered before it failed.
Result<std::vector<DisplayInfo>> finish_display_list(bool enumeration_ok, std::vector<DisplayInfo> list) {
  if (!enumeration_ok || list.empty()) return err("Windows 显示器枚举失败：未返回有效显示器");
  for (auto& d : list) d.bounds.displayId = d.id;
  return list;
}

// The longest double in this form takes 24 characters, so the buffer cannot run out. The result
// does not depend on the locale.
std::string shortest_number(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A failed check becomes a status and a detail text in the report; it does not stop the other
// checks.
NativeDiagnostics build_diagnostics(const DiagnosticsInputs& in) {
  NativeDiagnostics report;
  report.platform = "windows";
  report.appDataDir = in.app_data_dir;

  DiagnosticCheck displays{"Windows 显示器", "", ""};
  if (in.displays.ok()) {
    // An ok list must have at least one entry here. The detail then reads like "monitor-1: 0,0
    // 1920x1080".
    const DisplayInfo& first = in.displays->front();
    displays.status = "ok";
    displays.detail = first.id + ": " + shortest_number(first.bounds.x) + "," + shortest_number(first.bounds.y) + " " +
                      shortest_number(first.bounds.width) + "x" + shortest_number(first.bounds.height);
    report.displayCount = in.displays->size();
  } else {
    displays.status = "error";
    displays.detail = in.displays.error();
    report.displayCount = 0;
  }

  DiagnosticCheck ocr{"Windows OCR", "", ""};
  if (in.ocr_language.ok()) {
    ocr.status = "ok";
    ocr.detail = "Windows.Media.Ocr 可初始化。当前识别语言：" + *in.ocr_language + "。识别中文需安装中文 OCR 语言包。";
  } else {
    ocr.status = "error";
    ocr.detail = in.ocr_language.error();
  }

  DiagnosticCheck data_dir{"应用数据目录", in.app_data_dir_readable ? "ok" : "warning", in.app_data_dir};
  DiagnosticCheck method{"截图方式", "warning",
                         "当前使用 GDI BitBlt，只保证普通桌面可见内容；受保护窗口、硬件叠加层或被遮挡内容需要实测。"};

  report.checks = {std::move(displays), std::move(ocr), std::move(data_dir), std::move(method)};
  return report;
}

}  // namespace lq::win
