// The texts of the lines a frame read, by the pixels of their ink. Content that
// scrolled within the region shows the same ink in the next frame at another place,
// and a line that repeats in a frame (a reply, a sender's name) shows it twice: such a
// line takes the text read before instead of a recognition. Only identical pixels
// count, so a line reads as it would have been read anew, and the memory holds the
// last frame's lines only.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ocr/recognize.h"

namespace lq::ocr {

// The ink of a text box: the smallest rectangle holding the pixels of its line that
// differ from the background (the colour most of the box's border shows), as a copy,
// with a hash of it. The same line in another place, in a box a pixel or two larger or
// smaller, gives the same ink.
struct LineInk {
  cv::Mat pixels;
  std::uint64_t hash = 0;
  bool same_as(const LineInk& other) const;
};

// The ink of the line in `box` of `frame_bgr`; none when the box shows no ink.
std::optional<LineInk> line_ink(const cv::Mat& frame_bgr, cv::Rect box);

class LineMemory {
 public:
  std::optional<Decoded> find(const LineInk& ink) const;
  // The lines of one frame, in place of those held.
  void remember(std::vector<std::pair<LineInk, Decoded>> lines);

 private:
  mutable std::mutex mu_;
  std::unordered_multimap<std::uint64_t, std::pair<LineInk, Decoded>> lines_;
};

}  // namespace lq::ocr
