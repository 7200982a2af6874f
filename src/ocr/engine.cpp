// The engine: its parts put together (engine_parts.h), the settings it makes for the
// process, and the engines the process shares.
#include "ocr/engine.h"

#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ocr/engine_parts.h"
#include "ocr/layers.h"
#include "ocr/line_text.h"
#include "ocr/models.h"

namespace lq::ocr {

namespace fs = std::filesystem;

namespace {

// Warm nets of the widest width: long lines are read in pieces of that width.
constexpr int kDefaultWarmWidest = 4;

int default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return int(std::clamp(n == 0 ? 1u : n, 1u, 8u));
}

// What the engine sets for the whole process, once, before its first engine is made.
void set_up_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine's workers run one forward each; OpenCV's own threads inside those
    // forwards would compete with them (a third slower in all on eight cores), so every
    // forward runs on its calling thread.
    cv::setNumThreads(1);
    // A forward allocates buffers of megabytes that glibc maps from the system afresh
    // each time (until a free of one that large raises its threshold, which a first
    // run may not see), and the kernel faults in and zeroes their pages again: the
    // detection of a frame took twice as long. Such blocks come from the heap instead;
    // what is freed goes back to the system when the idle nets are released.
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // OpenCV's layer table is made on first use, and so are what OpenSSL needs for the
    // files' sums and oneDNN's engine; made now, before the exit handler of the shared
    // engines is registered, they outlive its stop of the threads that run forwards.
    cv::dnn::LayerParams params;
    params.type = "ReLU";
    (void)cv::dnn::LayerFactory::createLayerInstance("ReLU", params);
    init_model_sums();
    set_up_onednn();
  });
}

}  // namespace

struct Engine::Impl {
  Impl(fs::path dir, EngineOptions opts, std::vector<int> warm)
      : options(std::move(opts)),
        models(std::move(dir)),
        life(state, models, options),
        loading(state, models, life.recognition, std::move(warm)),
        reading(state, life, models, options),
        preparation(state, loading, life, reading, options) {}

  const EngineOptions options;
  EngineState state;
  Models models;
  NetLife life;
  Loading loading;
  Reading reading;
  Preparation preparation;
  void (*stop_at_exit)(int, void*) = nullptr;  // set for the engines of `shared`

  ~Impl() { stop(); }

  void start() {
    std::lock_guard lk(state.mu);
    if (!loading.start(stop_at_exit)) return;
    life.start();
    reading.start();
    preparation.start();
  }

  // Every wait of the engine ends and no load starts a further step; a step under way
  // (a parse, a first forward) ends on its own.
  void request_stop() {
    {
      std::lock_guard lk(state.mu);
      state.stopping = true;
    }
    state.changed.notify_all();
    preparation.wake();
    reading.wake();
    models.stop();
    life.stop();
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
      std::unique_lock lk(state.mu);
      if (!state.changed.wait_until(lk, deadline, [&] { return state.running == 0; })) return false;
    }
    join();
    return true;
  }

  void join() {
    preparation.join();
    reading.join();
    loading.join();
    life.join();
    reading.stop_workers();
  }

  Result<std::vector<RecognizedLine>> recognize(const RgbaImage& image) {
    LQ_RETURN_IF_ERROR(loading.wait_ready());
    preparation.wait_for(cv::Size(int(image.width), int(image.height)));
    const NetLife::Busy busy(life);
    return reading.read(image);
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
  set_up_process();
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
    slot = create(dir, EngineOptions{});
    if (r.impls.empty()) on_exit(stop_shared_engines, nullptr);
    slot->impl_->stop_at_exit = stop_shared_engines;
    r.impls.push_back(slot->impl_.get());
  }
  return slot;
}

const fs::path& Engine::dir() const { return impl_->models.dir(); }

void Engine::start_loading() { impl_->start(); }

Engine::State Engine::state() const { return impl_->loading.state(); }

Result<std::vector<RecognizedLine>> Engine::recognize(const RgbaImage& image) {
  impl_->start();
  if (impl_->state.stop_requested()) return err(exiting_text());
  return impl_->recognize(image);
}

void Engine::prepare(int width, int height) {
  impl_->preparation.ask(cv::Size(width, height), nullptr, std::chrono::milliseconds(0));
}

void Engine::prepare(const RgbaImage& image, std::chrono::milliseconds time_left) {
  impl_->preparation.ask(cv::Size(int(image.width), int(image.height)), &image, time_left);
}

void Engine::release_idle_nets() { impl_->life.release_idle(); }

Engine::Stats Engine::stats() const {
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  Stats stats{impl_->life.recognition.size(), impl_->life.recognition.loads()};
  stats.warm = impl_->loading.warm_done();
  const FrameTimes times = impl_->reading.times();
  stats.detect_ms = ms(times.detect);
  stats.recognise_ms = ms(times.recognise);
  stats.lines_reused = times.lines_reused;
  stats.detection_nets = impl_->life.detection.size();
  stats.preparing = impl_->preparation.busy();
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
