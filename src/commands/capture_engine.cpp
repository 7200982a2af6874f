#include "commands/capture_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "base/rounding.h"
#include "storage/storage.h"
#include "text/frames.h"
#include "text/overlap_dedup.h"
#include "text/unicode.h"

namespace lq {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPausePoll{150};
constexpr milliseconds kLoadingRetryWait{2000};
constexpr milliseconds kWheelGap{20};
constexpr milliseconds kCalibrationRender{1300};
constexpr std::int64_t kCalibrationChunk = 5;
constexpr std::int64_t kCalibrationShortNotches = 2;
constexpr int kLowConfidenceFramesBeforePause = 3;

std::int64_t elapsed_ms(RunClock& clock, std::chrono::steady_clock::time_point since) {
  const auto d = clock.monotonic_now() - since;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(d).count());
}

// Turns the wheel over `region` by `notches` in calls of at most `chunk` notches, all
// with the sign of `notches`, sleeping 20 ms between two calls; each call waits first
// while `hold` holds, and borrows the pointer for its notches only (a call that finds
// the pointer held, a button pressed just then, sends nothing and is made again after
// the hold). Answers false when a cancel cut the step short (the remaining calls are
// not made). `done`, when given, gets the notches of the calls that went through,
// whatever the answer.
Result<bool> turn_wheel(const NativeBackend& native, const Region& region, CaptureControl& control, RunClock& clock,
                        std::int64_t notches, std::int64_t chunk, const CoverHold& hold,
                        std::int64_t* done = nullptr) {
  const std::int64_t sign = notches < 0 ? -1 : 1;
  // |INT64_MIN| does not fit; no caller passes it, but stay defined.
  std::uint64_t remaining = notches < 0 ? 0 - static_cast<std::uint64_t>(notches) : static_cast<std::uint64_t>(notches);
  const auto step = static_cast<std::uint64_t>(std::max<std::int64_t>(chunk, 1));
  bool first = true;
  while (remaining > 0) {
    if (!first && !clock.sleep(control, kWheelGap)) return false;
    first = false;
    LQ_ASSIGN_OR_RETURN(auto clear, hold.wait_until_clear());
    if (clear == HoldEnd::Cancelled) return false;
    const std::uint64_t n = std::min(step, remaining);
    LQ_ASSIGN_OR_RETURN(auto sent, native.scroll_wheel_over(region, sign * static_cast<std::int64_t>(n)));
    if (!sent) continue;
    remaining -= n;
    if (done != nullptr) *done += sign * static_cast<std::int64_t>(n);
  }
  return true;
}

// `paused`; false when the lock is poisoned (a cancel then ends the run).
bool is_paused(CaptureControl& control) {
  auto g = control.mutex.lock();
  return !g.poisoned() && control.paused;
}

// Holds the loop while it is paused; leaves on resume, on cancel or on a poisoned
// lock. Resume and cancel notify `wake`, so the poll interval only bounds a miss.
void wait_while_paused(CaptureControl& control) {
  auto g = control.mutex.lock();
  while (!g.poisoned() && control.paused && !control.cancel_requested) {
    control.wake.wait_for(g.unique_lock(), kPausePoll);
  }
}

CaptureProgress progress(std::int64_t task_id, std::int64_t frames, std::int64_t lines, std::int64_t dups,
                         std::string_view status, std::optional<std::string> message = std::nullopt) {
  return CaptureProgress{task_id, frames, lines, dups, std::string(status), std::move(message)};
}

// Sends a progress event of a working run. Its status follows the pause flag, read
// under the same holding of the control lock in which the event is queued, so the
// front end never sees "running" after the "paused" of a pause that already holds
// the loop (and a later pause or resume event always comes after it).
Status emit_working_progress(CaptureControl& control, EventSink& app, std::int64_t task_id, std::int64_t frames,
                             std::int64_t lines, std::int64_t dups, std::optional<std::string> message = std::nullopt) {
  auto g = control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  return emit_progress(app, progress(task_id, frames, lines, dups, control.paused ? kTaskPaused : kTaskRunning,
                                     std::move(message)));
}

struct Recognized {
  std::vector<RecognizedLine> lines;
  std::vector<std::string> rows;
  bool low = false;
};

Result<Recognized> recognize(const CaptureRun& run, const PngBytes& png) {
  LQ_ASSIGN_OR_RETURN(auto lines, run.native.recognize_png(png));
  Recognized r;
  r.lines = std::move(lines);
  r.low = is_low_confidence_frame(r.lines, run.confidence_threshold);
  r.rows = merge_rows(r.lines, static_cast<double>(run.row_merge_threshold), run.confidence_threshold);
  return r;
}

