/*
 * Loads the detection and recognition nets and orders their start-up. `load_first` opens the
 * models and keeps one recognition net while a second thread checks the files' sums; `load_warm`
 * then adds the remaining widths. `open` must succeed before a recognition net is made, since its
 * output is compared with the character list. Parsing holds one mutex throughout, and a stop
 * request takes effect between steps.
 */
#include "ocr/loader.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>

#include "ocr/layers.h"
#include "ocr/models.h"

namespace lq::ocr {

namespace fs = std::filesystem;

NetKey recognition_key(int width) { return NetKey(width, kRecHeight); }

Status Models::step() const {
  if (stopping_) return err(exiting_text());
  return {};
}

// The bytes and parsed nets are stored together at the end, so a failed parse leaves neither
// behind; the character list is already replaced by then.
Status Models::open(std::size_t detection_nets) {
  register_ocr_layers();
  if (Status go = step(); !go) return go;
  LQ_ASSIGN_OR_RETURN(auto k, read_keys(dir_));
  keys_ = std::move(k);
  try {
    std::ifstream in(dir_ / "det.onnx", std::ios::binary);
    std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and leave the stream's state alone, so this catches a
    // file that did not open.
    if (!in.good() && !in.eof()) return err(missing_models_text(dir_, {"det.onnx"}));
    std::vector<cv::dnn::Net> fresh;
    for (std::size_t i = 0; i < detection_nets; ++i) {
      if (Status go = step(); !go) return go;
      std::lock_guard lk(parse_mu_);
      fresh.push_back(cv::dnn::readNetFromONNX(bytes));
    }
    std::lock_guard lk(det_mu_);
    det_bytes_ = std::move(bytes);
    det_fresh_ = std::move(fresh);
  } catch (const std::exception& e) {
    return err(unreadable_model_text(dir_, "det.onnx", e));
  }
  return {};
}

Result<cv::dnn::Net> Models::detection_net(NetKey) {
  {
    std::lock_guard lk(det_mu_);
    if (!det_fresh_.empty()) {
      cv::dnn::Net net = std::move(det_fresh_.back());
      det_fresh_.pop_back();
      return net;
    }
  }
  // Reached with `det_mu_` released, so a slow parse does not hold up a caller taking a ready net.
  LQ_RETURN_IF_ERROR(step());
  try {
    std::lock_guard lk(parse_mu_);
    return cv::dnn::readNetFromONNX(det_bytes_);
  } catch (const std::exception& e) {
    return err(failure_text(e));
  }
}

Result<cv::dnn::Net> Models::recognition_net(NetKey size) {
  const int width = size.width;
  const std::string name = rec_file(width);
  register_ocr_layers();
  try {
    std::lock_guard lk(parse_mu_);
    // Asked again under the lock, as the wait for another parse may have been long.
    LQ_RETURN_IF_ERROR(step());
    cv::dnn::Net net = cv::dnn::readNetFromONNX((dir_ / name).string());
    LQ_RETURN_IF_ERROR(step());
    const int shape[] = {1, 3, kRecHeight, width};
    net.setInput(cv::Mat(4, shape, CV_32F, cv::Scalar(0)));
    const cv::Mat out = net.forward();
    // One step per 8 pixels of width, one score per key: width 320 must give 40 steps.
    if (out.dims != 3 || out.size[1] != width / 8 || std::size_t(out.size[2]) != keys_.size()) {
      return err(damaged_model_text(dir_, name, "输出形状与字符表不符"));
    }
    return net;
  } catch (const std::exception& e) {
    return err(unreadable_model_text(dir_, name, e));
  }
}

Status Models::check_sums() const {
  return check_model_sums(dir_, [this] { return stopping_.load(); });
}

Status load_first(Models& models, std::size_t detection_nets, NetPool& recognition, std::span<const int> warm) {
  // The files' sums are read beside the first nets' load, and a file they find damaged
  // is the one named, whatever the load found.
  if (Status listed = check_model_listing(models.dir()); !listed) return listed;
  Status sums;
  std::thread sum_files([&] { sums = models.check_sums(); });
  Status loaded = models.open(detection_nets);
  if (loaded) loaded = recognition.keep(recognition_key(warm.empty() ? rec_widths().front() : warm.front()), 1);
  // `sums` belongs to the thread until this join.
  sum_files.join();
  if (!sums) return sums;
  return loaded;
}

void load_warm(NetPool& recognition, std::span<const int> warm, const std::function<bool()>& stopping) {
  for (std::size_t i = 1; i < warm.size() && !stopping(); ++i) {
    // For widths 640, 320, 320 the last pass asks for two nets of 320, so one is added.
    const auto wanted = std::count(warm.begin(), warm.begin() + std::ptrdiff_t(i) + 1, warm[i]);
    // A failure is reported again by the recognition that needs this width.
    if (!recognition.keep(recognition_key(warm[i]), std::size_t(wanted))) break;
  }
}

}  // namespace lq::ocr
