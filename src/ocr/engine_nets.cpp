// The nets' life: the pools, their growth in the background, the release of idle nets.
#include <malloc.h>

#include <algorithm>

#include "ocr/engine_parts.h"

namespace lq::ocr {

namespace {

// What a recognition net holds once it has run (its weights, the constants tiled to its
// width and its buffers), as measured on OpenCV 4.6: 23 MB at width 128, 51 MB at 768.
std::size_t recognition_net_mb(NetKey key) { return std::size_t(20 + key.width * 42 / 1000); }

}  // namespace

// Both pools keep a reference to `models`, and `options_` is a reference too, so both objects must
// outlive this one. A negative `recognition_mb` becomes 0, which bounds the pool by count only.
NetLife::NetLife(EngineState& state, Models& models, const EngineOptions& options)
    : detection([&models](NetKey size) { return models.detection_net(size); },
                NetPoolLimits{kBandNets, 0, kDetectionSizesKept, false}),
      recognition([&models](NetKey size) { return models.recognition_net(size); },
                  NetPoolLimits{std::size_t(options.nets_per_width), std::size_t(options.max_nets), 0, true,
                                std::size_t(std::max(0, options.recognition_mb)), recognition_net_mb}),
      state_(state),
      options_(options) {}

// Called with `state_.mu` held, as `spawn` counts the thread without locking.
void NetLife::start() {
  grower_ = state_.spawn("lq-ocr-grow", [this] { recognition.serve_growth(); });
  janitor_ = state_.spawn("lq-ocr-idle", [this] { release_when_idle(); });
}

// Ends the pools' work only; the idle thread leaves on `state_.stopping`.
void NetLife::stop() {
  recognition.stop();
  detection.stop();
}

// Never call with `state_.mu` held: each thread takes it to end.
void NetLife::join() {
  if (grower_.joinable()) grower_.join();
  if (janitor_.joinable()) janitor_.join();
}

// The end of work restarts the idle clock as its start does.
void NetLife::touch(int more) {
  std::lock_guard lk(state_.mu);
  active_ += more;
  last_activity_ = Clock::now();
}

void NetLife::frame_read(cv::Size frame) {
  std::lock_guard lk(state_.mu);
  frames_read_ = frame;
}

bool NetLife::last_read(cv::Size frame) const {
  std::lock_guard lk(state_.mu);
  return frame == frames_read_;
}

void NetLife::prepared_now() {
  std::lock_guard lk(state_.mu);
  last_prepare_ = Clock::now();
  prepared_once_ = true;
}

void NetLife::release_when_idle() {
  std::unique_lock lk(state_.mu);
  while (!state_.stopping) {
    // Only a stop ends this wait early, so idleness is checked once per period: with 5000 ms, work
    // ending 1 s after a check is 4 s old at the next and released at 9 s.
    state_.changed.wait_for(lk, options_.idle_release, [&] { return state_.stopping; });
    if (state_.stopping) break;
    const auto now = Clock::now();
    const bool idle = active_ == 0 && now - last_activity_ >= options_.idle_release &&
                      (!prepared_once_ || now - last_prepare_ >= options_.prepared_hold);
    // `release_idle` locks the same mutex through `frame_read`.
    lk.unlock();
    if (idle) release_idle();
    lk.lock();
  }
}

void NetLife::release_idle() {
  // With no size remembered, the next preparation keeps its image and reads it, refilling the line
  // memory emptied here.
  frame_read(cv::Size());
  memory.remember({});
  const bool rec = recognition.release_idle();
  const bool det = detection.release_idle();
  if (rec || det) malloc_trim(0);
}

void NetLife::grow_recognition(Workers& workers, const std::vector<std::pair<NetKey, std::size_t>>& wanted) {
  std::vector<std::pair<NetKey, std::size_t>> nets;  // one entry a net to make
  for (const auto& [key, count] : wanted) {
    // With 1 net held and 3 wanted, two entries are added, both carrying the total 3.
    for (std::size_t k = recognition.held(key); k < count; ++k) nets.emplace_back(key, count);
  }
  workers.run(nets.size(), [&](std::size_t k) { (void)recognition.grow_to(nets[k].first, nets[k].second); });
}

}  // namespace lq::ocr
