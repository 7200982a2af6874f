// The frame loop's own work per frame on full-HD frames: decoding and fingerprinting
// the PNG, grouping rows, de-duplication, the TXT append, the counters, the task row
// update and the progress event. Whole runs go against the simulated platform with
// cached frames and no delays; the time spent inside the platform calls (serving a
// cached PNG, looking up its lines, the wheel) is measured and taken out. For scale,
// decoding one frame alone is measured as the plain reference. Target: at most 10 ms
// per frame.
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
#include "text/png.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::int64_t kFrames = 30;

// Forwards to the simulated platform and adds up the time spent inside it.
class TimedBackend final : public lq::NativeBackend {
  // Declared first: the overrides below deduce their results from it.
  template <class F>
  auto timed(F f) const {
    const auto t0 = Clock::now();
    auto r = f();
    spent_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return r;
  }

 public:
  explicit TimedBackend(const lq::sim::SimBackend& sim) : sim_(sim) {}
  std::int64_t spent_ns() const { return spent_.load(); }

  nlohmann::json ping() const override { return sim_.ping(); }
  lq::Result<lq::PermissionStatus> permission_status() const override { return timed([&] { return sim_.permission_status(); }); }
  lq::Result<lq::PermissionStatus> refresh_permission_status() const override { return sim_.refresh_permission_status(); }
  nlohmann::json request_permission(const std::string& k) const override { return sim_.request_permission(k); }
  nlohmann::json refresh_and_request_permission(const std::string& k) const override {
    return sim_.refresh_and_request_permission(k);
  }
  lq::NativeDiagnostics diagnostics(const std::filesystem::path& d) const override { return sim_.diagnostics(d); }
  lq::Result<std::vector<lq::DisplayInfo>> list_displays() const override { return sim_.list_displays(); }
  lq::Result<lq::PngBytes> capture_region(const lq::Region& r) const override {
    return timed([&] { return sim_.capture_region(r); });
  }
  lq::Result<std::vector<lq::RecognizedLine>> recognize_png(const lq::PngBytes& png) const override {
    return timed([&] { return sim_.recognize_png(png); });
  }
  lq::Status move_cursor(double x, double y) const override { return timed([&] { return sim_.move_cursor(x, y); }); }
  lq::Status scroll_wheel(std::int64_t n) const override { return timed([&] { return sim_.scroll_wheel(n); }); }

  const lq::sim::SimBackend& sim_;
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

void BM_CaptureLoopPerFrame(benchmark::State& state) {
  lq::sim::SimBackend sim(full_hd_document());
  lq::testing::TempStore store;
  auto preset = lq::save_preset_row(store.store(), lq::PresetInput{"bench", 80, 0, 15, 0.5, 100, 5});
  if (!preset) {
    state.SkipWithError(preset.error().c_str());
    return;
  }
  lq::CaptureOptions options;
  options.region = lq::Region{0, 0, kWidth, kHeight, std::nullopt};
  options.direction = "down";
  options.presetId = preset->id;
  options.maxFrames = kFrames;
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
  std::printf(
      "capture loop, own work: %.2f ms per 1920x1080 frame (target <= 10 ms), %.2fx one PNG decode (%.2f ms);\n"
      "  of it the frame fingerprint (decode, grey, 32x32, MD5) %.2f ms, everything else %.2f ms\n",
      loop_ms, loop_ms / decode_ms, decode_ms, fingerprint_ms, loop_ms - fingerprint_ms);
}
BENCHMARK(BM_CaptureLoopPerFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
