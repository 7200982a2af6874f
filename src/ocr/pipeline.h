// The run of one frame: detection of the text boxes (in bands on several nets at once),
// each box cut into pieces that fit the recognition inputs, the pieces recognised on
// the workers, and the pieces' texts put back together into lines in reading order.
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "ocr/line_memory.h"
#include "ocr/net_pool.h"
#include "ocr/recognize.h"
#include "ocr/workers.h"
#include "text/png.h"

namespace lq::ocr {

// A frame is detected in bands of kBandRows rows (with kBandOverlap rows of each
// neighbour) on up to kBandNets nets at once; all bands of a frame have one size, and
// the nets of the kDetectionSizesKept sizes used last are kept. The bands' size is
// fixed: the model's attention averages over the whole band, so that a band of
// another size reads its lines a little differently.
inline constexpr int kBandRows = 160, kBandOverlap = 32;
inline constexpr std::size_t kBandNets = 4, kDetectionSizesKept = 2;

struct FrameNets {
  NetPool& detection;
  NetPool& recognition;
  Workers& workers;
  std::span<const std::string> keys;
  int detection_max_side = 0;
  bool detection_in_bands = true;
  // The last frame's lines by their ink; none: every line is recognised.
  LineMemory* memory = nullptr;
  // Threads that help the detection's forwards and a frame's last recognitions with
  // their layers' work on cores the forwards leave idle (LayerHelp, layers.h);
  // none: each forward runs on its own thread.
  Workers* layer_helpers = nullptr;
};

struct FrameTimes {
  std::chrono::steady_clock::duration detect{}, recognise{};
  std::size_t lines_reused = 0;  // lines that took a text read before
  // The recognition jobs of the frame by input width (the nets it could use at once).
  std::map<int, std::size_t> jobs_of_width;
};

// One piece of one text box, in frame pixels: the `index`-th from the left of box `box`.
struct LinePiece {
  std::size_t box = 0, index = 0;
  cv::Rect rect;
  int bucket = 0;  // the recognition width it runs at
};

// Pieces that run on one net, one after the other: all of one width.
struct RecognitionJob {
  int bucket = 0;
  std::vector<std::size_t> pieces;  // indices into the frame's pieces
};

struct FramePieces {
  std::vector<std::vector<Piece>> of_box;  // each box's pieces, left to right
  std::vector<LinePiece> all;
  std::vector<RecognitionJob> jobs;  // widest first, so that a long line does not start last
};

// The text boxes of `bgr` in frame pixels.
Result<std::vector<cv::Rect>> detect(const FrameNets& nets, const cv::Mat& bgr);

// Every box of `bgr` cut into pieces no wider than the widest of `widths` (ascending),
// each piece at the smallest width that holds it, one job per piece.
FramePieces cut_into_pieces(const cv::Mat& bgr, const std::vector<cv::Rect>& boxes, std::span<const int> widths);

// The input size of the detection nets that frames of `frame` pixels run on, and how
// many of them a frame runs at once.
NetKey detection_key(cv::Size frame, const FrameNets& nets);
std::size_t detection_nets_at_once(cv::Size frame, const FrameNets& nets);

// The lines of `image` in reading order (engine.h); the time spent in detection
// and recognition is added to `times`.
Result<std::vector<RecognizedLine>> read_frame(const FrameNets& nets, const RgbaImage& image, FrameTimes& times);

}  // namespace lq::ocr
