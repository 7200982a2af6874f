// The frame loop's own work per frame on full-HD frames: decoding and fingerprinting
// the PNG, grouping rows, de-duplication, the TXT append, the counters, the task row
// update and the progress event. Whole runs go against the simulated platform with
// cached frames and no delays; the time spent inside the platform calls (serving a
// cached PNG, looking up its lines, the wheel) is measured and taken out. For scale,
// decoding one frame alone is measured as the plain reference. Target: at most 10 ms
// per frame.
//
// Beside them, the shift search of one full-HD frame pair on its own (goal <= 30 ms with
// the rows it compares), and the de-duplication of one frame on its own: a full-HD frame
// of forty rows of a chat (times, senders and replies that repeat) against the frame
// before it, one step of 1,000 pixel rows earlier. Target: under 5 ms.
//
// Also the time from the start of a run to its first captured frame, with automatic
// calibration and with a fixed step: the run's waits (virtual time) plus the work
// done on the way (measured, the simulated platform's included).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "sim_backend.h"
#include "storage/storage.h"
#include "text/frames.h"
#include "text/overlap_dedup.h"
#include "text/png.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::int64_t kFrames = 30;

// Forwards every call to the simulated platform.
class SimForwarder : public lq::NativeBackend {
 public:
  explicit SimForwarder(const lq::sim::SimBackend& sim) : sim_(sim) {}

  nlohmann::json ping() const override { return sim_.ping(); }
  lq::Result<lq::PermissionStatus> permission_status() const override { return sim_.permission_status(); }
  lq::Result<lq::PermissionStatus> refresh_permission_status() const override {
    return sim_.refresh_permission_status();
  }
  nlohmann::json request_permission(const std::string& k) const override { return sim_.request_permission(k); }
  nlohmann::json refresh_and_request_permission(const std::string& k) const override {
    return sim_.refresh_and_request_permission(k);
  }
  lq::NativeDiagnostics diagnostics(const std::filesystem::path& d) const override { return sim_.diagnostics(d); }
  lq::Result<std::vector<lq::DisplayInfo>> list_displays() const override { return sim_.list_displays(); }
  lq::Result<lq::PngBytes> capture_region(const lq::Region& r) const override { return sim_.capture_region(r); }
  lq::Result<std::vector<lq::RecognizedLine>> recognize_png(const lq::PngBytes& png) const override {
    return sim_.recognize_png(png);
  }
  lq::Status move_cursor(double x, double y) const override { return sim_.move_cursor(x, y); }
  lq::Status scroll_wheel(std::int64_t n) const override { return sim_.scroll_wheel(n); }
  lq::Result<lq::PointerState> pointer_state() const override { return sim_.pointer_state(); }

 protected:
  const lq::sim::SimBackend& sim_;
};

// Forwards to the simulated platform and adds up the time spent inside it.
class TimedBackend final : public SimForwarder {
  // Declared first: the overrides below deduce their results from it.
  template <class F>
  auto timed(F f) const {
    const auto t0 = Clock::now();
    auto r = f();
    spent_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return r;
  }

 public:
  using SimForwarder::SimForwarder;
  std::int64_t spent_ns() const { return spent_.load(); }

  lq::Result<lq::PermissionStatus> permission_status() const override {
    return timed([&] { return sim_.permission_status(); });
  }
  lq::Result<lq::PngBytes> capture_region(const lq::Region& r) const override {
    return timed([&] { return sim_.capture_region(r); });
  }
  lq::Result<std::vector<lq::RecognizedLine>> recognize_png(const lq::PngBytes& png) const override {
    return timed([&] { return sim_.recognize_png(png); });
  }
  lq::Status move_cursor(double x, double y) const override {
    return timed([&] { return sim_.move_cursor(x, y); });
  }
  lq::Status scroll_wheel(std::int64_t n) const override {
    return timed([&] { return sim_.scroll_wheel(n); });
  }
  lq::Result<lq::PointerState> pointer_state() const override {
    return timed([&] { return sim_.pointer_state(); });
  }

 private:
  mutable std::atomic<std::int64_t> spent_{0};
};

