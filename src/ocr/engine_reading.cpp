// The reading of frames on the engine's frame thread.
#include <optional>

#include "ocr/engine_parts.h"

namespace lq::ocr {

void Reading::start() {
  workers_ = std::make_unique<Workers>(options_.workers - 1);
  layer_helpers_ = std::make_unique<Workers>(options_.workers - 1, options_.workers);
  thread_ = state_.spawn("lq-ocr-frame", [this] { serve(); });
}

void Reading::wake() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

void Reading::join() {
  if (thread_.joinable()) thread_.join();
}

void Reading::stop_workers() {
  if (workers_) workers_->stop();
  if (layer_helpers_) layer_helpers_->stop();
}

FrameNets Reading::nets() {
  return FrameNets{life_.detection,
                   life_.recognition,
                   *workers_,
                   models_.keys(),
                   options_.detection_max_side,
                   options_.detection_in_bands,
                   options_.remember_lines ? &life_.memory : nullptr,
                   layer_helpers_.get()};
}

void Reading::on_frame_thread(const std::function<void()>& fn) {
  Task task{fn};
  {
    std::unique_lock lk(mu_);
    if (!ended_) {
      queue_.push_back(&task);
      cv_.notify_all();
      cv_.wait(lk, [&] { return task.done; });
      return;
    }
  }
  fn();
}

// Serves the frames in turn until the stop; the frames asked for before it ends still
// run (they fail at once), so that no caller waits for a thread that has gone.
void Reading::serve() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return !queue_.empty() || state_.stop_requested(); });
    if (queue_.empty()) break;
    Task* task = queue_.front();
    queue_.pop_front();
    lk.unlock();
    task->fn();
    lk.lock();
    task->done = true;
    cv_.notify_all();
  }
  ended_ = true;
}

Result<std::vector<RecognizedLine>> Reading::read(const RgbaImage& image) {
  const FrameNets frame_nets = nets();
  FrameTimes spent;
  std::optional<Result<std::vector<RecognizedLine>>> lines;
  on_frame_thread([&] { lines.emplace(read_frame(frame_nets, image, spent)); });
  life_.frame_read(cv::Size(int(image.width), int(image.height)));
  std::lock_guard lk(state_.mu);
  times_.detect += spent.detect;
  times_.recognise += spent.recognise;
  times_.lines_reused += spent.lines_reused;
  return std::move(*lines);
}

FrameTimes Reading::times() const {
  std::lock_guard lk(state_.mu);
  return times_;
}

}  // namespace lq::ocr
