// The model files of one folder as the engine loads them: the character list, the
// detection nets and the recognition nets, and the order of the start-up load.
#pragma once

#include <opencv2/dnn.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "ocr/net_pool.h"

namespace lq::ocr {

class Models {
 public:
  explicit Models(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // Reads the character list and the detection model's bytes and parses
  // `detection_nets` nets of it for the first frames; the files are there as the
  // manifest lists them (`check_model_listing`).
  Status open(std::size_t detection_nets);
  // Checks every file's SHA-256 against the manifest (models.h).
  Status check_sums() const;
  // After `open`: written once, then only read.
  std::span<const std::string> keys() const { return keys_; }

  // The factories of the two pools (net_pool.h). A detection net serves any size
  // until its first forward: one parsed by `open`, else one parsed now from the bytes
  // in memory. A recognition net is read from the file of its width and run once, so
  // that its buffers are in place and its answer is known to fit the character list.
  Result<cv::dnn::Net> detection_net(NetKey size);
  Result<cv::dnn::Net> recognition_net(NetKey size);

  // From now on `open` and the factories fail with "程序正在退出" before their next
  // step (reading a file, parsing a net, its first forward); OpenCV cannot stop one
  // under way.
  void stop() { stopping_ = true; }

 private:
  Status step() const;

  std::filesystem::path dir_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> keys_;
  std::mutex parse_mu_;  // one model file is parsed at a time
  std::mutex det_mu_;
  std::vector<uchar> det_bytes_;
  std::vector<cv::dnn::Net> det_fresh_;  // parsed, never run
};

// The input size of the recognition net of width `width`.
NetKey recognition_key(int width);

// The start-up load: the files' listing checked, `models` opened and the first of
// `warm` (widths, widest first) kept in `recognition`, which proves that the
// recognition model fits the key list; meanwhile every file's sum is checked.
Status load_first(Models& models, std::size_t detection_nets, NetPool& recognition, std::span<const int> warm);

// The other warm nets, one after the other, until one fails or `stopping` answers
// true. A width that comes n times is kept n times; nets a recognition loaded
// meanwhile count.
void load_warm(NetPool& recognition, std::span<const int> warm, const std::function<bool()>& stopping);

}  // namespace lq::ocr
