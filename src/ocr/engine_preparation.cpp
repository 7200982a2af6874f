// The preparation for a region in the run's countdown.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "ocr/engine_parts.h"
#include "ocr/models.h"
#include "ocr/recognize.h"

namespace lq::ocr {

namespace {

// A preparation's last read of the region's image ends this long before the run's
// first frame, as a run's frames follow one another by about a render delay (800 ms
// by default).
constexpr std::chrono::milliseconds kLastReadAhead{1000};

// The recognition width that most pieces of a frame of `frame` pixels take: a line
// across the frame, in a box of 26 pixels (18 px type).
NetKey frame_recognition_key(cv::Size frame) {
  return recognition_key(piece_bucket(cv::Size(frame.width, 26), rec_widths()));
}

}  // namespace

void Preparation::start() {
  thread_ = state_.spawn("lq-ocr-prep", [this] { serve(); });
}

void Preparation::wake() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

void Preparation::join() {
  if (thread_.joinable()) thread_.join();
}

bool Preparation::prepared(cv::Size frame) {
  const FrameNets nets = reading_.nets();
  return life_.detection.held(detection_key(frame, nets)) >= detection_nets_at_once(frame, nets) &&
         life_.recognition.held(frame_recognition_key(frame)) >= std::size_t(options_.nets_per_width);
}

void Preparation::ask(cv::Size frame, const RgbaImage* image, std::chrono::milliseconds time_left) {
  if (frame.width <= 0 || frame.height <= 0) return;
  {
    std::lock_guard lk(state_.mu);
    if (state_.stopping) return;
  }
  if (loading_.ready() && prepared(frame)) return;
  if (life_.last_read(frame)) image = nullptr;
  {
    std::lock_guard lk(mu_);
    if (std::any_of(queue_.begin(), queue_.end(), [&](const Prep& p) { return p.frame == frame; })) return;
    if (busy_ && frame_ == frame) return;
    queue_.push_back(
        Prep{frame, image ? std::make_shared<const RgbaImage>(*image) : nullptr, Clock::now() + time_left});
  }
  cv_.notify_all();
}

void Preparation::wait_for(cv::Size frame) {
  std::unique_lock lk(mu_);
  ++frames_waiting_;
  cv_.notify_all();
  cv_.wait(lk, [&] {
    return state_.stop_requested() ||
           !((busy_ && frame_ == frame) ||
             std::any_of(queue_.begin(), queue_.end(), [&](const Prep& p) { return p.frame == frame; }));
  });
  --frames_waiting_;
}

bool Preparation::busy() {
  std::lock_guard lk(mu_);
  return busy_ || !queue_.empty();
}

void Preparation::serve() {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return state_.stop_requested() || !queue_.empty(); });
    if (state_.stop_requested()) return;
    const Prep prep = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    frame_ = prep.frame;
    lk.unlock();
    if (loading_.wait_ready()) {
      const NetLife::Busy busy(life_);
      prepare_now(prep);
      life_.prepared_now();
    }
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

// The detection nets that a frame of `frame` pixels runs on at once, each run once at
// its size (which fixes its shapes); then the recognition width of its lines grown to
// one net per worker; then the region's image read as a frame, which makes the nets of
// the widths its lines take (until the last of those made in the background is in) and
// leaves its lines in the memory of the last frame read, and then more nets of those
// widths, as many as its lines could use at once; then, when the countdown leaves time
// for it, the image read again. Failures are left to the frames, which report them.
void Preparation::prepare_now(const Prep& prep) {
  const FrameNets nets = reading_.nets();
  const NetKey key = detection_key(prep.frame, nets);
  const std::size_t n = detection_nets_at_once(prep.frame, nets);
  if (life_.detection.held(key) < n) {
    std::vector<NetPool::Lease> leases;
    for (std::size_t k = 0; k < n; ++k) {
      auto lease = life_.detection.acquire(key);
      if (!lease) break;
      leases.push_back(std::move(*lease));
    }
    const int shape[] = {1, 3, key.height, key.width};
    const cv::Mat blob(4, shape, CV_32F, cv::Scalar(0));
    reading_.workers().run(leases.size(), [&](std::size_t k) {
      try {
        leases[k].net().setInput(blob);
        (void)leases[k].net().forward();
      } catch (const std::exception&) {
        // As above.
      }
    });
  }
  life_.grow_recognition(reading_.workers(),
                         {{frame_recognition_key(prep.frame), std::size_t(options_.nets_per_width)}});
  if (prep.image == nullptr) return;
  FrameTimes read;
  reading_.on_frame_thread([&] { (void)read_frame(nets, *prep.image, read); });
  // The nets that its lines waited for, made in the background, are the frame's too.
  life_.recognition.wait_for_loads();
  // A later frame finds as many nets of each width as it can use at once: a net made
  // while its lines wait costs that frame a tenth of its time.
  std::vector<std::pair<NetKey, std::size_t>> wanted;
  for (const auto& [width, jobs] : read.jobs_of_width) {
    wanted.emplace_back(recognition_key(width), std::min(jobs, std::size_t(options_.nets_per_width)));
  }
  life_.grow_recognition(reading_.workers(), wanted);
  read_again_late(nets, *prep.image, read.detect + read.recognise, prep.first_frame);
}

// The first read after the nets are made is still slower than the next (its detection
// up to twice as long, on every size measured): a second read makes the run's first
// frame as fast as a later one. It comes late in the countdown, as a run's frames
// follow one another: a frame read after seconds of rest took a tenth longer, its
// detection a third (the first frame after a second read at once was 5 % slower than a
// later one at 1920x1080). A frame or another preparation asked for meanwhile ends the
// rest, and the second read is left out.
void Preparation::read_again_late(const FrameNets& nets, const RgbaImage& image, Clock::duration one_read,
                                  Clock::time_point first_frame) {
  const auto ends_by = first_frame - kLastReadAhead;
  if (Clock::now() + one_read > ends_by) return;
  std::unique_lock lk(mu_);
  const bool interrupted = cv_.wait_until(
      lk, ends_by - one_read, [&] { return state_.stop_requested() || frames_waiting_ > 0 || !queue_.empty(); });
  lk.unlock();
  if (interrupted) return;
  reading_.on_frame_thread([&] {
    FrameTimes again;
    (void)read_frame(nets, image, again);
  });
}

}  // namespace lq::ocr