// The finishing stage: outputs, then the task row and the last event. The run marks
// itself finishing under the control lock first, so a pause or resume that comes
// later leaves the finished row and the event sequence alone.
Result<CaptureOutcome> finish_run(CaptureRun& run, std::int64_t frame_counter, std::int64_t line_total,
                                  std::int64_t dedup_total, bool& txt_reversed) {
  if (run.direction == "up" && line_total > 0) {
    LQ_RETURN_IF_ERROR(reverse_txt_file(run.txt_path, run.rows_per_frame));
    txt_reversed = true;
  }
  LQ_ASSIGN_OR_RETURN(auto lines, read_txt_lines(run.txt_path));
  LQ_RETURN_IF_ERROR(write_markdown(run.md_path, lines));
  LQ_RETURN_IF_ERROR(write_frames_json(run.json_path, reverse_frames_unless_down(std::move(run.frames), run.direction)));
  bool cancelled = true;  // a poisoned lock reads as a cancel request
  {
    auto g = run.control.mutex.lock();
    if (!g.poisoned()) {
      run.control.finishing = true;
      cancelled = run.control.cancel_requested;
    }
  }
  const std::string_view status = cancelled ? kTaskCancelled : kTaskCompleted;
  LQ_RETURN_IF_ERROR(finish_task(run.storage, run.task_id, status, elapsed_ms(run.clock, run.started_at), std::nullopt));
  LQ_RETURN_IF_ERROR(emit_progress(run.app, progress(run.task_id, frame_counter, line_total, dedup_total, status)));
  return CaptureOutcome{run.task_id, run.txt_path};
}

// The automatic pause after a frame of low-confidence lines: the flag, the task row
// and the event change together under the control lock (control, then store), so a
// resume can neither slip in between nor be overwritten by a late "paused".
Status pause_automatically(CaptureRun& run, std::int64_t frame_counter, std::int64_t line_total,
                           std::int64_t dedup_total) {
  auto g = run.control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  if (run.control.cancel_requested) return {};  // the next pass ends the run
  run.control.paused = true;
  if (auto s = update_task_counts(run.storage, run.task_id, frame_counter, line_total); !s) return s;
  if (auto s = set_task_status(run.storage, run.task_id, kTaskPaused); !s) return s;
  return emit_progress(run.app, progress(run.task_id, frame_counter, line_total, dedup_total, kTaskPaused,
                                         std::string(kLowConfidencePauseMessage)));
}

}  // namespace

bool is_low_confidence_frame(const std::vector<RecognizedLine>& lines, double confidence_threshold) {
  bool any = false;
  for (const auto& l : lines) {
    if (trim_unicode_space(l.text).empty()) continue;
    any = true;
    if (!(l.confidence < confidence_threshold)) return false;
  }
  return any;
}

