// The parts of the Windows backend that are plain computation: the capture rectangle,
// the pixel buffer and its colour order, the wheel amount, the display list and the
// diagnostics report. They build and run on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace lq::win {

// The screen rectangle a capture copies, in physical pixels.
struct CaptureRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1;   // at least 1
  std::int32_t height = 1;  // at least 1

  bool operator==(const CaptureRect&) const = default;
};

// Rounds the region (halves away from zero) with saturation; a size below 1 or not a
// number gives 1, a position that is not a number gives 0.
CaptureRect capture_rect(const Region& region);

// A zero-filled buffer of width x 4 x height bytes for 32-bit pixels. A size that cannot
// be counted or allocated is an error text, never a crash.
Result<std::vector<std::uint8_t>> allocate_pixel_buffer(std::int64_t width, std::int64_t height);

// GDI's blue, green, red, reserved pixels become red, green, blue, 255 in place.
void bgra_to_opaque_rgba(std::uint8_t* pixels, std::size_t pixel_count);

// The wheel amount of one event: 120 per notch, saturated to the signed 32-bit range.
std::int32_t wheel_amount(std::int64_t notches);

// One monitor as the system reports it.
struct MonitorReading {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::uint32_t dpi_x = 96;
  bool primary = false;
};

// Appends the entry of one enumerated monitor; a monitor that could not be read
// (nullopt) gets no entry and uses up no number.
void add_monitor(std::vector<DisplayInfo>& list, const std::optional<MonitorReading>& reading);

// The end of an enumeration: the list with each bounds' displayId set, or the error text
// when the enumeration failed or found nothing.
Result<std::vector<DisplayInfo>> finish_display_list(bool enumeration_ok, std::vector<DisplayInfo> list);

// A number in the shortest form that reads back to the same value ("1920", "-3", "1.5").
std::string shortest_number(double v);

// What the diagnostics report is made of; the Windows backend gathers these.
struct DiagnosticsInputs {
  Result<std::vector<DisplayInfo>> displays = err("");
  // The OCR check: the recogniser language tag, or the engine's error text.
  Result<std::string> ocr_language = err("");
  std::string app_data_dir;  // as text
  bool app_data_dir_readable = false;
};

NativeDiagnostics build_diagnostics(const DiagnosticsInputs& in);

}  // namespace lq::win
