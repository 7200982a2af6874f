// One concern, the engine: its loading, its pools of detection and recognition nets and
// the run of one frame, which share their locks, their state and the exit handling; at
// about 700 lines it is kept in one file rather than split along those shared parts.
#include "native/linux/ocr_engine.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "native/linux/ocr_layers.h"
#include "native/linux/ocr_detect.h"
#include "native/linux/ocr_models.h"
#include "native/linux/ocr_order.h"
#include "native/linux/ocr_recognize.h"
#include "native/linux/ocr_workers.h"
#include "text/unicode.h"

namespace lq::ocr {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Warm nets of the widest width: long lines are read in pieces of that width.
constexpr int kDefaultWarmWidest = 4;

std::string failure_text(const char* what) { return std::string("Linux OCR 执行失败：") + what; }

int default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return int(std::clamp(n == 0 ? 1u : n, 1u, 8u));
}

struct NetSlot {
  cv::dnn::Net net;
  int width = 0;
  bool busy = false;
  bool keep = false;  // a warm net, which idling does not release
  std::uint64_t last_used = 0;
};

// One piece of one line, recognised by one forward.
struct Job {
  std::size_t box = 0;
  cv::Rect rect;  // frame pixels
  int bucket = 0;
};

}  // namespace

struct Engine::Impl {
  fs::path dir;
  EngineOptions options;
  std::vector<int> warm;

  mutable std::mutex mu;  // phase, error, stopping
  std::condition_variable phase_cv;
  Phase phase = Phase::NotStarted;
  std::string error;
  bool stopping = false;
  std::condition_variable stop_cv;

  std::vector<std::string> keys;  // written before Ready, then read only
  // Detection nets by input size: OpenCV 4.6 fixes a net's layer shapes at its first
  // forward, and a net run at another size afterwards answers an empty map. So a net
  // serves one size; a new size gets nets parsed from the file's bytes in memory. A
  // frame is detected in bands of kBandRows rows on up to kBandNets nets at once (all
  // bands of a frame have one size), which also bounds the memory of a tall frame.
  struct DetNet {
    cv::Size size;
    cv::dnn::Net net;
    bool busy = false;
    std::uint64_t last_used = 0;
  };
  static constexpr int kBandRows = 160, kBandOverlap = 32;
  static constexpr std::size_t kBandNets = 4, kDetSizesKept = 2;
  std::mutex det_mu;
  std::condition_variable det_cv;
  std::vector<uchar> det_bytes;
  std::vector<cv::dnn::Net> det_fresh;  // parsed, never run
  std::vector<std::unique_ptr<DetNet>> dets;
  std::uint64_t det_tick = 0;

  std::mutex load_mu;  // one model file is parsed at a time
  std::mutex pool_mu;
  std::condition_variable pool_cv;
  std::condition_variable grow_cv;
  std::deque<int> grow;  // widths to load in the background
  std::atomic<bool> stop_flag{false};
  std::vector<std::unique_ptr<NetSlot>> nets;
  std::map<int, int> loading;  // width -> nets being loaded
  std::uint64_t tick = 0;
  std::size_t loads = 0;
  bool warm_done = false;
  Clock::duration detect_time{}, recognise_time{};
  Clock::time_point last_activity = Clock::now();

