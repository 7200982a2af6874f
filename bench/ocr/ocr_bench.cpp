// The OCR engine on rendered pages of the sizes people select (800x600, 1920x1080,
// 3840x2160, 18 px prose full of lines), beside the plain pipeline at the same size in
// the same run: one detection net for the whole frame, one recognition net per width,
// lines one after another, OpenCV's own threads inside each forward.
//
// Each benchmark builds its engine and waits until it is loaded and warm (the program
// loads it while it starts). The engine is then told the region's size, as the Linux
// backend does when a selection is confirmed, and given at most the five seconds of the
// countdown; the plain pipeline is told nothing. Then the first frame at that size is
// timed as a run reads it, when the countdown ends; then the same size again (pages
// alternate), back to back and, for the engine, at a run's pace: each frame after the
// render delay that a run waits once it has scrolled (800 ms by default). Every page read is checked against
// its text: character error rate (whitespace removed, NFKC) and lines lost (a line of
// the page with no recognised line at its place). At 800x600 the engine also reads the
// whole corpus (13-16 px prose, chat bubbles, tab gaps). Memory: the process's peak RSS
// from the engine's load through the timed frames, and its RSS once the idle nets are
// released (between two runs). These frames are read whole, every line recognised.
// Last, the engine on the frames of a run: a page of numbered lines scrolled by two
// thirds of the region at each step, the lines of the third shown before taken from
// the last frame.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "char_error_rate.h"
#include "ocr/engine.h"
#include "ocr/models.h"
#include "ocr_corpus.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return 0;
}

// CPU time of the whole process (all threads) so far, milliseconds.
double process_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec)) /
         1000.0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string joined(const std::vector<lq::RecognizedLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += l.text + "\n";
  return s;
}

// Lines of `page` with no recognised line whose box holds the middle of the line's ink.
int lines_lost(const lq::testing::CorpusPage& page, const std::vector<lq::RecognizedLine>& got) {
  int lost = 0;
  for (const auto& want : page.frame.lines) {
    const double cx = want.x + want.w / 2, cy = want.y + want.h / 2;
    const bool found = std::any_of(got.begin(), got.end(), [&](const lq::RecognizedLine& l) {
      return cx >= l.bbox.x && cx <= l.bbox.x + l.bbox.w && cy >= l.bbox.y && cy <= l.bbox.y + l.bbox.h;
    });
    lost += found ? 0 : 1;
  }
  return lost;
}

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{800, 600}, {1920, 1080}, {3840, 2160}};

enum class Pipeline { Engine, Plain };

// A run's countdown, and the wait after each scroll step of the default presets.
constexpr auto kCountdown = std::chrono::seconds(5);
constexpr auto kRenderDelay = std::chrono::milliseconds(800);
constexpr int kPacedFrames = 4;

