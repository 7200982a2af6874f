// PNG encoding through the Windows Imaging Component.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace lq::win {

// Encodes tightly packed 8-bit RGBA rows as a PNG of colour type RGBA. The pixels are
// taken as given; the buffer may be reordered for the encoder's benefit.
Result<PngBytes> encode_png_rgba(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace lq::win