  std::unique_ptr<Workers> workers;
  std::thread loader, grower, janitor;
  void (*stop_at_exit)() = nullptr;  // set for the engines of `shared`

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    {
      std::lock_guard lk(pool_mu);
      stop_flag = true;
    }
    grow_cv.notify_all();
    stop_cv.notify_all();
    if (loader.joinable()) loader.join();
    if (grower.joinable()) grower.join();
    if (janitor.joinable()) janitor.join();
    if (workers) workers->stop();
  }

  bool stop_requested() {
    std::lock_guard lk(mu);
    return stopping;
  }

  // Reads one recognition net and runs it once, so that its buffers are in place.
  Result<std::unique_ptr<NetSlot>> load_rec(int width) {
    auto slot = std::make_unique<NetSlot>();
    slot->width = width;
    const std::string name = rec_file(width);
    register_ocr_layers();
    try {
      std::lock_guard lk(load_mu);
      slot->net = cv::dnn::readNetFromONNX((dir / name).string());
      const int shape[] = {1, 3, kRecHeight, width};
      slot->net.setInput(cv::Mat(4, shape, CV_32F, cv::Scalar(0)));
      const cv::Mat out = slot->net.forward();
      if (out.dims != 3 || out.size[1] != width / 8 || std::size_t(out.size[2]) != keys.size()) {
        return err(damaged_model_text(dir, name, "输出形状与字符表不符"));
      }
    } catch (const cv::Exception& e) {
      return err(damaged_model_text(dir, name, e.what()));
    } catch (const std::exception& e) {
      return err(damaged_model_text(dir, name, e.what()));
    }
    std::lock_guard lk(pool_mu);
    ++loads;
    return slot;
  }

  Status load() {
    register_ocr_layers();
    if (auto missing = missing_model_files(dir); !missing.empty()) return err(missing_models_text(dir, missing));
    auto k = read_keys(dir);
    if (!k) return std::move(k).take_error();
    keys = std::move(*k);
    try {
      std::ifstream in(dir / "det.onnx", std::ios::binary);
      std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) return err(missing_models_text(dir, {"det.onnx"}));
      std::vector<cv::dnn::Net> fresh;
      for (std::size_t i = 0; i < kBandNets; ++i) {
        std::lock_guard lk(load_mu);
        fresh.push_back(cv::dnn::readNetFromONNX(bytes));
      }
      std::lock_guard dlk(det_mu);
      det_bytes = std::move(bytes);
      det_fresh = std::move(fresh);
    } catch (const cv::Exception& e) {
      return err(damaged_model_text(dir, "det.onnx", e.what()));
    } catch (const std::exception& e) {
      return err(damaged_model_text(dir, "det.onnx", e.what()));
    }
    // The first warm width also proves that the recognition model fits the key list.
    const int first = warm.empty() ? rec_widths().front() : warm.front();
    auto slot = load_rec(first);
    if (!slot) return std::move(slot).take_error();
    add_idle(std::move(*slot), !warm.empty());
    return {};
  }

  void add_idle(std::unique_ptr<NetSlot> slot, bool keep) {
    std::lock_guard lk(pool_mu);
    slot->keep = keep;
    slot->last_used = ++tick;
    nets.push_back(std::move(slot));
    pool_cv.notify_all();
  }

  void loader_main() {
    // The load starts with the program, when the window and its web process start too:
    // it takes the cores they leave, and is as fast as before on an idle machine. The
    // loads a run asks for later are the grower's, at the usual priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    Status loaded = load();
    // What the first load set up inside OpenCV is destroyed at exit in the reverse
    // order of its creation; a handler registered now runs before that and stops this
    // engine's threads first.
    if (loaded && stop_at_exit != nullptr) std::atexit(stop_at_exit);
    {
      std::lock_guard lk(mu);
      phase = loaded ? Phase::Ready : Phase::Failed;
      if (!loaded) error = loaded.error();
    }
    phase_cv.notify_all();
    if (!loaded) return;
    for (std::size_t i = 1; i < warm.size() && !stop_requested(); ++i) {
      {
        // A recognition may have loaded this width meanwhile; that net becomes warm.
        std::lock_guard lk(pool_mu);
        const auto wanted = std::count(warm.begin(), warm.begin() + std::ptrdiff_t(i) + 1, warm[i]);
        std::ptrdiff_t held = 0;
        for (auto& s : nets) {
          if (s->width != warm[i]) continue;
          if (held < wanted && !s->keep) s->keep = true;
          held += s->keep;
        }
        if (held >= wanted || pool_size() >= std::size_t(options.max_nets)) continue;
        ++loading[warm[i]];
      }
      auto slot = load_rec(warm[i]);
      {
        std::lock_guard lk(pool_mu);
        --loading[warm[i]];
      }
      if (!slot) break;  // reported again by the recognition that needs this width
      add_idle(std::move(*slot), true);
    }
    std::lock_guard lk(pool_mu);
    warm_done = true;
  }

  void janitor_main() {
    std::unique_lock lk(mu);
    while (!stopping) {
      stop_cv.wait_for(lk, options.idle_release);
      if (stopping) break;
      lk.unlock();
      bool idle = false;
      {
        std::lock_guard plk(pool_mu);
        idle = Clock::now() - last_activity >= options.idle_release;
      }
      if (idle) release_idle();
      lk.lock();
    }
  }

  // Releases the idle nets that are not kept; true when one was released.
  bool release_idle() {
    std::vector<std::unique_ptr<NetSlot>> dropped;
    {
      std::lock_guard lk(pool_mu);
      for (auto& s : nets) {
        if (!s->busy && !s->keep) dropped.push_back(std::move(s));
      }
      nets.erase(std::remove(nets.begin(), nets.end(), nullptr), nets.end());
    }
    if (dropped.empty()) return false;
    dropped.clear();
    malloc_trim(0);
    return true;
  }

  std::size_t pool_size() const {
    std::size_t total = nets.size();
    for (const auto& [w, n] : loading) total += std::size_t(n);
    return total;
  }

  // A free net of input width `width`, pool_mu held by `lk`. Always one of that width:
  // padding to a wider input changes the answer a little, and a frame must read the
  // same whichever nets are free. While every net of the width is busy the next one
  // to come free is taken, and, if the pool has room, a further one is loaded in the
  // background; only a width without any net is loaded here.
  Result<NetSlot*> acquire(int width, std::unique_lock<std::mutex>& lk) {
    for (;;) {
      NetSlot* own = nullptr;
      int count = loading[width];
      for (auto& s : nets) {
        if (s->width != width) continue;
        ++count;
        if (!s->busy && own == nullptr) own = s.get();
      }
      if (own != nullptr) {
        own->busy = true;
        return own;
      }
      if (count > 0) {
        if (count < options.nets_per_width && !grow_requested(width) &&
            pool_size() < std::size_t(options.max_nets)) {
          grow.push_back(width);
          ++loading[width];
          grow_cv.notify_one();
        }
        pool_cv.wait(lk);
        continue;
      }
      if (pool_size() >= std::size_t(options.max_nets)) (void)evict_one(lk);
      ++loading[width];
      lk.unlock();
      auto slot = load_rec(width);
      lk.lock();
      --loading[width];
      if (!slot) {
        pool_cv.notify_all();
        return std::move(slot).take_error();
      }
      (*slot)->busy = true;
      (*slot)->last_used = ++tick;
      NetSlot* s = slot->get();
      nets.push_back(std::move(*slot));
      return s;
    }
  }

  bool grow_requested(int width) const { return std::find(grow.begin(), grow.end(), width) != grow.end(); }

  // Drops the free net idle longest, a warm one last; pool_mu held by `lk`, released
  // while the net is destroyed. False when no net is free.
  bool evict_one(std::unique_lock<std::mutex>& lk) {
    auto victim = nets.end();
    for (auto it = nets.begin(); it != nets.end(); ++it) {
      if ((*it)->busy) continue;
      if (victim == nets.end() ||
          std::pair((*it)->keep, (*it)->last_used) < std::pair((*victim)->keep, (*victim)->last_used)) {
        victim = it;
      }
    }
    if (victim == nets.end()) return false;
    std::unique_ptr<NetSlot> gone = std::move(*victim);
    nets.erase(victim);
    lk.unlock();
    gone.reset();
    lk.lock();
    return true;
  }

  // Background loads that recognitions asked for (counted in `loading` from the request
  // on, so that the pool never grows beyond max_nets).
  void serve_growth() {
    std::unique_lock lk(pool_mu);
    for (;;) {
      grow_cv.wait(lk, [&] { return stop_flag.load() || !grow.empty(); });
      if (stop_flag.load()) return;
      const int width = grow.front();
      grow.pop_front();
      lk.unlock();
      auto slot = load_rec(width);
      lk.lock();
      --loading[width];
      if (slot) {
        (*slot)->last_used = ++tick;
        nets.push_back(std::move(*slot));
      }
      pool_cv.notify_all();
    }
  }

  void release(NetSlot* slot) {
    {
      std::lock_guard lk(pool_mu);
      slot->busy = false;
      slot->last_used = ++tick;
    }
    pool_cv.notify_all();
  }

  Result<Decoded> recognise_piece(const cv::Mat& crop, int bucket) {
    NetSlot* slot = nullptr;
    try {
      const RecognitionInput input = recognition_input(crop, bucket);
      {
        std::unique_lock lk(pool_mu);
        auto got = acquire(bucket, lk);
        if (!got) return std::move(got).take_error();
        slot = *got;
      }
      slot->net.setInput(input.blob);
      // The answer lives in the net's own buffer: decode it before the net is given back.
      const cv::Mat out = slot->net.forward();
      const int steps = out.size[1], classes = out.size[2];
      Decoded decoded = ctc_greedy(out.ptr<float>(), steps, classes, used_steps(input.used, bucket, steps), keys);
      release(slot);
      return decoded;
    } catch (const cv::Exception& e) {
      if (slot != nullptr) release(slot);
      return err(failure_text(e.what()));
    } catch (const std::exception& e) {
      if (slot != nullptr) release(slot);
      return err(failure_text(e.what()));
    }
  }

  // A free detection net for inputs of `size`: one that has served this size, else a
  // fresh one, else one parsed now; at most kBandNets per size (then the next one to
  // come free). The nets of all but the kDetSizesKept sizes used last are released.
  DetNet* acquire_det(cv::Size size) {
    std::unique_lock lk(det_mu);
    for (;;) {
      std::size_t count = 0;
      for (auto& d : dets) {
        if (d->size != size) continue;
        ++count;
        if (!d->busy) {
          d->busy = true;
          d->last_used = ++det_tick;
          return d.get();
        }
      }
      if (count < kBandNets) break;
      det_cv.wait(lk);
    }
    auto d = std::make_unique<DetNet>();
    d->size = size;
    d->busy = true;
    d->last_used = ++det_tick;
    if (!det_fresh.empty()) {
      d->net = std::move(det_fresh.back());
      det_fresh.pop_back();
    } else {
      lk.unlock();
      {
        std::lock_guard load(load_mu);
        d->net = cv::dnn::readNetFromONNX(det_bytes);
      }
      lk.lock();
    }
    DetNet* taken = d.get();
    dets.push_back(std::move(d));
    // Sizes by their last use; nets of the older ones go once free.
    std::vector<std::pair<std::uint64_t, cv::Size>> sizes;
    for (const auto& n : dets) {
      auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.second == n->size; });
      if (it == sizes.end()) {
        sizes.emplace_back(n->last_used, n->size);
      } else {
        it->first = std::max(it->first, n->last_used);
      }
    }
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::unique_ptr<DetNet>> gone;
    for (std::size_t i = kDetSizesKept; i < sizes.size(); ++i) {
      for (auto& n : dets) {
        if (n && n->size == sizes[i].second && !n->busy) gone.push_back(std::move(n));
      }
    }
    dets.erase(std::remove(dets.begin(), dets.end(), nullptr), dets.end());
    lk.unlock();
    gone.clear();
    return taken;
  }

  void release_det(DetNet* d) {
    {
      std::lock_guard lk(det_mu);
      d->busy = false;
    }
    det_cv.notify_all();
  }

  // Runs one input (a band or a whole frame) through a detection net; the answer is a
  // copy, the net's own buffer serves its next forward.
  cv::Mat run_det(const cv::Mat& blob) {
    DetNet* d = acquire_det(cv::Size(blob.size[3], blob.size[2]));
    struct Release {
      Impl* self;
      DetNet* d;
      ~Release() { self->release_det(d); }
    } release_at_end{this, d};
    d->net.setInput(blob);
    return d->net.forward().clone();
  }

  Result<std::vector<cv::Rect>> detect(const cv::Mat& bgr) {
    try {
      const DetectionInput input = detection_input(bgr, options.detection_max_side);
      const int rows = input.blob.size[2], cols = input.blob.size[3];
      cv::Mat map;
      if (!options.detection_in_bands || rows <= kBandRows + 2 * kBandOverlap) {
        const cv::Mat prob = run_det(input.blob);
        map = cv::Mat(rows, cols, CV_32F, const_cast<float*>(prob.ptr<float>())).clone();
      } else {
        const std::vector<cv::Mat> bands = detection_bands(input.blob, kBandRows, kBandOverlap);
        std::vector<cv::Mat> answers(bands.size());
        std::vector<std::string> failures(bands.size());
        workers->run(bands.size(), [&](std::size_t k) {
          try {
            answers[k] = run_det(bands[k]);
          } catch (const cv::Exception& e) {
            failures[k] = e.what();
          } catch (const std::exception& e) {
            failures[k] = e.what();
          }
        });
        for (const std::string& f : failures) {
          if (!f.empty()) return err(failure_text(f.c_str()));
        }
        map = join_bands(answers, rows, kBandRows, kBandOverlap);
      }
      return text_boxes(map, input, bgr.size());
    } catch (const cv::Exception& e) {
      return err(failure_text(e.what()));
    } catch (const std::exception& e) {
      return err(failure_text(e.what()));
    }
  }

  Status wait_ready() {
    std::unique_lock lk(mu);
    phase_cv.wait(lk, [&] { return phase == Phase::Ready || phase == Phase::Failed; });
    if (phase == Phase::Failed) return err(error);
    return {};
  }

  Result<std::vector<RecognizedLine>> recognize(const RgbaImage& image) {
    if (Status ready = wait_ready(); !ready) return std::move(ready).take_error();
    touch();
    struct Touch {
      Impl* self;
      ~Touch() { self->touch(); }
    } touch_at_end{this};

    cv::Mat bgr;
    try {
      const cv::Mat rgba(int(image.height), int(image.width), CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
      cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    } catch (const cv::Exception& e) {
      return err(failure_text(e.what()));
    }
    const auto t0 = Clock::now();
    auto boxes = detect(bgr);
    if (!boxes) return std::move(boxes).take_error();
    const auto t1 = Clock::now();

    // Every box becomes one job, or several when it is wider than the widest net.
    const std::span<const int> widths = rec_widths();
    std::vector<Job> jobs;
    std::vector<std::vector<Piece>> pieces(boxes->size());
    for (std::size_t b = 0; b < boxes->size(); ++b) {
      const cv::Rect r = (*boxes)[b];
      pieces[b] = split_wide_line(bgr(r), widths.back());
      for (const Piece& p : pieces[b]) {
        const cv::Rect pr(r.x + p.x, r.y, p.width, r.height);
        const auto bucket = bucket_for(scaled_width(pr.size()), widths);
        jobs.push_back(Job{b, pr, bucket.value_or(widths.back())});
      }
    }
    // Widest first, so that a long line does not start last.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.bucket > b.bucket; });

    std::vector<std::optional<Result<Decoded>>> results(jobs.size());
    workers->run(jobs.size(), [&](std::size_t i) { results[i] = recognise_piece(bgr(jobs[i].rect), jobs[i].bucket); });
    {
      std::lock_guard lk(pool_mu);
      detect_time += t1 - t0;
      recognise_time += Clock::now() - t1;
    }

    std::vector<std::vector<Decoded>> parts(boxes->size());
    for (std::size_t b = 0; b < boxes->size(); ++b) parts[b].resize(pieces[b].size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!results[i]) return err(failure_text("识别任务未完成"));
      if (!*results[i]) return std::move(*results[i]).take_error();
      const Job& job = jobs[i];
      // Pieces of one box keep their left-to-right order: they differ in x.
      std::size_t k = 0;
      while (k < pieces[job.box].size() && (*boxes)[job.box].x + pieces[job.box][k].x != job.rect.x) ++k;
      parts[job.box][k] = std::move(**results[i]);
    }

    std::vector<RecognizedLine> lines;
    for (std::size_t b = 0; b < boxes->size(); ++b) {
      const cv::Rect r = (*boxes)[b];
      Decoded d = join_pieces(parts[b], pieces[b], r.height);
      if (trim_unicode_space(d.text).empty()) continue;
      RecognizedLine line;
      line.text = std::move(d.text);
      line.bbox = LineBox{double(r.x), double(r.y), double(r.width), double(r.height)};
      line.confidence = std::clamp(d.confidence, 0.0, 1.0);
      lines.push_back(std::move(line));
    }
    std::vector<LineBox> placed;
    for (const RecognizedLine& l : lines) placed.push_back(l.bbox);
    std::vector<RecognizedLine> ordered;
    for (std::size_t i : reading_order(placed)) ordered.push_back(std::move(lines[i]));
    return ordered;
  }

  void touch() {
    std::lock_guard lk(pool_mu);
    last_activity = Clock::now();
  }

  void start() {
    std::lock_guard lk(mu);
    if (phase != Phase::NotStarted) return;
    phase = Phase::Loading;
    // The engine's workers run one forward each; OpenCV's own threads inside those
    // forwards would compete with them (a third slower in all on eight cores), so every
    // forward runs on its calling thread. Set once for the process.
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { cv::setNumThreads(1); });
    const int n = options.workers;
    workers = std::make_unique<Workers>(n - 1);
    loader = std::thread([this] { loader_main(); });
    grower = std::thread([this] { serve_growth(); });
    janitor = std::thread([this] { janitor_main(); });
  }
};