void run(benchmark::State& state, Pipeline pipeline, int size_index) {
  const Size size = kSizes[size_index];
  std::vector<lq::testing::CorpusPage> pages;
  for (int v = 0; v < 2; ++v) pages.push_back(lq::testing::sized_page(size.width, size.height, v));

  lq::ocr::EngineOptions options;
  // Each frame is read whole: the pages share lines, which a run's frames do only where
  // they overlap (timed apart below).
  options.remember_lines = false;
  int opencv_threads = 0;
  if (pipeline == Pipeline::Plain) {
    options.workers = 1;
    options.nets_per_width = 1;
    options.max_nets = 64;
    options.recognition_mb = 0;
    options.detection_in_bands = false;
    for (int w : lq::ocr::rec_widths()) options.warm_widths.push_back(w);
    // The plain pipeline lets OpenCV parallelise every forward; the engine runs OpenCV
    // on one thread.
    opencv_threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  }

  malloc_trim(0);
  reset_peak_rss();
  const auto t0 = Clock::now();
  auto engine = lq::ocr::Engine::create(lq::ocr::model_dir(std::nullopt), std::move(options));
  engine->start_loading();
  if (opencv_threads > 0) cv::setNumThreads(opencv_threads);
  while (engine->state().phase == lq::ocr::Engine::Phase::Loading)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (engine->state().phase != lq::ocr::Engine::Phase::Ready) {
    state.SkipWithError(engine->state().error.c_str());
    return;
  }
  while (!engine->stats().warm) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double warm_ms = ms_since(t0);

  // The selection is confirmed: the countdown of five seconds starts, and the engine
  // prepares with the region's image as it was chosen.
  const auto t1 = Clock::now();
  // LQ_OCR_BENCH_UNPREPARED=1: the engine as before it was told sizes in advance.
  if (pipeline == Pipeline::Engine && std::getenv("LQ_OCR_BENCH_UNPREPARED") == nullptr) {
    engine->prepare(pages[0].frame.image, kCountdown);
    while (engine->stats().preparing && Clock::now() - t1 < kCountdown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const double prepare_ms = ms_since(t1);
  std::this_thread::sleep_until(t1 + kCountdown);

  std::string want, got;
  int lost = 0, expected = 0;
  const auto check = [&](const lq::testing::CorpusPage& page, const std::vector<lq::RecognizedLine>& lines) {
    want += page.text();
    got += joined(lines);
    lost += lines_lost(page, lines);
    expected += int(page.frame.lines.size());
  };

  const auto t2 = Clock::now();
  auto first = engine->recognize(pages[0].frame.image);
  const double first_ms = ms_since(t2);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  check(pages[0], *first);

  std::size_t i = 1;
  const auto before = engine->stats();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    const auto& page = pages[i++ % pages.size()];
    auto lines = engine->recognize(page.frame.image);
    if (!lines) {
      state.SkipWithError(lines.error().c_str());
      return;
    }
    if (i <= pages.size()) check(page, *lines);
  }
  const double frames = double(i - 1);
  const auto after = engine->stats();
  state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu_before) / frames;
  state.counters["detect_ms"] = (after.detect_ms - before.detect_ms) / frames;
  state.counters["lines_ms"] = (after.recognise_ms - before.recognise_ms) / frames;
  state.counters["peak_rss_MB"] = status_mb("VmHWM:");
  state.counters["cer"] = lq::testing::normalized_error_rate(want, got);
  state.counters["lines"] = expected;
  state.counters["lines_lost"] = lost;
  state.counters["nets"] = double(after.nets);
  state.counters["warm_ms"] = warm_ms;
  state.counters["prepare_ms"] = prepare_ms;
  state.counters["first_frame_ms"] = first_ms;

  if (pipeline == Pipeline::Engine) {
    double paced = 0;
    for (int k = 0; k < kPacedFrames; ++k) {
      std::this_thread::sleep_for(kRenderDelay);
      const auto t = Clock::now();
      if (auto lines = engine->recognize(pages[std::size_t(k) % pages.size()].frame.image); !lines) {
        state.SkipWithError(lines.error().c_str());
        return;
      }
      paced += ms_since(t);
    }
    state.counters["paced_frame_ms"] = paced / kPacedFrames;
  }

  if (size.width == 800) {
    // The corpus: smaller type, chat bubbles, tab gaps.
    std::string want_all, got_all, want_chat, got_chat;
    for (const auto& page : lq::testing::ocr_corpus()) {
      auto lines = engine->recognize(page.frame.image);
      if (!lines) {
        state.SkipWithError(lines.error().c_str());
        return;
      }
      want_all += page.text();
      got_all += joined(*lines);
      if (page.name.rfind("chat", 0) == 0) {
        want_chat += page.text();
        got_chat += joined(*lines);
      }
    }
    state.counters["cer_corpus"] = lq::testing::normalized_error_rate(want_all, got_all);
    state.counters["cer_chat"] = lq::testing::normalized_error_rate(want_chat, got_chat);
  }
  engine->release_idle_nets();
  state.counters["idle_rss_MB"] = status_mb("VmRSS:");
  engine.reset();
  malloc_trim(0);
  cv::setNumThreads(1);
}

// A run's frames: the page scrolled by two thirds of the region a step, so that a frame
// shows a third of the last one again (in the same pixels, elsewhere). The first frame
// is not timed.
void run_scrolled(benchmark::State& state, int size_index) {
  const Size size = kSizes[size_index];
  const int step = size.height * 2 / 3;
  const int frames = int(state.max_iterations) + 1;
  const lq::testing::CorpusPage page = lq::testing::numbered_page(size.width, size.height + frames * step);
  auto engine = lq::ocr::Engine::create(lq::ocr::model_dir(std::nullopt), {});
  engine->start_loading();
  engine->prepare(size.width, size.height);
  while (engine->state().phase == lq::ocr::Engine::Phase::Loading || engine->stats().preparing ||
         !engine->stats().warm) {
    if (engine->state().phase == lq::ocr::Engine::Phase::Failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (engine->state().phase != lq::ocr::Engine::Phase::Ready) {
    state.SkipWithError(engine->state().error.c_str());
    return;
  }
  std::vector<lq::testing::CorpusPage> views;
  for (int k = 0; k < frames; ++k) views.push_back(lq::testing::page_view(page, k * step, size.height));
  if (auto first = engine->recognize(views[0].frame.image); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  const auto before = engine->stats();
  std::size_t k = 1, lines = 0;
  for (auto _ : state) {
    auto got = engine->recognize(views[k++].frame.image);
    if (!got) {
      state.SkipWithError(got.error().c_str());
      return;
    }
    lines += got->size();
  }
  const auto after = engine->stats();
  const double n = double(k - 1);
  state.counters["detect_ms"] = (after.detect_ms - before.detect_ms) / n;
  state.counters["lines_ms"] = (after.recognise_ms - before.recognise_ms) / n;
  state.counters["lines"] = double(lines) / n;
  state.counters["lines_reused"] = double(after.lines_reused - before.lines_reused) / n;
}

}  // namespace

// At each size the plain pipeline and then the engine, so that both figures of a size
// come from the same minutes of a busy machine.
int main(int argc, char** argv) {
  const char* names[] = {"800x600", "1920x1080", "3840x2160"};
  for (int k = 0; k < 3; ++k) {
    benchmark::RegisterBenchmark((std::string("BM_Ocr_Plain/") + names[k]).c_str(),
                                 [k](benchmark::State& s) { run(s, Pipeline::Plain, k); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Ocr_Engine/") + names[k]).c_str(),
                                 [k](benchmark::State& s) { run(s, Pipeline::Engine, k); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(6)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Ocr_Scrolled/") + names[k]).c_str(),
                                 [k](benchmark::State& s) { run_scrolled(s, k); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
