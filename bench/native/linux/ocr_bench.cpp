// The OCR engine on rendered 800x600 pages, beside the plain pipeline in the same run:
// one detection net for the whole frame, one recognition net per width, lines one after
// another, OpenCV's own threads inside each forward. Each benchmark builds its engine, loads it, reads every page of the
// corpus once (character error rate, whitespace removed, NFKC), then times dense pages
// of about 26 lines. Memory: the process's peak RSS from the engine's load through the
// timed pages, and its RSS once the idle nets are released (between two runs).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "char_error_rate.h"
#include "native/linux/ocr_engine.h"
#include "native/linux/ocr_models.h"
#include "ocr_corpus.h"

namespace {

using Clock = std::chrono::steady_clock;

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

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string joined(const std::vector<lq::RecognizedLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += l.text + "\n";
  return s;
}

void run_engine(benchmark::State& state, lq::ocr::EngineOptions options, int opencv_threads) {
  const auto corpus = lq::testing::ocr_corpus();
  std::vector<lq::testing::CorpusPage> dense;
  for (int v = 0; v < 4; ++v) dense.push_back(lq::testing::dense_page(v));

  malloc_trim(0);
  reset_peak_rss();
  const auto t0 = Clock::now();
  auto engine = lq::ocr::Engine::create(lq::ocr::model_dir(std::nullopt), std::move(options));
  engine->start_loading();
  // The engine runs OpenCV on one thread; the plain pipeline lets OpenCV parallelise
  // every forward instead.
  if (opencv_threads > 0) cv::setNumThreads(opencv_threads);
  while (engine->state().phase == lq::ocr::Engine::Phase::Loading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (engine->state().phase != lq::ocr::Engine::Phase::Ready) {
    state.SkipWithError(engine->state().error.c_str());
    return;
  }
  // A run starts after the warm nets are in (the program loads them while it starts);
  // its first page still meets a detection net new to the page's size.
  while (!engine->stats().warm) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double warm_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto t1 = Clock::now();
  auto first = engine->recognize(dense[0].frame.image);
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }

  std::string want, got, want_chat, got_chat;
  for (const auto& page : corpus) {
    auto lines = engine->recognize(page.frame.image);
    if (!lines) {
      state.SkipWithError(lines.error().c_str());
      return;
    }
    want += page.text();
    got += joined(*lines);
    if (page.name.rfind("chat", 0) == 0) {
      want_chat += page.text();
      got_chat += joined(*lines);
    }
  }
  for (const auto& page : dense) (void)engine->recognize(page.frame.image);  // every width of the pages in place

  std::size_t i = 0, lines = 0;
  const auto before = engine->stats();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    auto got_lines = engine->recognize(dense[i++ % dense.size()].frame.image);
    if (got_lines) lines += got_lines->size();
  }
  state.counters["lines_per_page"] = double(lines) / double(i);
  // CPU time a page costs on all threads: with no other load, eight cores need at
  // least an eighth of it.
  state.counters["cpu_ms_per_page"] = (process_cpu_ms() - cpu_before) / double(i);
  const auto after = engine->stats();
  state.counters["detect_ms"] = (after.detect_ms - before.detect_ms) / double(i);
  state.counters["lines_ms"] = (after.recognise_ms - before.recognise_ms) / double(i);
  state.counters["cer"] = lq::testing::normalized_error_rate(want, got);
  state.counters["cer_chat"] = lq::testing::normalized_error_rate(want_chat, got_chat);
  state.counters["peak_rss_MB"] = status_mb("VmHWM:");
  state.counters["nets"] = double(engine->stats().nets);
  state.counters["loads"] = double(engine->stats().loads);
  engine->release_idle_nets();
  state.counters["idle_rss_MB"] = status_mb("VmRSS:");
  state.counters["ready_ms"] = ready_ms;
  state.counters["warm_ms"] = warm_ms;
  state.counters["first_page_ms"] = first_ms;
  engine.reset();
  malloc_trim(0);
  cv::setNumThreads(1);
}

void BM_OcrDensePage_Engine(benchmark::State& state) { run_engine(state, lq::ocr::EngineOptions{}, 0); }

void BM_OcrDensePage_PlainSerial(benchmark::State& state) {
  lq::ocr::EngineOptions plain;
  plain.workers = 1;
  plain.nets_per_width = 1;
  plain.max_nets = 64;
  plain.detection_in_bands = false;
  for (int w : lq::ocr::rec_widths()) plain.warm_widths.push_back(w);
  run_engine(state, plain, int(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))));
}

}  // namespace

BENCHMARK(BM_OcrDensePage_PlainSerial)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_OcrDensePage_Engine)->Unit(benchmark::kMillisecond)->Iterations(16)->UseRealTime();

BENCHMARK_MAIN();