namespace {

// The engines of `shared` live until the process ends. Before the libraries' own
// objects are destroyed at exit, their threads are stopped, so that no load or trim is
// half-way through a library that is being torn down.
struct SharedEngines {
  std::mutex mu;
  std::map<fs::path, std::shared_ptr<Engine>> engines;
  std::vector<Engine::Impl*> impls;
};

SharedEngines& shared_engines() {
  static auto* registry = new SharedEngines;
  return *registry;
}

void stop_shared_engines() {
  SharedEngines& r = shared_engines();
  std::lock_guard lk(r.mu);
  for (Engine::Impl* impl : r.impls) impl->stop();
}

}  // namespace

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

std::shared_ptr<Engine> Engine::create(const fs::path& dir, EngineOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  if (options.workers <= 0) options.workers = default_workers();
  if (options.nets_per_width <= 0) options.nets_per_width = options.workers;
  options.max_nets = std::max(1, options.max_nets);
  if (options.warm_widths.empty()) {
    const std::span<const int> widths = rec_widths();
    options.warm_widths.assign(kDefaultWarmWidest, widths.back());
    for (auto it = widths.rbegin() + 1; it != widths.rend(); ++it) options.warm_widths.push_back(*it);
  }
  // Widest first: most pieces of text are as wide as the widest net.
  impl->warm = options.warm_widths;
  std::stable_sort(impl->warm.begin(), impl->warm.end(), std::greater<>());
  impl->options = std::move(options);
  return std::shared_ptr<Engine>(new Engine(std::move(impl)));
}