lq::sim::SimBackend::Config full_hd_document() {
  lq::sim::SimBackend::Config c;
  c.width = kWidth;
  c.viewport_height = kHeight;
  // One step of 25 notches moves 1000 pixels; enough rows for kFrames steps.
  c.rows = lq::sim::numbered_rows(static_cast<int>((kFrames * 1000 + kHeight) / 24 + 1));
  c.cache_frames = true;
  return c;
}

// A run over the whole full-HD view, scrolling down.
lq::CaptureOptions full_hd_run(std::int64_t max_frames) {
  lq::CaptureOptions options;
  options.region = lq::Region{0, 0, kWidth, kHeight, std::nullopt};
  options.direction = "down";
  options.maxFrames = max_frames;
  return options;
}

// The de-duplication's own time per frame: frames of 40 rows 27 pixel rows apart (the
// 1080 rows of the view), each 1,000 pixel rows further down a chat than the one before,
// its rows read as three lines each (time, sender, text) as chat clients draw them.
double dedup_ms_per_frame() {
  constexpr double kPitch = 27, kBox = 19;
  constexpr int kRowsPerFrame = 40, kFramesMeasured = 200;
  const auto doc = lq::sim::conversation_rows(kFramesMeasured * 13 + 20);
  auto frame_at = [&](double offset) {
    std::vector<lq::RecognizedLine> lines;
    const auto first = static_cast<std::size_t>(offset / kPitch);
    for (std::size_t i = first; i < first + kRowsPerFrame + 1 && i < doc.size(); ++i) {
      const double top = static_cast<double>(i) * kPitch + 4 - offset;
      if (top < 0 || top + kBox > kHeight) continue;
      lines.push_back(lq::RecognizedLine{"04:54:" + std::to_string(10 + i % 50), lq::LineBox{10, top, 90, kBox}, 0.95});
      lines.push_back(lq::RecognizedLine{doc[i], lq::LineBox{120, top, 80, kBox}, 0.95});
      lines.push_back(lq::RecognizedLine{"消息正文 " + std::to_string(i % 7), lq::LineBox{220, top, 400, kBox}, 0.95});
    }
    return lines;
  };
  std::vector<std::vector<lq::RecognizedLine>> frames;
  for (int k = 0; k < kFramesMeasured; ++k) frames.push_back(frame_at(k * 1000.0));
  lq::OverlapDedup dedup(false, 15, 0.5);
  std::size_t kept = 0;
  const auto t0 = Clock::now();
  for (std::size_t k = 0; k < frames.size(); ++k) {
    std::optional<lq::FrameShift> shift;
    if (k > 0) shift = lq::FrameShift{1000, 0, kHeight};
    kept += dedup.next_frame(frames[k], kHeight, shift).new_rows.size();
  }
  benchmark::DoNotOptimize(kept);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFramesMeasured;
}

// The shift search of one frame pair, and its share of the decoding: the rows it
// compares are made while the frame is decoded for its fingerprint.
struct ShiftCost {
  double look_ms = 0;    // decode, fingerprint and rows of one frame
  double search_ms = 0;  // the search over a pair of frames' rows
};

ShiftCost shift_cost(const lq::PngBytes& first, const lq::PngBytes& second, std::int64_t step) {
  ShiftCost c;
  constexpr int kTimes = 10;
  auto a = lq::look_at_frame(first);
  auto b = lq::look_at_frame(second);
  if (!a || !b) return c;
  const auto l0 = Clock::now();
  for (int i = 0; i < kTimes; ++i) benchmark::DoNotOptimize(lq::look_at_frame(second));
  c.look_ms = std::chrono::duration<double, std::milli>(Clock::now() - l0).count() / kTimes;
  const auto s0 = Clock::now();
  std::int64_t found = 0;
  for (int i = 0; i < kTimes; ++i) {
    found += lq::measure_frame_shift(a->rows, b->rows, false, static_cast<double>(step)).shift.value_or(-1);
  }
  c.search_ms = std::chrono::duration<double, std::milli>(Clock::now() - s0).count() / kTimes;
  if (found != step * kTimes) {
    std::printf("  (the shift search measured %lld, not %lld)\n", static_cast<long long>(found / kTimes),
                static_cast<long long>(step));
  }
  return c;
}

