// A long run against the simulated platform: 2,000 frames, each bringing two new rows
// into view. The cost of one frame must not grow with the length of the run (the last
// frames take about as long as the first ones) and neither must the memory that one
// frame leaves behind (only the rows it added, never its pixels).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "sim_backend.h"
#include "storage/storage.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LQ_LOAD_TEST_SANITIZED 1
#endif

namespace lq {
namespace {

constexpr int kFrames = 2000;
constexpr int kWindow = 100;  // frames at each end that are compared
constexpr std::int64_t kRowHeight = 24;
constexpr std::int64_t kRowsPerStep = 2;

// CPU time of the calling thread: the run is on the test thread, and other work on the
// machine (a parallel build, say) then leaves the figures alone.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Notes when each frame's progress event goes out and how much heap is in use then.
class TimingSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override {
    if (event != "capture:progress") return {};
    const auto p = testing::parse_progress(payload_json);
    if (p.status != "running" || p.message || p.frameCount == 0) return {};
    std::lock_guard lock(mu_);
    times_.push_back(thread_cpu_time());
    heap_.push_back(heap_in_use());
    return {};
  }

  std::vector<std::chrono::nanoseconds> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }
  std::vector<std::size_t> heap() const {
    std::lock_guard lock(mu_);
    return heap_;
  }

  static std::size_t heap_in_use() {
#if defined(__GLIBC__) && !defined(LQ_LOAD_TEST_SANITIZED)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> times_;
  std::vector<std::size_t> heap_;
};

// The mean of the fastest quarter of the durations. Load on the machine only ever adds
// to a frame's time (cache and memory bandwidth shared with other processes reach even
// the thread's CPU time), so the fastest frames of each window are the ones that show
// what a frame costs; a slowdown of every frame still moves them.
double fastest_quarter_mean_us(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  us.resize(us.size() / 4);
  return std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
}

TEST(CaptureLoad, TwoThousandFramesKeepTheirCostAndMemoryFlat) {
#if defined(LQ_LOAD_TEST_SANITIZED)
  GTEST_SKIP() << "timings and heap figures mean nothing under a sanitizer";
#endif
  sim::SimBackend::Config config;
  config.rows = sim::numbered_rows(static_cast<int>(kFrames * kRowsPerStep + 40));
  config.row_height = static_cast<std::uint32_t>(kRowHeight);
  config.viewport_height = 240;
  config.pixels_per_notch = kRowHeight;  // one notch, one row
  sim::SimBackend sim(config);
  testing::TempStore store;
  auto preset = save_preset_row(store.store(), PresetInput{"长时间采集", 80, 0, 15, 0.5, 5, 5});
  ASSERT_TRUE(preset) << preset.error();

  CaptureOptions options;
  options.region =
      Region{0, 0, static_cast<double>(config.width), static_cast<double>(config.viewport_height), std::nullopt};
  options.direction = "down";
  options.presetId = preset->id;
  options.maxFrames = kFrames;
  options.scrollUnits = kRowsPerStep;
  options.outputBasename = "load";

  CaptureControl control;
  TimingSink sink;
  testing::FakeRunClock clock;
  const std::size_t heap_before = TimingSink::heap_in_use();
  auto out = start_capture_run(control, sink, store.store(), sim, options, clock);
  ASSERT_TRUE(out) << out.error();

  // Every frame was processed and every row of the document reached the TXT once.
  const auto times = sink.times();
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kFrames));
  const auto task = store.task(out->task_id);
  EXPECT_EQ(task.status, "completed");
  EXPECT_EQ(task.frameCount, kFrames);
  const auto lines = testing::read_lines(out->txt_path);
  EXPECT_EQ(static_cast<std::int64_t>(lines.size()), task.lineCount);
  EXPECT_EQ(static_cast<std::int64_t>(lines.size()),
            static_cast<std::int64_t>(sim.rows_visible_at(0).size()) + (kFrames - 1) * kRowsPerStep);

  std::vector<double> frame_us;
  for (std::size_t i = 1; i < times.size(); ++i)
    frame_us.push_back(std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count());
  const double first = fastest_quarter_mean_us({frame_us.begin(), frame_us.begin() + kWindow});
  const double last = fastest_quarter_mean_us({frame_us.end() - kWindow, frame_us.end()});
  RecordProperty("first_frames_us", std::to_string(first));
  RecordProperty("last_frames_us", std::to_string(last));
  // A frame whose cost grows with the run (a pass over every row or frame so far) would
  // make the last frames many times slower than the first; twice leaves room for a busy
  // machine.
  EXPECT_LE(last, first * 2.0) << "first " << kWindow << " frames: " << first << " us each, last " << kWindow << ": "
                               << last << " us each";

#if defined(__GLIBC__) && !defined(LQ_LOAD_TEST_SANITIZED)
  // What a frame may keep: its two new rows (de-duplication key, frame record) and
  // their share of the bookkeeping; far less than one frame's pixels.
  const auto heap = sink.heap();
  const auto grown = static_cast<double>(heap.back()) - static_cast<double>(heap[kWindow]);
  const double per_frame = grown / static_cast<double>(kFrames - kWindow);
  const double png_bytes = static_cast<double>(sim.render_png(0).size());
  RecordProperty("heap_bytes_per_frame", std::to_string(per_frame));
  EXPECT_LT(per_frame, 2048.0) << "the heap grew by " << grown << " bytes over " << kFrames - kWindow
                               << " frames (one PNG is " << png_bytes << " bytes)";
  EXPECT_LT(heap.back() - std::min(heap.back(), heap_before), std::size_t{16} << 20);
#else
  (void)heap_before;
#endif
}

}  // namespace
}  // namespace lq
