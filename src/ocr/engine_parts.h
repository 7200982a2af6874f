// The engine's parts, one concern each: its loading, the nets' life (the pools, their
// growth in the background, the release of idle nets), the preparation for a region in
// the run's countdown, and the reading of frames on the engine's frame thread. They
// share one lock for the engine's state and the stop (EngineState); each owns its
// threads. engine.cpp puts them together.
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "ocr/engine.h"
#include "ocr/line_memory.h"
#include "ocr/loader.h"
#include "ocr/net_pool.h"
#include "ocr/pipeline.h"
#include "ocr/workers.h"
#include "text/png.h"

namespace lq::ocr {

using Clock = std::chrono::steady_clock;

// What every part reads: the stop, and the count of the engine's threads still
// running. `changed` tells of a stop, a thread's end and a part's news under `mu`.
struct EngineState {
  mutable std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  int running = 0;

  bool stop_requested() const {
    std::lock_guard lk(mu);
    return stopping;
  }
  // A thread of the engine named `name` (as the system shows it), counted in `running`;
  // called with `mu` held, as every part's `start` is.
  std::thread spawn(const char* name, std::function<void()> body);
};

// The load: the first nets on a thread of its own, then the warm ones.
class Loading {
 public:
  Loading(EngineState& state, Models& models, NetPool& recognition, std::vector<int> warm)
      : state_(state), models_(models), recognition_(recognition), warm_(std::move(warm)) {}

  // Starts the load once, with `state.mu` held; false when it had started before.
  // `stop_at_exit`, when set, is registered to run at exit once the first load is done.
  bool start(void (*stop_at_exit)(int, void*));
  // Waits for the first load to end; its error when it failed.
  Status wait_ready();
  Engine::State state() const;
  bool ready() const;
  bool warm_done() const;
  void join();

 private:
  void run(void (*stop_at_exit)(int, void*));

  EngineState& state_;
  Models& models_;
  NetPool& recognition_;
  const std::vector<int> warm_;  // widest first
  Engine::Phase phase_ = Engine::Phase::NotStarted;
  std::string error_;
  bool warm_done_ = false;
  std::thread thread_;
};

// The nets and how long they live: the pools, the growth the recognition pool asks for,
// and, once the engine has been idle for `idle_release` (and `prepared_hold` has passed
// since the last preparation), the release of every net beyond the warm ones.
class NetLife {
 public:
  NetLife(EngineState& state, Models& models, const EngineOptions& options);

  NetPool detection, recognition;
  LineMemory memory;  // the last frame's lines

  void start();
  void stop();
  void join();

  // Marks the engine busy for as long as it lives; idle again `idle_release` after.
  class Busy {
   public:
    explicit Busy(NetLife& life) : life_(life) { life_.touch(+1); }
    ~Busy() { life_.touch(-1); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    NetLife& life_;
  };

  // A frame of `frame` pixels was read; a preparation ended now.
  void frame_read(cv::Size frame);
  bool last_read(cv::Size frame) const;
  void prepared_now();

  // Between runs: the recognition nets beyond the warm ones, and the detection nets,
  // which the next run's preparation makes again for its size.
  void release_idle();
  // Grows the recognition nets of each key to its count (as far as the pool allows),
  // several at once on `workers`: the files are parsed one at a time, their first
  // forwards at once. Failures are left to the frames, which report them.
  void grow_recognition(Workers& workers, const std::vector<std::pair<NetKey, std::size_t>>& wanted);

 private:
  void touch(int more);
  void release_when_idle();

  EngineState& state_;
  const EngineOptions& options_;
  int active_ = 0;  // frames and preparations under way
  Clock::time_point last_activity_ = Clock::now();
  Clock::time_point last_prepare_{};  // when `prepared_once_`
  bool prepared_once_ = false;
  // The size of the frames read since the nets last went idle: a run's own captures
  // need no read ahead.
  cv::Size frames_read_;
  std::thread grower_, janitor_;
};

// The reading of frames. Every frame is read on the frame thread, the frames of a
// preparation too: a thread's first frame is slower by a tenth or more (its share of
// the buffers comes fresh from the system, page by page), so a run's first frame, on a
// thread that has not read one before, would pay it after the preparation had already
// paid it on another thread. Its lines are recognised on the workers.
class Reading {
 public:
  Reading(EngineState& state, NetLife& nets, Models& models, const EngineOptions& options)
      : state_(state), life_(nets), models_(models), options_(options) {}

  void start();
  void wake();
  void stop_workers();
  void join();

  FrameNets nets();
  Workers& workers() { return *workers_; }
  // Runs `fn` on the frame thread and returns once it has run; on the caller's thread
  // once that thread has ended (after a stop, when every frame fails at once).
  void on_frame_thread(const std::function<void()>& fn);
  // `image` read as a frame: its time counts in `times`.
  Result<std::vector<RecognizedLine>> read(const RgbaImage& image);
  FrameTimes times() const;

 private:
  void serve();

  struct Task {
    const std::function<void()>& fn;
    bool done = false;
  };
  EngineState& state_;
  NetLife& life_;
  Models& models_;
  const EngineOptions& options_;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<Workers> layer_helpers_;  // lend the cores that the workers leave idle
  FrameTimes times_;                        // under state_.mu
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task*> queue_;
  bool ended_ = false;
  std::thread thread_;
};

// The preparation for a region's size and its first image, in the background while the
// person counts down (engine.h), one region at a time.
class Preparation {
 public:
  Preparation(EngineState& state, Loading& loading, NetLife& life, Reading& reading, const EngineOptions& options)
      : state_(state), loading_(loading), life_(life), reading_(reading), options_(options) {}

  // Queues a preparation for frames of `frame`, with the region's image when given,
  // done within `time_left` from now; nothing when that size is prepared or queued.
  void ask(cv::Size frame, const RgbaImage* image, std::chrono::milliseconds time_left);
  // A frame of a size being prepared waits for that to end: the nets it is making are
  // those the frame needs, and the region's first image it reads is most often what
  // the frame shows.
  void wait_for(cv::Size frame);
  bool busy();

  void start();
  void wake();
  void join();

 private:
  struct Prep {
    cv::Size frame;
    std::shared_ptr<const RgbaImage> image;
    Clock::time_point first_frame;  // when the run's first frame comes
  };
  bool prepared(cv::Size frame);
  void serve();
  void prepare_now(const Prep& prep);
  void read_again_late(const FrameNets& nets, const RgbaImage& image, Clock::duration one_read,
                       Clock::time_point first_frame);

  EngineState& state_;
  Loading& loading_;
  NetLife& life_;
  Reading& reading_;
  const EngineOptions& options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Prep> queue_;
  bool busy_ = false;
  cv::Size frame_;          // of the preparation under way
  int frames_waiting_ = 0;  // frames asked for: they end a preparation's rest before its last read
  std::thread thread_;
};

}  // namespace lq::ocr
