// The engine: its threads (the start-up load, the background loads the pools ask for,
// the release of idle nets), its phase, and the engines the process shares. The load
// is loader.h, the pools net_pool.h, the run of a frame pipeline.h.
#include "ocr/engine.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ocr/line_text.h"
#include "ocr/loader.h"
#include "ocr/models.h"
#include "ocr/net_pool.h"
#include "ocr/pipeline.h"
#include "ocr/recognize.h"
#include "ocr/workers.h"

namespace lq::ocr {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Warm nets of the widest width: long lines are read in pieces of that width.
constexpr int kDefaultWarmWidest = 4;

// A run's countdown, from the selection that asks for a prepare to the run's first
// frame; a prepare's last read of the region's image ends this long before that frame,
// as a run's frames follow one another by about a render delay (800 ms by default).
constexpr std::chrono::milliseconds kCountdown{5000}, kLastReadAhead{1000};

// What a recognition net holds once it has run (its weights, the constants tiled to its
// width and its buffers), as measured on OpenCV 4.6: 23 MB at width 128, 51 MB at 768.
std::size_t recognition_net_mb(NetKey key) { return std::size_t(20 + key.width * 42 / 1000); }

int default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return int(std::clamp(n == 0 ? 1u : n, 1u, 8u));
}

}  // namespace

struct Engine::Impl {
  Impl(fs::path dir, EngineOptions opts, std::vector<int> warm_widths)
      : options(std::move(opts)),
        warm(std::move(warm_widths)),
        models(std::move(dir)),
        detection([this](NetKey size) { return models.detection_net(size); },
                  NetPoolLimits{kBandNets, 0, kDetectionSizesKept, false}),
        recognition([this](NetKey size) { return models.recognition_net(size); },
                    NetPoolLimits{std::size_t(options.nets_per_width), std::size_t(options.max_nets), 0, true,
                                  std::size_t(std::max(0, options.recognition_mb)), recognition_net_mb}) {}

  const EngineOptions options;
  const std::vector<int> warm;  // widest first
  Models models;
  NetPool detection, recognition;

  // The engine's own state; `changed` tells of a new phase, a stop, a thread's end.
  mutable std::mutex mu;
  std::condition_variable changed;
  Phase phase = Phase::NotStarted;
  std::string error;
  bool stopping = false;
  bool warm_done = false;
  FrameTimes times;
  LineMemory memory;
  Clock::time_point last_activity = Clock::now();
  Clock::time_point last_prepare{};  // the end of the last `prepare`, if `prepared_once`
  bool prepared_once = false;
  // The size of the frames read since the nets last went idle: a run's own captures
  // need no read ahead.
  cv::Size frames_read;
  int active = 0;  // frames and prepares under way: the engine is not idle meanwhile

  // Sizes to prepare for (see `prepare`), served by the preparer in turn, each with the
  // region's first image where one was given.
  struct Prep {
    cv::Size frame;
    std::shared_ptr<const RgbaImage> image;
    Clock::time_point asked;
  };
  std::mutex prep_mu;
  std::condition_variable prep_cv;
  std::deque<Prep> prep_queue;
  bool prep_busy = false;
  cv::Size prep_frame;     // of the prepare under way
  int frames_waiting = 0;  // frames asked for: they end a prepare's rest before its last read

  // Every frame is read on the frame thread, the frames of a prepare too. A thread's
  // first frame is slower by a tenth or more (its share of the buffers comes fresh from
  // the system, page by page), so a run's first frame, on a thread that has not read
  // one before, would pay it after the prepare had already paid it on another thread.
  struct FrameTask {
    const std::function<void()>& fn;
    bool done = false;
  };
  std::mutex frame_mu;
  std::condition_variable frame_cv;
  std::deque<FrameTask*> frame_queue;
  bool frame_thread_ended = false;

  std::unique_ptr<Workers> workers;
  std::unique_ptr<Workers> layer_helpers;  // lend the cores that the workers leave idle
  std::thread loader, grower, janitor, preparer, framer;
  int running = 0;  // of those five
  void (*stop_at_exit)(int, void*) = nullptr;  // set for the engines of `shared`

  ~Impl() { stop(); }