std::shared_ptr<Engine> Engine::shared(const fs::path& dir) {
  SharedEngines& r = shared_engines();
  std::lock_guard lk(r.mu);
  auto& slot = r.engines[dir];
  if (!slot) {
    if (r.impls.empty()) {
      // OpenCV's layer table is made on first use; made here, before the handler is
      // registered, it outlives the handler's stop of the threads that load nets.
      cv::dnn::LayerParams params;
      params.type = "ReLU";
      (void)cv::dnn::LayerFactory::createLayerInstance("ReLU", params);
      std::atexit(stop_shared_engines);
    }
    slot = create(dir, EngineOptions{});
    slot->impl_->stop_at_exit = stop_shared_engines;
    r.impls.push_back(slot->impl_.get());
  }
  return slot;
}

const fs::path& Engine::dir() const { return impl_->dir; }

void Engine::start_loading() { impl_->start(); }

Engine::State Engine::state() const {
  std::lock_guard lk(impl_->mu);
  return State{impl_->phase, impl_->error};
}

Result<std::vector<RecognizedLine>> Engine::recognize(const RgbaImage& image) {
  impl_->start();
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return err(failure_text("程序正在退出"));
  }
  return impl_->recognize(image);
}

void Engine::release_idle_nets() { (void)impl_->release_idle(); }

Engine::Stats Engine::stats() const {
  std::lock_guard lk(impl_->pool_mu);
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  return Stats{impl_->nets.size(), impl_->loads, impl_->warm_done, ms(impl_->detect_time), ms(impl_->recognise_time)};
}

std::string opencv_version() { return cv::getVersionString(); }

}  // namespace lq::ocr