std::int64_t scroll_units_for(double region_height, std::int64_t overlap_px, double pixels_per_notch) {
  double q = std::floor((region_height - static_cast<double>(overlap_px)) / pixels_per_notch);
  if (std::isnan(q) || q < 1.0) q = 1.0;
  if (q > 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(q);
}

Calibration calibrate_scroll(const NativeBackend& native, const Region& region, std::string_view direction,
                             milliseconds way_back_wait, CaptureControl& control, RunClock& clock,
                             const CoverHold& hold) {
  const Calibration cancelled{kDefaultPixelsPerNotch, std::nullopt};
  auto failed = [](std::string text) { return Calibration{kDefaultPixelsPerNotch, std::move(text)}; };
  const std::int64_t sign = direction == "up" ? 1 : -1;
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
  auto turned =
      turn_wheel(native, region, control, clock, sign * kCalibrationShortNotches, kCalibrationChunk, hold,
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

// The rows still held at the last frame's leading edge when the run ends, fails or is
// cancelled: no other frame shows them, so they are written from that frame's reading,
// as a block of their own (the last frame's record takes their lines: above its own
// for "up", below them otherwise).
Status write_held_rows(CaptureRun& run, OverlapDedup& dedup, bool up, std::int64_t& line_total) {
  const OverlapDedup::FrameResult held = dedup.take_held();
  if (held.new_rows.empty() || run.frames.empty()) return {};
  if (auto s = append_txt_lines(run.txt_path, held.new_rows); !s) return s;
  line_total += static_cast<std::int64_t>(held.new_rows.size());
  run.rows_per_frame.push_back(held.new_rows.size());
  auto& lines = run.frames.back().lines;
  lines.insert(up ? lines.begin() : lines.end(), held.new_lines.begin(), held.new_lines.end());
  {
    auto g = run.control.mutex.lock_checked();
    LQ_RETURN_IF_ERROR(g);
    run.control.line_count = line_total;
  }
  return update_task_counts(run.storage, run.task_id, static_cast<std::int64_t>(run.frames.back().frame_no),
                            line_total);
}

// The window under the region went away: the run fails with its text, and the TXT file
// keeps every row read before, those still held at the last frame's edge too.
Error fail_keeping_rows(CaptureRun& run, OverlapDedup& dedup, bool up, std::int64_t& line_total) {
  LQ_RETURN_IF_ERROR(write_held_rows(run, dedup, up, line_total));
  return err(std::string(kTargetWindowClosedMessage));
}

Result<CaptureOutcome> passes_then_finish(CaptureRun& run, bool& txt_reversed) {
  const CoverHold hold(run.desktop.region_covered, run.control, run.app, run.clock, &run.native,
                       run.desktop.call_person);
  auto target_gone = [&run] { return run.desktop.target_gone && run.desktop.target_gone(); };

  std::int64_t frame_counter = 0;
  std::int64_t line_total = 0;
  std::int64_t dedup_total = 0;
  std::int64_t same_frame_count = 0;
  int low_confidence_streak = 0;
  std::optional<std::string> previous_fingerprint;
  const std::int64_t notches = run.direction == "up" ? run.scroll_units : -run.scroll_units;
  const bool up = run.direction == "up";
  std::optional<double> expected_shift;
  if (run.pixels_per_notch) expected_shift = static_cast<double>(run.scroll_units) * *run.pixels_per_notch;
  // Each processed frame's shift against the one before, from the pixels; the
  // de-duplication pairs the two frames' rows under it.
  ShiftTracker shifts(up, expected_shift);
  OverlapDedup dedup(up, static_cast<double>(run.row_merge_threshold), run.confidence_threshold);
  // A run that fails still writes the rows it held (they were new); once the loop ends
  // otherwise, the finishing stage writes them and this finds none.
  struct HeldOnFailure {
    CaptureRun& run;
    OverlapDedup& dedup;
    bool up;
    std::int64_t& line_total;
    ~HeldOnFailure() {
      try {
        (void)write_held_rows(run, dedup, up, line_total);
      } catch (...) {
        // Best effort on the way out; the run's own error stays the answer.
      }
    }
  } held_on_failure{run, dedup, up, line_total};
  bool scrolled = false;  // the wheel turned since the last frame
  const auto render_delay = milliseconds(std::max<std::int64_t>(run.render_delay_ms, 0));

  while (true) {
    if (is_cancel_requested(run.control)) break;
    wait_while_paused(run.control);
    if (is_cancel_requested(run.control)) break;
    LQ_ASSIGN_OR_RETURN(auto clear, hold.wait_until_clear());
    if (clear == HoldEnd::Cancelled) break;
    // A pause given during the hold holds the pass before its capture.
    if (clear == HoldEnd::Held && is_paused(run.control)) continue;
    if (target_gone()) return fail_keeping_rows(run, dedup, up, line_total);

    ++frame_counter;
    if (run.max_frames && *run.max_frames > 0 && frame_counter > *run.max_frames) break;

    auto png = run.native.capture_region(run.region);
    LQ_RETURN_IF_ERROR(png);
    // A target that draws a scroll step later than the render delay (a busy machine)
    // shows the last frame once more; taken as the view at rest, the next step would
    // carry the content on by two steps, past the region, and what lay between would
    // never be read. The view that stayed gets one render delay more.
    auto look = look_at_frame(*png);
    LQ_RETURN_IF_ERROR(look);
    if (scrolled && previous_fingerprint && *previous_fingerprint == look->fingerprint) {
      if (!run.clock.sleep(run.control, render_delay)) break;
      LQ_ASSIGN_OR_RETURN(auto clear_later, hold.wait_until_clear());
      if (clear_later == HoldEnd::Cancelled) break;
      png = run.native.capture_region(run.region);
      LQ_RETURN_IF_ERROR(png);
      look = look_at_frame(*png);
      LQ_RETURN_IF_ERROR(look);
    }
    scrolled = false;
    // A window that went while the frame was taken leaves what lay beneath it there.
    if (target_gone()) return fail_keeping_rows(run, dedup, up, line_total);
    auto frame = recognize(run, *png);
    LQ_RETURN_IF_ERROR(frame);

    if (contains_loading_indicator(frame->rows)) {
      if (!run.clock.sleep(run.control, kLoadingRetryWait)) break;
      LQ_ASSIGN_OR_RETURN(auto clear_again, hold.wait_until_clear());
      if (clear_again == HoldEnd::Cancelled) break;
      LQ_ASSIGN_OR_RETURN(auto again, run.native.capture_region(run.region));
      frame = recognize(run, again);
      LQ_RETURN_IF_ERROR(frame);
      // The rows are this capture's, and so are the pixels they are lined up by; the
      // fingerprint stays the first capture's.
      LQ_ASSIGN_OR_RETURN(auto again_look, look_at_frame(again));
      look->rows = std::move(again_look.rows);
      low_confidence_streak = 0;
    }

    low_confidence_streak = frame->low ? low_confidence_streak + 1 : 0;
    if (low_confidence_streak >= kLowConfidenceFramesBeforePause) {
      LQ_RETURN_IF_ERROR(pause_automatically(run, frame_counter, line_total, dedup_total));
      if (run.desktop.call_person) run.desktop.call_person(PersonWait::Pause);
      continue;
    }

    if (previous_fingerprint && *previous_fingerprint == look->fingerprint) {
      if (same_frame_count + 1 >= run.max_empty_frames) break;
      ++same_frame_count;
    } else {
      same_frame_count = 0;
    }
    previous_fingerprint = std::move(look->fingerprint);

    const double height = look->rows.height > 0 ? static_cast<double>(look->rows.height) : run.region.height;
    auto fresh = dedup.next_frame(frame->lines, height, shifts.next(std::move(look->rows)));
    LQ_RETURN_IF_ERROR(append_txt_lines(run.txt_path, fresh.new_rows));
    line_total += static_cast<std::int64_t>(fresh.new_rows.size());
    dedup_total += static_cast<std::int64_t>(fresh.duplicates);
    run.rows_per_frame.push_back(fresh.new_rows.size());
    {
      auto g = run.control.mutex.lock_checked();
      LQ_RETURN_IF_ERROR(g);
      run.control.frame_count = frame_counter;
      run.control.line_count = line_total;
      run.control.dedup_count = dedup_total;
    }
    run.frames.push_back(FrameRecord{static_cast<std::uint64_t>(frame_counter),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, run.clock.utc_now_ms())),
                                     std::move(fresh.new_lines)});
    LQ_RETURN_IF_ERROR(update_task_counts(run.storage, run.task_id, frame_counter, line_total));
    LQ_RETURN_IF_ERROR(emit_working_progress(run.control, run.app, run.task_id, frame_counter, line_total, dedup_total));

    LQ_ASSIGN_OR_RETURN(auto turned, turn_wheel(run.native, run.region, run.control, run.clock, notches, run.scroll_chunk, hold));
    if (!turned) continue;  // cancelled between wheel calls
    scrolled = true;
    (void)run.clock.sleep(run.control, render_delay);
  }
  // Frames that stopped changing end a run; so does a window that went away.
  if (!is_cancel_requested(run.control) && target_gone()) {
    return fail_keeping_rows(run, dedup, up, line_total);
  }
  LQ_RETURN_IF_ERROR(write_held_rows(run, dedup, up, line_total));
  return finish_run(run, frame_counter, line_total, dedup_total, txt_reversed);
}

}  // namespace