  // Every wait of the engine ends and no load starts a further step; a step under way
  // (a parse, a first forward) ends on its own.
  void request_stop() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    changed.notify_all();
    {
      std::lock_guard lk(prep_mu);
    }
    prep_cv.notify_all();
    {
      std::lock_guard lk(frame_mu);
    }
    frame_cv.notify_all();
    models.stop();
    recognition.stop();
    detection.stop();
  }

  void stop() {
    request_stop();
    join();
  }

  // Stops the engine's threads, and joins them if they end by `deadline`; false when
  // one is still inside a step of the load.
  bool stop_by(Clock::time_point deadline) {
    request_stop();
    {
      std::unique_lock lk(mu);
      if (!changed.wait_until(lk, deadline, [&] { return running == 0; })) return false;
    }
    join();
    return true;
  }

  void join() {
    if (preparer.joinable()) preparer.join();
    if (framer.joinable()) framer.join();
    if (loader.joinable()) loader.join();
    if (grower.joinable()) grower.join();
    if (janitor.joinable()) janitor.join();
    if (workers) workers->stop();
    if (layer_helpers) layer_helpers->stop();
  }

  std::thread thread(const char* name, void (Impl::*body)()) {
    ++running;
    return std::thread([this, name, body] {
      pthread_setname_np(pthread_self(), name);
      (this->*body)();
      {
        std::lock_guard lk(mu);
        --running;
      }
      changed.notify_all();
    });
  }

  bool stop_requested() {
    std::lock_guard lk(mu);
    return stopping;
  }

  void loader_main() {
    // The load starts with the program, when the window and its web process start too:
    // it takes the cores they leave, and is as fast as before on an idle machine. The
    // loads a run asks for later are the grower's, at the usual priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    Status loaded = load_first(models, kBandNets, recognition, warm);
    // What the first load set up inside OpenCV is destroyed at exit in the reverse
    // order of its creation; a handler registered now runs before that and stops this
    // engine's threads first.
    if (loaded && stop_at_exit != nullptr) on_exit(stop_at_exit, nullptr);
    {
      std::lock_guard lk(mu);
      phase = loaded ? Phase::Ready : Phase::Failed;
      if (!loaded) error = loaded.error();
    }
    changed.notify_all();
    if (!loaded) return;
    load_warm(recognition, warm, [this] { return stop_requested(); });
    std::lock_guard lk(mu);
    warm_done = true;
  }

  void grower_main() { recognition.serve_growth(); }

  void janitor_main() {
    std::unique_lock lk(mu);
    while (!stopping) {
      changed.wait_for(lk, options.idle_release, [&] { return stopping; });
      if (stopping) break;
      const auto now = Clock::now();
      const bool idle = active == 0 && now - last_activity >= options.idle_release &&
                        (!prepared_once || now - last_prepare >= options.prepared_hold);
      lk.unlock();
      if (idle) release_idle();
      lk.lock();
    }
  }

  // Between runs: the recognition nets beyond the warm ones, and the detection nets,
  // which the next run's `prepare` makes again for its size.
  void release_idle() {
    {
      std::lock_guard lk(mu);
      frames_read = cv::Size();
    }
    memory.remember({});
    const bool rec = recognition.release_idle();
    const bool det = detection.release_idle();
    if (rec || det) malloc_trim(0);
  }

  Status wait_ready() {
    std::unique_lock lk(mu);
    changed.wait(lk, [&] { return phase == Phase::Ready || phase == Phase::Failed; });
    if (phase == Phase::Failed) return err(error);
    return {};
  }

  // Marks the engine busy for as long as it lives; idle again `idle_release` after.
  struct Busy {
    Impl* self;
    explicit Busy(Impl* s) : self(s) { self->touch(+1); }
    ~Busy() { self->touch(-1); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  };

  void touch(int more) {
    std::lock_guard lk(mu);
    active += more;
    last_activity = Clock::now();
  }

  FrameNets frame_nets() {
    return FrameNets{detection,
                     recognition,
                     *workers,
                     models.keys(),
                     options.detection_max_side,
                     options.detection_in_bands,
                     options.remember_lines ? &memory : nullptr,
                     layer_helpers.get()};
  }

  // The recognition width that most pieces of a frame of `frame` pixels take: a line
  // across the frame, in a box of 26 pixels (18 px type).
  static NetKey frame_recognition_key(cv::Size frame) {
    return recognition_key(piece_bucket(cv::Size(frame.width, 26), rec_widths()));
  }

  bool prepared(cv::Size frame) {
    const FrameNets nets = frame_nets();
    return detection.held(detection_key(frame, nets)) >= detection_nets_at_once(frame, nets) &&
           recognition.held(frame_recognition_key(frame)) >= std::size_t(options.nets_per_width);
  }

  void prepare(cv::Size frame, const RgbaImage* image) {
    if (frame.width <= 0 || frame.height <= 0) return;
    {
      std::lock_guard lk(mu);
      if (stopping || (phase == Phase::Ready && workers && prepared(frame))) return;
      if (frame == frames_read) image = nullptr;
    }
    {
      std::lock_guard lk(prep_mu);
      if (std::any_of(prep_queue.begin(), prep_queue.end(), [&](const Prep& p) { return p.frame == frame; })) return;
      if (prep_busy && prep_frame == frame) return;
      prep_queue.push_back(Prep{frame, image ? std::make_shared<const RgbaImage>(*image) : nullptr, Clock::now()});
    }
    prep_cv.notify_all();
  }

  // A frame of a size being prepared waits for that to end: the nets it is making are
  // those the frame needs, and the region's first image it reads is most often what
  // the frame shows.
  void wait_for_prepare(cv::Size frame) {
    std::unique_lock lk(prep_mu);
    ++frames_waiting;
    prep_cv.notify_all();
    prep_cv.wait(lk, [&] {
      return stop_requested() || !((prep_busy && prep_frame == frame) ||
                                   std::any_of(prep_queue.begin(), prep_queue.end(),
                                               [&](const Prep& p) { return p.frame == frame; }));
    });
    --frames_waiting;
  }

  bool preparing() {
    std::lock_guard lk(prep_mu);
    return prep_busy || !prep_queue.empty();
  }

  // The detection nets that a frame of `frame` pixels runs on at once, each run once at
  // its size (which fixes its shapes); then the recognition width of its lines grown
  // to one net per worker; then `image` read as a frame, which makes the nets of the
  // widths its lines take (until the last of those made in the background is in) and
  // leaves its lines in the memory of the last frame read, and then more nets of those
  // widths, as many as its lines could use at once; then, when the countdown that began
  // at `asked` leaves time for it, `image` read again.
  // Failures are left to the frames, which report them.
  void prepare_now(cv::Size frame, const RgbaImage* image, Clock::time_point asked) {
    const FrameNets nets = frame_nets();
    const NetKey key = detection_key(frame, nets);
    const std::size_t n = detection_nets_at_once(frame, nets);
    if (detection.held(key) < n) {
      std::vector<NetPool::Lease> leases;
      for (std::size_t k = 0; k < n; ++k) {
        auto lease = detection.acquire(key);
        if (!lease) break;
        leases.push_back(std::move(*lease));
      }
      const int shape[] = {1, 3, key.height, key.width};
      const cv::Mat blob(4, shape, CV_32F, cv::Scalar(0));
      workers->run(leases.size(), [&](std::size_t k) {
        try {
          leases[k].net().setInput(blob);
          (void)leases[k].net().forward();
        } catch (const std::exception&) {
          // As above.
        }
      });
    }
    grow_recognition({{frame_recognition_key(frame), std::size_t(options.nets_per_width)}});
    if (image != nullptr) {
      FrameTimes read;
      on_frame_thread([&] { (void)read_frame(nets, *image, read); });
      // The nets that its lines waited for, made in the background, are the frame's too.
      recognition.wait_for_loads();
      // A later frame finds as many nets of each width as it can use at once: a net
      // made while its lines wait costs that frame a tenth of its time.
      std::vector<std::pair<NetKey, std::size_t>> wanted;
      for (const auto& [width, jobs] : read.jobs_of_width) {
        wanted.emplace_back(recognition_key(width), std::min(jobs, std::size_t(options.nets_per_width)));
      }
      grow_recognition(wanted);
      // The first read after the nets are made is still slower than the next (its
      // detection up to twice as long, on every size measured): a second read makes the
      // run's first frame as fast as a later one. It comes late in the countdown, as a
      // run's frames follow one another: a frame read after seconds of rest took a
      // tenth longer, its detection a third (the first frame after a second read at once
      // was 5 % slower than a later one at 1920x1080). A frame or another prepare asked
      // for meanwhile ends the rest, and the second read is left out.
      const auto one_read = read.detect + read.recognise;
      const auto ends_by = asked + kCountdown - kLastReadAhead;
      if (Clock::now() + one_read <= ends_by) {
        std::unique_lock lk(prep_mu);
        const bool interrupted = prep_cv.wait_until(lk, ends_by - one_read,
                                                    [&] { return stop_requested() || frames_waiting > 0 || !prep_queue.empty(); });
        lk.unlock();
        if (!interrupted) {
          on_frame_thread([&] {
            FrameTimes again;
            (void)read_frame(nets, *image, again);
          });
        }
      }
    }
  }

  // Grows the recognition nets of each key to its count (as far as the pool allows),
  // several at once: the files are parsed one at a time, their first forwards at once.
  // Failures are left to the frames, which report them.
  void grow_recognition(const std::vector<std::pair<NetKey, std::size_t>>& wanted) {
    std::vector<std::pair<NetKey, std::size_t>> nets;  // one entry a net to make
    for (const auto& [key, count] : wanted) {
      for (std::size_t k = recognition.held(key); k < count; ++k) nets.emplace_back(key, count);
    }
    workers->run(nets.size(), [&](std::size_t k) { (void)recognition.grow_to(nets[k].first, nets[k].second); });
  }

  // Runs `fn` on the frame thread and returns once it has run; on the caller's thread
  // once that thread has ended (after a stop, when every frame fails at once).
  void on_frame_thread(const std::function<void()>& fn) {
    FrameTask task{fn};
    {
      std::unique_lock lk(frame_mu);
      if (!frame_thread_ended) {
        frame_queue.push_back(&task);
        frame_cv.notify_all();
        frame_cv.wait(lk, [&] { return task.done; });
        return;
      }
    }
    fn();
  }

  // Serves the frames in turn until the stop; the frames asked for before it ends still
  // run (they fail at once), so that no caller waits for a thread that has gone.
  void serve_frames() {
    std::unique_lock lk(frame_mu);
    for (;;) {
      frame_cv.wait(lk, [&] { return !frame_queue.empty() || stop_requested(); });
      if (frame_queue.empty()) break;
      FrameTask* task = frame_queue.front();
      frame_queue.pop_front();
      lk.unlock();
      task->fn();
      lk.lock();
      task->done = true;
      frame_cv.notify_all();
    }
    frame_thread_ended = true;
  }

  void serve_prepare() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    std::unique_lock lk(prep_mu);
    for (;;) {
      prep_cv.wait(lk, [&] { return stop_requested() || !prep_queue.empty(); });
      if (stop_requested()) return;
      const Prep prep = std::move(prep_queue.front());
      prep_queue.pop_front();
      prep_busy = true;
      prep_frame = prep.frame;
      lk.unlock();
      if (wait_ready()) {
        const Busy busy(this);
        prepare_now(prep.frame, prep.image.get(), prep.asked);
        std::lock_guard state(mu);
        last_prepare = Clock::now();
        prepared_once = true;
      }
      lk.lock();
      prep_busy = false;
      prep_cv.notify_all();
    }
  }

  Result<std::vector<RecognizedLine>> recognize(const RgbaImage& image) {
    if (Status ready = wait_ready(); !ready) return std::move(ready).take_error();
    wait_for_prepare(cv::Size(int(image.width), int(image.height)));
    const Busy busy(this);
    const FrameNets nets = frame_nets();
    FrameTimes spent;
    std::optional<Result<std::vector<RecognizedLine>>> lines;
    on_frame_thread([&] { lines.emplace(read_frame(nets, image, spent)); });
    std::lock_guard lk(mu);
    frames_read = cv::Size(int(image.width), int(image.height));
    times.detect += spent.detect;
    times.recognise += spent.recognise;
    times.lines_reused += spent.lines_reused;
    return std::move(*lines);
  }

  void start() {
    std::lock_guard lk(mu);
    if (phase != Phase::NotStarted) return;
    phase = Phase::Loading;
    // The engine's workers run one forward each; OpenCV's own threads inside those
    // forwards would compete with them (a third slower in all on eight cores), so every
    // forward runs on its calling thread. Set once for the process.
    static std::once_flag threads_once;
    std::call_once(threads_once, [] {
      cv::setNumThreads(1);
      // A forward allocates buffers of megabytes that glibc maps from the system afresh
      // each time (until a free of one that large raises its threshold, which a first
      // run may not see), and the kernel faults in and zeroes their pages again: the
      // detection of a frame took twice as long. Such blocks come from the heap instead;
      // what is freed goes back to the system when the idle nets are released.
      (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
      (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
    workers = std::make_unique<Workers>(options.workers - 1);
    layer_helpers = std::make_unique<Workers>(options.workers - 1, options.workers);
    loader = thread("lq-ocr-load", &Impl::loader_main);
    grower = thread("lq-ocr-grow", &Impl::grower_main);
    janitor = thread("lq-ocr-idle", &Impl::janitor_main);
    preparer = thread("lq-ocr-prep", &Impl::serve_prepare);
    framer = thread("lq-ocr-frame", &Impl::serve_frames);
  }
};

namespace {

// The engines of `shared` live until the process ends. Before the libraries' own
// objects are destroyed at exit, their threads are stopped, so that no load or trim is
// half-way through a library that is being torn down. A thread still inside a parse
// or a first forward (which OpenCV cannot stop) shortly after the exit began would
// hold the exit up by up to a second: then the process ends at once, with the exit's
// status, without tearing down what that thread still uses.
constexpr std::chrono::milliseconds kExitWait{250};
struct SharedEngines {
  std::mutex mu;
  std::map<fs::path, std::shared_ptr<Engine>> engines;
  std::vector<Engine::Impl*> impls;
};

SharedEngines& shared_engines() {
  static auto* registry = new SharedEngines;
  return *registry;
}

void stop_shared_engines(int status, void*) {
  SharedEngines& r = shared_engines();
  std::lock_guard lk(r.mu);
  for (Engine::Impl* impl : r.impls) impl->request_stop();
  const auto deadline = Clock::now() + kExitWait;
  for (Engine::Impl* impl : r.impls) {
    if (!impl->stop_by(deadline)) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
}

}  // namespace

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

std::shared_ptr<Engine> Engine::create(const fs::path& dir, EngineOptions options) {
  if (options.workers <= 0) options.workers = default_workers();
  if (options.nets_per_width <= 0) options.nets_per_width = options.workers;
  options.max_nets = std::max(1, options.max_nets);
  if (options.warm_widths.empty()) {
    const std::span<const int> widths = rec_widths();
    options.warm_widths.assign(kDefaultWarmWidest, widths.back());
    for (auto it = widths.rbegin() + 1; it != widths.rend(); ++it) options.warm_widths.push_back(*it);
  }
  // Widest first: most pieces of text are as wide as the widest net.
  std::vector<int> warm = options.warm_widths;
  std::stable_sort(warm.begin(), warm.end(), std::greater<>());
  auto impl = std::make_unique<Impl>(dir, std::move(options), std::move(warm));
  return std::shared_ptr<Engine>(new Engine(std::move(impl)));
}

std::shared_ptr<Engine> Engine::shared(const fs::path& dir) {
  SharedEngines& r = shared_engines();
  std::lock_guard lk(r.mu);
  auto& slot = r.engines[dir];
  if (!slot) {
    if (r.impls.empty()) {
      // OpenCV's layer table is made on first use, and so is what OpenSSL needs for the
      // files' sums; made here, before the handler is registered, they outlive the
      // handler's stop of the threads that load nets.
      cv::dnn::LayerParams params;
      params.type = "ReLU";
      (void)cv::dnn::LayerFactory::createLayerInstance("ReLU", params);
      init_model_sums();
      on_exit(stop_shared_engines, nullptr);
    }
    slot = create(dir, EngineOptions{});
    slot->impl_->stop_at_exit = stop_shared_engines;
    r.impls.push_back(slot->impl_.get());
  }
  return slot;
}

const fs::path& Engine::dir() const { return impl_->models.dir(); }

void Engine::start_loading() { impl_->start(); }

Engine::State Engine::state() const {
  std::lock_guard lk(impl_->mu);
  return State{impl_->phase, impl_->error};
}

Result<std::vector<RecognizedLine>> Engine::recognize(const RgbaImage& image) {
  impl_->start();
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return err(exiting_text());
  }
  return impl_->recognize(image);
}

void Engine::prepare(int width, int height) { impl_->prepare(cv::Size(width, height), nullptr); }

void Engine::prepare(const RgbaImage& image) {
  impl_->prepare(cv::Size(int(image.width), int(image.height)), &image);
}

void Engine::release_idle_nets() { impl_->release_idle(); }

Engine::Stats Engine::stats() const {
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  Stats stats{impl_->recognition.size(), impl_->recognition.loads()};
  std::unique_lock lk(impl_->mu);
  stats.warm = impl_->warm_done;
  stats.detect_ms = ms(impl_->times.detect);
  stats.recognise_ms = ms(impl_->times.recognise);
  stats.lines_reused = impl_->times.lines_reused;
  stats.detection_nets = impl_->detection.size();
  lk.unlock();
  stats.preparing = impl_->preparing();
  return stats;
}

Result<std::vector<RecognizedLine>> recognize_png(Engine& engine, const PngBytes& png) {
  auto image = decode_png_rgba(png);
  if (!image) return err("图片数据无效：" + image.error());
  if (image->width > 32767 || image->height > 32767) return err("图片数据无效：图片尺寸过大");
  if (image->width == 0 || image->height == 0) return std::vector<RecognizedLine>{};
  auto lines = engine.recognize(*image);
  if (!lines) return lines;
  for (RecognizedLine& line : *lines) line.text = ocr_text::clean_line(line.text);
  return lines;
}

std::string opencv_version() { return cv::getVersionString(); }

}  // namespace lq::ocr