void BM_CaptureLoopPerFrame(benchmark::State& state) {
  lq::sim::SimBackend sim(full_hd_document());
  lq::testing::TempStore store;
  auto preset = lq::save_preset_row(store.store(), lq::PresetInput{"bench", 80, 0, 15, 0.5, 100, 5});
  if (!preset) {
    state.SkipWithError(preset.error().c_str());
    return;
  }
  lq::CaptureOptions options = full_hd_run(kFrames);
  options.presetId = preset->id;
  options.scrollUnits = 25;

  auto run_once = [&](TimedBackend& backend, int n) {
    sim.set_offset(0);
    lq::CaptureControl control;
    lq::testing::RecordingSink sink;
    lq::testing::FakeRunClock clock;
    options.outputBasename = "bench-" + std::to_string(n);
    auto out = lq::start_capture_run(control, sink, store.store(), backend, options, clock);
    if (!out) state.SkipWithError(out.error().c_str());
    std::filesystem::remove(store.exports() / ("bench-" + std::to_string(n) + ".txt"));
    std::filesystem::remove(store.exports() / ("bench-" + std::to_string(n) + ".md"));
    std::filesystem::remove(store.exports() / ("bench-" + std::to_string(n) + ".json"));
  };
  {
    TimedBackend warm(sim);  // renders and caches every frame once
    run_once(warm, 0);
  }

  // The plain reference: decoding one frame, nothing else.
  const lq::PngBytes frame = sim.render_png(1000);
  const auto d0 = Clock::now();
  for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(lq::decode_png_rgba(frame));
  const double decode_ms = std::chrono::duration<double, std::milli>(Clock::now() - d0).count() / 10;
  // The largest part of the loop's work, on its own.
  const auto f0 = Clock::now();
  for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(lq::frame_fingerprint(frame));
  const double fingerprint_ms = std::chrono::duration<double, std::milli>(Clock::now() - f0).count() / 10;

  const double dedup_ms = dedup_ms_per_frame();
  const ShiftCost shift = shift_cost(sim.render_png(0), sim.render_png(1000), 1000);
  // A whole 8K screen as the region.
  lq::sim::SimBackend::Config huge_config;
  huge_config.width = 7680;
  huge_config.viewport_height = 4320;
  huge_config.row_height = 96;
  huge_config.rows = lq::sim::numbered_rows(120);
  const lq::sim::SimBackend huge(huge_config);
  const ShiftCost huge_shift = shift_cost(huge.render_png(0), huge.render_png(3000), 3000);

  std::int64_t total_ns = 0, platform_ns = 0;
  int n = 1;
  for (auto _ : state) {
    TimedBackend backend(sim);
    const auto t0 = Clock::now();
    run_once(backend, n++);
    total_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    platform_ns += backend.spent_ns();
  }
  const double runs = static_cast<double>(state.iterations());
  const double loop_ms = static_cast<double>(total_ns - platform_ns) / 1e6 / runs / kFrames;
  state.counters["loop_ms_per_frame"] = loop_ms;
  state.counters["platform_ms_per_frame"] = static_cast<double>(platform_ns) / 1e6 / runs / kFrames;
  state.counters["decode_ms"] = decode_ms;
  state.counters["fingerprint_ms"] = fingerprint_ms;
  state.counters["png_kib"] = static_cast<double>(frame.size()) / 1024.0;
  state.counters["dedup_ms"] = dedup_ms;
  state.counters["shift_search_ms"] = shift.search_ms;
  std::printf(
      "capture loop, own work: %.2f ms per 1920x1080 frame (target <= 10 ms), %.2fx one PNG decode (%.2f ms);\n"
      "  of it the frame fingerprint with the shift search's rows (decode, grey, 32x32, MD5, row hashes) %.2f ms\n"
      "    (the fingerprint alone %.2f ms: the rows cost %.2f ms more), everything else %.2f ms\n"
      "  of it the shift search against the previous frame, 1920x1080: %.2f ms, with the rows %.2f ms (goal <= 30 ms)\n"
      "  of it the de-duplication against the previous frame's overlap, 40 rows of three lines: %.3f ms (target < 5 "
      "ms)\n"
      "  (the shift search at 7680x4320, a whole 8K screen: %.1f ms, the frame's decoding with its fingerprint and "
      "rows "
      "%.1f ms)\n",
      loop_ms, loop_ms / decode_ms, decode_ms, shift.look_ms, fingerprint_ms, shift.look_ms - fingerprint_ms,
      loop_ms - shift.look_ms, shift.search_ms, shift.search_ms + shift.look_ms - fingerprint_ms, dedup_ms,
      huge_shift.search_ms, huge_shift.look_ms);
}
BENCHMARK(BM_CaptureLoopPerFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// Forwards to the simulated platform and notes when the run captures its first frame:
// the capture just before the first recognition (calibration captures are never
// recognised), in virtual and in real time.
class FirstFrameProbe final : public SimForwarder {
 public:
  FirstFrameProbe(const lq::sim::SimBackend& sim, lq::testing::FakeRunClock& clock)
      : SimForwarder(sim), clock_(clock) {}

  lq::Result<lq::PngBytes> capture_region(const lq::Region& r) const override {
    last_waits_ms_ = clock_.now_ms();
    last_at_ = Clock::now();
    return sim_.capture_region(r);
  }
  lq::Result<std::vector<lq::RecognizedLine>> recognize_png(const lq::PngBytes& png) const override {
    if (!seen_) {
      seen_ = true;
      waits_ms_ = last_waits_ms_;
      at_ = last_at_;
    }
    return sim_.recognize_png(png);
  }

  // The run's waits, and the real time from `start`, until its first frame.
  std::int64_t waits_ms() const { return waits_ms_; }
  double work_ms(Clock::time_point start) const {
    return std::chrono::duration<double, std::milli>(at_ - start).count();
  }

 private:
  lq::testing::FakeRunClock& clock_;
  mutable std::int64_t last_waits_ms_ = 0, waits_ms_ = 0;
  mutable Clock::time_point last_at_{}, at_{};
  mutable bool seen_ = false;
};

void BM_FirstFrameAfterStart(benchmark::State& state) {
  const bool calibrated = state.range(0) == 0;
  auto config = full_hd_document();
  config.cache_frames = false;  // every frame is drawn and encoded, as a capture makes it
  lq::sim::SimBackend sim(config);
  lq::testing::TempStore store;
  auto preset = lq::load_preset(store.store(), std::nullopt);
  if (!preset) {
    state.SkipWithError(preset.error().c_str());
    return;
  }
  lq::CaptureOptions options = full_hd_run(1);
  if (!calibrated) options.scrollUnits = 13;

  double total_ms = 0, waits_ms = 0;
  int n = 0;
  for (auto _ : state) {
    sim.set_offset(0);
    lq::CaptureControl control;
    lq::testing::RecordingSink sink;
    lq::testing::FakeRunClock clock;
    FirstFrameProbe probe(sim, clock);
    options.outputBasename = "first-" + std::to_string(n++);
    const auto t0 = Clock::now();
    auto out = lq::start_capture_run(control, sink, store.store(), probe, options, clock);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    waits_ms += static_cast<double>(probe.waits_ms());
    total_ms += static_cast<double>(probe.waits_ms()) + probe.work_ms(t0);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["to_first_frame_ms"] = total_ms / runs;
  state.counters["waits_ms"] = waits_ms / runs;
  const double work = (total_ms - waits_ms) / runs;
  if (calibrated) {
    std::printf(
        "first frame after the start, automatic calibration: %.0f ms (waits %.0f ms, work %.0f ms; goal <= "
        "300 + 1300 ms of calibration, the way back (the preset's render delay of %lld ms), + 500 ms = "
        "%lld ms)\n",
        total_ms / runs, waits_ms / runs, work, static_cast<long long>(preset->renderDelayMs),
        static_cast<long long>(300 + 1300 + preset->renderDelayMs + 500));
  } else {
    std::printf("first frame after the start, fixed step: %.0f ms (waits %.0f ms, work %.0f ms; goal <= 500 ms)\n",
                total_ms / runs, waits_ms / runs, work);
  }
}
BENCHMARK(BM_FirstFrameAfterStart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