Result<CaptureOutcome> run_capture_loop(CaptureRun run) {
  bool txt_reversed = false;
  auto result = passes_then_finish(run, txt_reversed);
  // A failed "up" run keeps its partial TXT output in the content's order as well.
  const bool wrote_rows = std::any_of(run.rows_per_frame.begin(), run.rows_per_frame.end(),
                                      [](std::size_t n) { return n > 0; });
  if (!result && run.direction == "up" && wrote_rows && !txt_reversed) {
    (void)reverse_txt_file(run.txt_path, run.rows_per_frame);
  }
  return result;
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
  LQ_ASSIGN_OR_RETURN(auto perms, native.permission_status());
  if (perms.screenRecording != "granted") return err(std::string(kScreenRecordingPermissionRequired));
  if (perms.accessibility != "granted") return err(std::string(kAccessibilityPermissionRequired));

  LQ_ASSIGN_OR_RETURN(auto preset, load_preset(storage, options.presetId));

  const std::string base =
      options.outputBasename ? *options.outputBasename : output_basename_at(clock.utc_now_ms());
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
    auto cal = calibrate_scroll(native, options.region, options.direction, milliseconds(preset.renderDelayMs),
                                control, clock,
                                CoverHold(desktop.region_covered, control, app, clock, &native, desktop.call_person));
    if (cal.warning) {
      auto s = emit_working_progress(control, app, id, 0, 0, 0,
                                     "滚动校准失败，已使用默认值 40 像素/单位。" + *cal.warning);
      LQ_RETURN_IF_ERROR(s);
    }
    units = scroll_units_for(options.region.height, preset.overlapPx, cal.pixels_per_notch);
    if (!cal.warning) pixels_per_notch = cal.pixels_per_notch;
  }

  return run_capture_loop(CaptureRun{
      .frames = {},
      .native = native,
      .region = options.region,
      .direction = options.direction,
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
