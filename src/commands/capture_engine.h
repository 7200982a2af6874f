// One capture run from start to end: the start checks, the task row, the scroll
// calibration, the frame loop and the three output files. capture_engine.cpp holds the
// start and the calibration, capture_loop.cpp the frame loop as its steps, and
// capture_steps.h what both use (the wheel, the progress events).
//
// The command `start_capture` claims the run on the main thread (claim_capture_run,
// before it moves any window), then hands `capture_task_body` to a worker of its own;
// it returns only when the run has ended. Tests and benchmarks call
// `start_capture_run`, which claims and runs in one. Meanwhile the commands steer the
// run through the functions of capture_control.h:
//
//   pause_capture  -> pause_capture_run(*state.control, *state.storage, sink)
//   resume_capture -> resume_capture_run(*state.control, *state.storage, sink)
//   cancel_capture -> cancel_capture_run(*state.control)
//   main window closing (on its own thread) -> cancel_and_wait(*state.control, 5s)
//
// Events go to the `EventSink`; the order in which one run sends them ("running*"
// reads "paused" while a pause command holds the run):
//   "running"   "采集已开始，请保持目标窗口在前台。"            0, 0, 0
//   "running*"  "滚动校准失败，已使用默认值 40 像素/单位。{error}"  0, 0, 0 (only when calibration fell back)
//   "running*"  null, after every fully processed frame            frames, lines, duplicates
//   "running*"  a hold's notice (kOwnWindowOverRegionMessage or kPointerHeldMessage),
//               then null when it ends (cover_hold.h)                 the control's counters
//   "paused"    the low-confidence notice, at the automatic pause  (frame count includes the discarded frame)
//   "paused" / "running", from pause and resume commands            the control's counters
//               (null, or the notice of a hold under way)
//   last: "completed" or "cancelled" (null, the run's tallies) or "failed" (the error text, 0, 0, 0;
//         kTargetWindowClosedMessage when the window under the region went away)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "base/result.h"
#include "commands/capture_clock.h"
#include "commands/capture_control.h"
#include "commands/capture_paths.h"
#include "commands/cover_hold.h"
#include "native/native_backend.h"
#include "text/output.h"
#include "text/rows.h"

