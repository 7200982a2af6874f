// Comparing captured frames: a fingerprint that notices an unchanged screen, and the
// number of pixel rows the content moved between two frames of one region.
// Both are pure functions; they keep no state and are safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "text/frame_shift.h"
#include "text/png.h"

namespace lq {

// One byte of grey per pixel, rows top to bottom, stride `width`.
struct GreyImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Grey value of every pixel: floor((2126 R + 7152 G + 722 B) / 10000); alpha is ignored.
GreyImage grey_from_rgba(const RgbaImage& img);

// 32 lower-case hex digits (MD5 of the frame reduced to 32 x 32 grey pixels with a
// triangle filter, aspect ratio not kept). Frames whose grey pixels are equal have
// equal fingerprints, whatever their PNG bytes or colours. Fails with the decoder's
// error text when `png` is not a decodable PNG.
Result<std::string> frame_fingerprint(std::span<const std::uint8_t> png);

// A frame's fingerprint and its rows for the frame loop's shift search
// (text/frame_shift.h), from one decoding. Errors as for `frame_fingerprint`.
struct FrameLook {
  std::string fingerprint;
  FrameRows rows;
};
Result<FrameLook> look_at_frame(std::span<const std::uint8_t> png);

// By how many pixel rows the content moved between two PNG frames of the same region,
// in either direction (never negative; the direction is not reported; the order of the
// frames does not matter). 0 for identical grey pixels, frames under 21 rows high or of
// zero width; otherwise the first candidate 1 ... h - 20 whose mean absolute grey
// difference (better of the two directions) is below 3.0 and below every earlier one,
// or failing that the candidate with the lowest mean (the smallest on ties).
// Errors: the decoder's text; "两张截图尺寸不同，无法计算滚动位移" when the sizes differ.
Result<std::int64_t> estimate_scroll_offset(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// True when both frames decode to the same size and the same grey pixels: what the
// offset search counts as identical. Errors: the decoder's text.
Result<bool> same_grey_frames(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// The same search on frames that are already grey (same error for different sizes).
Result<std::int64_t> estimate_scroll_offset_grey(const GreyImage& a, const GreyImage& b);

}  // namespace lq
