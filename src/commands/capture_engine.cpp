// The start of a run (the checks, the task row, the scroll calibration) and its end
// when it fails; the frame loop itself is in capture_loop.cpp.
#include "commands/capture_engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "commands/capture_steps.h"
#include "storage/storage.h"
#include "text/frames.h"

namespace lq {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCalibrationRender{1300};
constexpr std::int64_t kCalibrationChunk = 5;
constexpr std::int64_t kCalibrationShortNotches = 2;

}  // namespace

Direction parse_direction(std::string_view word) {
  if (word == "up") return Direction::Up;
  if (word == "down") return Direction::Down;
  return Direction::Other;
}

std::int64_t scroll_units_for(double region_height, std::int64_t overlap_px, double pixels_per_notch) {
  double q = std::floor((region_height - static_cast<double>(overlap_px)) / pixels_per_notch);
  if (std::isnan(q) || q < 1.0) q = 1.0;
  if (q > 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(q);
}

Calibration calibrate_scroll(const NativeBackend& native, const Region& region, Direction direction,
                             milliseconds way_back_wait, CaptureControl& control, RunClock& clock,
                             const CoverHold& hold) {
  const Calibration cancelled{kDefaultPixelsPerNotch, std::nullopt};
  auto failed = [](std::string text) { return Calibration{kDefaultPixelsPerNotch, std::move(text)}; };
  const std::int64_t sign = direction == Direction::Up ? 1 : -1;
  // Before each capture; an answer ends the calibration with it.
  auto hold_before_capture = [&]() -> std::optional<Calibration> {
    auto clear = hold.wait_until_clear();
    if (!clear) return failed(clear.error());
    if (*clear == HoldEnd::Cancelled) return cancelled;
    return std::nullopt;
  };

  if (auto ended = hold_before_capture()) return *ended;
  auto first = native.capture_region(region);
  if (!first) return failed(first.error());

  // Everything turned from here on is turned back before the run starts.
  std::int64_t turned_total = 0;
  auto turn_back = [&] {
    if (turned_total == 0) return true;
    auto back = turn_wheel(native, region, control, clock, -turned_total, kCalibrationChunk, hold);
    return back.ok() && *back && clock.sleep(control, std::max(way_back_wait, milliseconds(0)));
  };

  // A short turn only (see the header): a long one can carry the content past the view.
  auto turned = turn_wheel(native, region, control, clock, sign * kCalibrationShortNotches, kCalibrationChunk, hold,
                           &turned_total);
  if (!turned) {
    turn_back();
    return failed(turned.error());
  }
  if (!*turned) return cancelled;
  if (!clock.sleep(control, kCalibrationRender)) return cancelled;
  if (auto ended = hold_before_capture()) {
    if (ended->warning) turn_back();
    return *ended;
  }
  auto second = native.capture_region(region);
  if (!second) {
    turn_back();
    return failed(second.error());
  }
  auto offset = estimate_scroll_offset(*first, *second);
  if (!offset) {
    turn_back();
    return failed(offset.error());
  }
  if (*offset == 0) {
    // Frames of 20 rows or less, or of no width, measure 0 although the content moved;
    // only equal frames say that it stayed where it was.
    auto stayed = same_grey_frames(*first, *second);
    if (!stayed || !*stayed) (void)turn_back();
    return Calibration{kDefaultPixelsPerNotch, std::nullopt};
  }
  const double pixels_per_notch = static_cast<double>(*offset) / static_cast<double>(kCalibrationShortNotches);

  const Calibration measured{pixels_per_notch, std::nullopt};
  // A failing way back surfaces again at the loop's first wheel call.
  (void)turn_back();
  return measured;
}

namespace {

constexpr milliseconds kFinishRetryFor{10000};
constexpr milliseconds kFinishRetryGap{1000};

// The "failed" end of a run whose row the store refused to finish (a full disk, a lock
// another program holds): tried again every second for ten seconds of the run's clock,
// then kept by the store, which writes it as soon as it can (storage.h).
Status finish_refused_row(Storage& storage, RunClock& clock, std::int64_t task_id, std::int64_t elapsed,
                          const std::string& error) {
  // The waits between tries must not end on the run's cancel: the run is over.
  CaptureControl quiet;
  const auto start = clock.monotonic_now();
  while (clock.monotonic_now() - start < kFinishRetryFor && clock.sleep(quiet, kFinishRetryGap)) {
    if (finish_task(storage, task_id, kTaskFailed, elapsed, error)) return {};
  }
  return finish_task_or_keep(storage, task_id, kTaskFailed, elapsed, error);
}

// Everything of a start after the control record was reset. `task_id` is set once the
// task row exists, so that the caller can record a failure in it.
Result<CaptureOutcome> start_stages(CaptureControl& control, EventSink& app, Storage& storage,
                                    const NativeBackend& native, CaptureOptions& options, RunClock& clock,
                                    const RunDesktop& desktop, std::optional<std::int64_t>& task_id,
                                    std::chrono::steady_clock::time_point& started_at) {
  // The word itself goes into the task row; the run works with what it means.
  const Direction direction = parse_direction(options.direction);
  LQ_ASSIGN_OR_RETURN(auto perms, native.permission_status());
  if (perms.screenRecording != "granted") return err(std::string(kScreenRecordingPermissionRequired));
  if (perms.accessibility != "granted") return err(std::string(kAccessibilityPermissionRequired));

  LQ_ASSIGN_OR_RETURN(auto preset, load_preset(storage, options.presetId));

  const std::string base = options.outputBasename ? *options.outputBasename : output_basename_at(clock.utc_now_ms());
  LQ_ASSIGN_OR_RETURN(auto paths, output_paths_for(storage.data_dir(), base));
  LQ_RETURN_IF_ERROR(create_fresh_output_files(paths));

  CaptureOptions row_options = options;
  row_options.presetId = preset.id;
  LQ_ASSIGN_OR_RETURN(auto id, insert_task(storage, row_options, paths.txt, preset.id));
  task_id = id;
  started_at = clock.monotonic_now();  // for a failure before the run's time starts

  {
    // Publishing the id opens the run to pause and resume; the first event goes out
    // in the same holding, so it comes before any of theirs.
    auto g = control.mutex.lock_checked();
    LQ_RETURN_IF_ERROR(g);
    control.task_id = id;
    LQ_RETURN_IF_ERROR(emit_progress(app, progress(id, 0, 0, 0, kTaskRunning, std::string(kCaptureStartedMessage))));
  }
  // The run's time starts once its first event is out.
  started_at = clock.monotonic_now();

  std::int64_t units = 0;
  std::optional<double> pixels_per_notch;  // measured
  if (options.scrollUnits && *options.scrollUnits > 0) {
    units = *options.scrollUnits;
  } else {
    // The view comes back to where the user left it, which the target renders like any
    // scroll step: the way back waits the preset's render delay.
    auto cal = calibrate_scroll(native, options.region, direction, milliseconds(preset.renderDelayMs), control, clock,
                                CoverHold(desktop.region_covered, control, app, clock, &native, desktop.call_person));
    if (cal.warning) {
      auto s =
          emit_working_progress(control, app, id, 0, 0, 0, "滚动校准失败，已使用默认值 40 像素/单位。" + *cal.warning);
      LQ_RETURN_IF_ERROR(s);
    }
    units = scroll_units_for(options.region.height, preset.overlapPx, cal.pixels_per_notch);
    if (!cal.warning) pixels_per_notch = cal.pixels_per_notch;
  }

  return run_capture_loop(CaptureRun{
      .frames = {},
      .native = native,
      .region = options.region,
      .direction = direction,
      .max_frames = options.maxFrames,
      .control = control,
      .render_delay_ms = preset.renderDelayMs,
      .row_merge_threshold = preset.rowMergeThreshold,
      .confidence_threshold = preset.confidenceThreshold,
      .scroll_chunk = preset.scrollChunk,
      .max_empty_frames = preset.maxEmptyFrames,
      .storage = storage,
      .task_id = id,
      .app = app,
      .pixels_per_notch = pixels_per_notch,
      .txt_path = paths.txt,
      .md_path = paths.md,
      .json_path = paths.json,
      .scroll_units = units,
      .started_at = started_at,
      .clock = clock,
      .rows_per_frame = {},
      .desktop = desktop,
  });
}

}  // namespace

Result<CaptureOutcome> run_claimed_capture(CaptureControl& control, EventSink& app, Storage& storage,
                                           const NativeBackend& native, CaptureOptions options, RunClock& clock,
                                           const RunDesktop& desktop) {
  // The common exit, also when something throws.
  struct CommonExit {
    CaptureControl& control;
    ~CommonExit() { release_capture_run(control); }
  } common_exit{control};

  std::optional<std::int64_t> task_id;
  auto started_at = clock.monotonic_now();
  Result<CaptureOutcome> result = err("");
  try {
    result = start_stages(control, app, storage, native, options, clock, desktop, task_id, started_at);
  } catch (const std::exception& e) {
    result = err(e.what());
  } catch (...) {
    result = err("采集任务意外中止");
  }
  if (result.ok() || !task_id) return result;

  // A failure once the task row exists: the row ends "failed", never "running".
  {
    auto g = control.mutex.lock();
    if (!g.poisoned()) control.finishing = true;
  }
  try {
    const std::int64_t elapsed = elapsed_ms(clock, started_at);
    const Status written = finish_task(storage, *task_id, kTaskFailed, elapsed, result.error());
    (void)emit_progress(app, progress(*task_id, 0, 0, 0, kTaskFailed, result.error()));
    if (!written) (void)finish_refused_row(storage, clock, *task_id, elapsed, result.error());
  } catch (...) {
    // Recording the failure is best effort; the loop's error stays the answer.
  }
  return result;
}

Result<CaptureOutcome> start_capture_run(CaptureControl& control, EventSink& app, Storage& storage,
                                         const NativeBackend& native, CaptureOptions options, RunClock& clock,
                                         const RunDesktop& desktop) {
  LQ_RETURN_IF_ERROR(claim_capture_run(control));
  return run_claimed_capture(control, app, storage, native, std::move(options), clock, desktop);
}

Result<nlohmann::json> capture_task_body(CaptureControlPtr control, StoragePtr storage, NativeBackendPtr native,
                                         EventSinkPtr app, CaptureOptions options, RunClock& clock,
                                         RunDesktop desktop) {
  auto run = run_claimed_capture(*control, *app, *storage, *native, std::move(options), clock, desktop);
  desktop = {};
  control.reset();
  storage.reset();
  native.reset();
  app.reset();
  LQ_RETURN_IF_ERROR(run);
  return nlohmann::json{{"taskId", run->task_id}, {"outputPath", run->txt_path.string()}};
}

}  // namespace lq