namespace lq {

class Storage;
using StoragePtr = std::shared_ptr<Storage>;

// The way a run scrolls, read once at its start from the options' word, compared byte
// for byte (never normalised): "up" turns the wheel away from the person (the content
// moves towards its beginning) and puts the TXT file and the frames JSON back into the
// content's order at the end; "down" turns it towards them and reverses nothing; any
// other word turns it as for "down", leaves the TXT file as written and reverses the
// frames. The task row, the JSON and the events keep the word as the options carry it.
enum class Direction { Up, Down, Other };
Direction parse_direction(std::string_view word);

// Pixels per wheel notch when calibration cannot measure it.
inline constexpr double kDefaultPixelsPerNotch = 40.0;

// What a run answers: its task id and its TXT file.
struct CaptureOutcome {
  std::int64_t task_id = 0;
  std::filesystem::path txt_path;
};

// The working record of one run, built by `start_capture_run` for `run_capture_loop`.
// Everything but `frames` and `rows_per_frame` refers to what the caller owns for the
// whole run.
struct CaptureRun {
  std::vector<FrameRecord> frames;
  const NativeBackend& native;
  Region region;
  Direction direction = Direction::Down;
  std::optional<std::int64_t> max_frames;
  CaptureControl& control;
  std::int64_t render_delay_ms = 0;
  std::int64_t row_merge_threshold = 0;
  double confidence_threshold = 0.0;
  std::int64_t scroll_chunk = 1;
  std::int64_t max_empty_frames = 1;
  Storage& storage;
  std::int64_t task_id = 0;
  EventSink& app;
  // Pixels one wheel notch moves the content, as calibration measured it; none when the
  // step was given or calibration fell back. The de-duplication expects
  // `scroll_units` times this movement per step (text/frame_shift.h).
  std::optional<double> pixels_per_notch;
  std::filesystem::path txt_path;
  std::filesystem::path md_path;
  std::filesystem::path json_path;
  std::int64_t scroll_units = 1;
  std::chrono::steady_clock::time_point started_at;
  RunClock& clock;
  // Rows each processed frame appended to the TXT file, for reversing it by frames.
  std::vector<std::size_t> rows_per_frame;
  // Holds the run before each capture and wheel call while its check answers true, and
  // calls the person when the run waits for them.
  RunDesktop desktop;
};

// The whole life of one run; blocks until it has ended (call it on a worker):
//  1. claims the run (claim_capture_run): refuses while another run is active
//     ("已有采集任务正在进行") or the control lock is poisoned, without touching the
//     record;
//  2. with the claim, resets the record (running, nothing paused or cancelled,
//     counters 0);
//  3. permission status: screenRecording, then accessibility must be exactly
//     "granted" (else kScreenRecordingPermissionRequired / kAccessibilityPermissionRequired);
//  4. loads the preset (`options.presetId`, or the default preset);
//  5. output paths from `options.outputBasename` (checked, see output_paths_for) or
//     the default base name, and a fresh empty TXT file (never over another run's);
//  6. inserts the task row, publishes its id and sends the "started" event;
//  7. scroll step: `options.scrollUnits` when above 0, else measured by
//     calibrate_scroll: floor((region height - overlapPx) / pixels per notch), at least 1;
//  8. runs the frame loop.
// Any failure once the task row exists finishes the row as "failed" with the error
// text and sends the "failed" event; the TXT file keeps what was written. When the store
// refuses that end too (a full disk, a lock another program holds), the run tries again
// every second for ten seconds and then leaves the end to the store, which keeps it and
// writes it as soon as it can (finish_task_or_keep); the answer is the run's error,
// whose store texts say the cause in Chinese, SQLite's own text behind it. On every
// path past step 1 the run ends through release_capture_run. A cancelled run is a
// success. `desktop.region_covered` holds the calibration and the loop before each
// capture and wheel call while it answers true (cover_hold.h; empty: never), and
// `desktop.call_person` is called when the run starts to wait for the person (an
// automatic pause, a hold).
//
// The pointer is the person's: the run borrows it for each wheel call only
// (NativeBackend::scroll_wheel_over), and a call that finds it held waits as for a
// grab. `desktop.target_gone` ends the run as failed with kTargetWindowClosedMessage
// once it answers true, around a capture or when the run would end otherwise (not
// after a cancel); the TXT file keeps the rows read before.
Result<CaptureOutcome> start_capture_run(CaptureControl& control, EventSink& app, Storage& storage,
                                         const NativeBackend& native, CaptureOptions options,
                                         RunClock& clock = system_run_clock(), const RunDesktop& desktop = {});

// `start_capture_run` from step 3, for a caller that has claimed the run itself
// (claim_capture_run succeeded and nothing has released it since). Releases the run
// on every path, also when something throws; the caller must not release it again.
Result<CaptureOutcome> run_claimed_capture(CaptureControl& control, EventSink& app, Storage& storage,
                                           const NativeBackend& native, CaptureOptions options, RunClock& clock,
                                           const RunDesktop& desktop);

// The body of the `start_capture` task, on a control that the command has claimed:
// `run_claimed_capture`, answered as the object {"outputPath": TXT path as text,
// "taskId": id}, or the run's error text. Holds its own handles (the check among them)
// for the length of the run and drops them before it returns.
Result<nlohmann::json> capture_task_body(CaptureControlPtr control, StoragePtr storage, NativeBackendPtr native,
                                         EventSinkPtr app, CaptureOptions options, RunClock& clock = system_run_clock(),
                                         RunDesktop desktop = {});

struct Calibration {
  double pixels_per_notch = kDefaultPixelsPerNotch;
  std::optional<std::string> warning;  // why the default was used
};

// Measures how far one wheel notch moves the content: captures, turns the wheel 2 notches (away from the
// user for Direction::Up, towards the user otherwise), waits 1.3 s, captures again and
// compares the two frames. (Ten notches at once can carry the content past the whole
// view, about 78 rows a notch on a view of 700 in toolkits that scroll a fraction of the
// view per notch, and frames that do not overlap can still seem to match when the
// content repeats itself, as a conversation does: the rate would come out far too small
// and every scroll step would skip rows without a trace.) Then the wheel turns back by every notch that went through,
// also after a failing step, and waits `way_back_wait` (the preset's render delay), so that the run starts at the view
// the user chose (the rows scrolled past would otherwise never be captured); the way back is skipped only when the two
// frames are the same (the content did not move). An offset of 0 gives 40 pixels per notch; a failing step gives 40
// with its error text as the warning. A cancel during any wait ends the calibration at once with 40 and no warning.
// Each capture and wheel call waits first while `hold` holds; a hold that fails counts as a failing step. Each wheel
// call borrows the pointer, as in the run.
Calibration calibrate_scroll(const NativeBackend& native, const Region& region, Direction direction,
                             std::chrono::milliseconds way_back_wait, CaptureControl& control,
                             RunClock& clock = system_run_clock(), const CoverHold& hold = CoverHold());

// Wheel notches per scroll step for a region height, the preset's overlap and a
// pixels-per-notch value: floor((height - overlap) / ppn), at least 1 (also for NaN),
// saturated at the largest int64.
std::int64_t scroll_units_for(double region_height, std::int64_t overlap_px, double pixels_per_notch);

// True when the frame has a line whose text is not blank and every such line has a
// confidence strictly below `confidence_threshold`.
bool is_low_confidence_frame(const std::vector<RecognizedLine>& lines, double confidence_threshold);

// The frame loop of one run (capture_loop.cpp), then the Markdown and JSON outputs and
// the end of the task row as "completed" or "cancelled". Per pass, in this order: cancel
// and pause checks, the frame limit, capture (a view that a scroll step left as the
// last frame showed it is captured once more a render delay later: a busy target may
// draw a step late) and recognition (one 2 s retry for a loading notice), the automatic
// pause after three low-confidence frames in a row, the identical-frame limit,
// de-duplication, TXT append, counters, task row, progress event, the scroll step in
// wheel calls of at most `scroll_chunk` notches 20 ms apart, and the render delay.
// Before each capture and each wheel call the run holds while `desktop.region_covered`
// answers true or a grab holds the pointer (cover_hold.h); a pause given during a hold
// before a frame's capture takes effect before that capture. The pointer is borrowed
// for each wheel call only. Before and after each capture (a frame taken as the window
// went is not read), and before the run would finish otherwise, `desktop.target_gone`
// may end it as failed (kTargetWindowClosedMessage), the rows still held at the last
// frame's edge written to the TXT file first. For Direction::Up the TXT and frames
// JSON are put back into the content's order at the end (frames reversed as blocks,
// rows inside a frame kept top to bottom), also the TXT of a run that failed; for
// Direction::Other only the frames are reversed. Every wait ends early on cancel, and
// so does a scroll step between its wheel calls. Any error ends the loop at once with
// its text (the caller records the failure).
Result<CaptureOutcome> run_capture_loop(CaptureRun run);

}  // namespace lq
