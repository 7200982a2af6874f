// The frame loop of one run (run_capture_loop, capture_engine.h). A pass is a short
// sequence of steps, each a member of FrameLoop, in this order:
//   open_pass          cancel, pause and hold checks, the window, the frame limit
//   settled_frame      the capture, taken once more when a scroll step showed late
//   read_frame         its recognition, with one retry for a loading notice
//   check_frame        the automatic pause on low confidence, the identical-frame stop
//   write_new_rows     de-duplication and the TXT append
//   record_frame       counters, frame record, task row and progress event
//   turn_to_next_view  the scroll step and the render delay
// After the last pass, finish_run writes the rows still held, the outputs and the end
// of the task row.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/capture_engine.h"
#include "commands/capture_steps.h"
#include "storage/storage.h"
#include "text/frame_shift.h"
#include "text/frames.h"
#include "text/overlap_dedup.h"
#include "text/unicode.h"

namespace lq {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPausePoll{150};
constexpr milliseconds kLoadingRetryWait{2000};
constexpr int kLowConfidenceFramesBeforePause = 3;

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

// What a step leaves the pass to do: go on with the next step, start the next pass, or
// leave the loop for the finishing stage.
enum class Flow { On, NextPass, Stop };

// One capture and what its pixels show.
struct Shot {
  PngBytes png;
  FrameLook look;
};

// A frame read: its recognised lines, their rows, whether they all read poorly, and
// the look (fingerprint and pixel rows) they are lined up by.
struct Reading {
  std::vector<RecognizedLine> lines;
  std::vector<std::string> rows;
  bool low = false;
  FrameLook look;
};

class FrameLoop {
 public:
  explicit FrameLoop(CaptureRun& run)
      : run_(run),
        up_(run.direction == Direction::Up),
        notches_(up_ ? run.scroll_units : -run.scroll_units),
        render_delay_(std::max<std::int64_t>(run.render_delay_ms, 0)),
        hold_(run.desktop.region_covered, run.control, run.app, run.clock, &run.native, run.desktop.call_person),
        shifts_(up_, expected_shift(run)),
        dedup_(up_, static_cast<double>(run.row_merge_threshold), run.confidence_threshold) {}

  // The passes, then the finishing stage. `txt_reversed` tells whether the TXT file
  // was put into the content's order.
  Result<CaptureOutcome> passes_then_finish(bool& txt_reversed) {
    // A run that fails still writes the rows it held (they were new); once the loop
    // ends otherwise, the finishing stage writes them and this finds none.
    struct HeldOnFailure {
      FrameLoop& loop;
      ~HeldOnFailure() {
        try {
          (void)loop.write_held_rows();
        } catch (...) {
          // Best effort on the way out; the run's own error stays the answer.
        }
      }
    } held_on_failure{*this};

    while (true) {
      LQ_ASSIGN_OR_RETURN(const Flow opened, open_pass());
      if (opened == Flow::Stop) break;
      if (opened == Flow::NextPass) continue;
      LQ_ASSIGN_OR_RETURN(auto shot, settled_frame());
      if (!shot) break;
      LQ_ASSIGN_OR_RETURN(auto reading, read_frame(std::move(*shot)));
      if (!reading) break;
      LQ_ASSIGN_OR_RETURN(const Flow checked, check_frame(*reading));
      if (checked == Flow::Stop) break;
      if (checked == Flow::NextPass) continue;
      LQ_ASSIGN_OR_RETURN(auto new_lines, write_new_rows(std::move(*reading)));
      LQ_RETURN_IF_ERROR(record_frame(std::move(new_lines)));
      LQ_RETURN_IF_ERROR(turn_to_next_view());
    }
    // Frames that stopped changing end a run; so does a window that went away.
    if (!is_cancel_requested(run_.control) && target_gone()) return fail_keeping_rows();
    LQ_RETURN_IF_ERROR(write_held_rows());
    return finish_run(txt_reversed);
  }

 private:
  static std::optional<double> expected_shift(const CaptureRun& run) {
    if (!run.pixels_per_notch) return std::nullopt;
    return static_cast<double>(run.scroll_units) * *run.pixels_per_notch;
  }

  bool target_gone() const { return run_.desktop.target_gone && run_.desktop.target_gone(); }

  // Before the capture: ends the loop on cancel, holds it while paused or while the
  // region is covered (a pause given during the hold holds the pass before its
  // capture), fails the run when the window went, and counts the frame against the
  // limit.
  Result<Flow> open_pass() {
    if (is_cancel_requested(run_.control)) return Flow::Stop;
    wait_while_paused(run_.control);
    if (is_cancel_requested(run_.control)) return Flow::Stop;
    LQ_ASSIGN_OR_RETURN(auto clear, hold_.wait_until_clear());
    if (clear == HoldEnd::Cancelled) return Flow::Stop;
    if (clear == HoldEnd::Held && is_paused(run_.control)) return Flow::NextPass;
    if (target_gone()) return fail_keeping_rows();
    ++frames_;
    if (run_.max_frames && *run_.max_frames > 0 && frames_ > *run_.max_frames) return Flow::Stop;
    return Flow::On;
  }

  // After `wait` and the hold, one more capture; none when a cancel ended the wait.
  Result<std::optional<PngBytes>> capture_after(milliseconds wait) {
    if (!run_.clock.sleep(run_.control, wait)) return std::optional<PngBytes>();
    LQ_ASSIGN_OR_RETURN(auto clear, hold_.wait_until_clear());
    if (clear == HoldEnd::Cancelled) return std::optional<PngBytes>();
    LQ_ASSIGN_OR_RETURN(auto png, run_.native.capture_region(run_.region));
    return std::optional<PngBytes>(std::move(png));
  }

  // The frame of the view at rest. A target that draws a scroll step later than the
  // render delay (a busy machine) shows the last frame once more; taken as the view at
  // rest, the next step would carry the content on by two steps, past the region, and
  // what lay between would never be read. The view that stayed gets one render delay
  // more. None when a cancel ended that wait.
  Result<std::optional<Shot>> settled_frame() {
    LQ_ASSIGN_OR_RETURN(auto png, run_.native.capture_region(run_.region));
    LQ_ASSIGN_OR_RETURN(auto look, look_at_frame(png));
    if (scrolled_ && previous_fingerprint_ && *previous_fingerprint_ == look.fingerprint) {
      LQ_ASSIGN_OR_RETURN(auto later, capture_after(render_delay_));
      if (!later) return std::optional<Shot>();
      png = std::move(*later);
      LQ_ASSIGN_OR_RETURN(look, look_at_frame(png));
    }
    scrolled_ = false;
    // A window that went while the frame was taken leaves what lay beneath it there.
    if (target_gone()) return fail_keeping_rows();
    return std::optional<Shot>(Shot{std::move(png), std::move(look)});
  }

  Result<Reading> recognize(const PngBytes& png, FrameLook look) const {
    LQ_ASSIGN_OR_RETURN(auto lines, run_.native.recognize_png(png));
    Reading r;
    r.lines = std::move(lines);
    r.low = is_low_confidence_frame(r.lines, run_.confidence_threshold);
    r.rows = merge_rows(r.lines, static_cast<double>(run_.row_merge_threshold), run_.confidence_threshold);
    r.look = std::move(look);
    return r;
  }

  // The frame's recognition. A loading notice among its rows gets one retry two
  // seconds later, whose rows count, lined up by that capture's pixels; the
  // fingerprint stays the first capture's. None when a cancel ended the wait.
  Result<std::optional<Reading>> read_frame(Shot shot) {
    LQ_ASSIGN_OR_RETURN(auto reading, recognize(shot.png, std::move(shot.look)));
    if (contains_loading_indicator(reading.rows)) {
      LQ_ASSIGN_OR_RETURN(auto again, capture_after(kLoadingRetryWait));
      if (!again) return std::optional<Reading>();
      LQ_ASSIGN_OR_RETURN(reading, recognize(*again, std::move(reading.look)));
      LQ_ASSIGN_OR_RETURN(auto again_look, look_at_frame(*again));
      reading.look.rows = std::move(again_look.rows);
      low_confidence_streak_ = 0;
    }
    return std::optional<Reading>(std::move(reading));
  }

  // The third low-confidence frame in a row pauses the run (the frame is dropped);
  // a frame like the one before counts towards the identical-frame limit, which ends
  // the loop.
  Result<Flow> check_frame(Reading& reading) {
    low_confidence_streak_ = reading.low ? low_confidence_streak_ + 1 : 0;
    if (low_confidence_streak_ >= kLowConfidenceFramesBeforePause) {
      LQ_RETURN_IF_ERROR(pause_automatically());
      if (run_.desktop.call_person) run_.desktop.call_person(PersonWait::Pause);
      return Flow::NextPass;
    }
    if (previous_fingerprint_ && *previous_fingerprint_ == reading.look.fingerprint) {
      if (same_frame_count_ + 1 >= run_.max_empty_frames) return Flow::Stop;
      ++same_frame_count_;
    } else {
      same_frame_count_ = 0;
    }
    previous_fingerprint_ = std::move(reading.look.fingerprint);
    return Flow::On;
  }

  // The frame's rows not shown before, appended to the TXT file; answers their lines.
  Result<std::vector<RecognizedLine>> write_new_rows(Reading reading) {
    const double height =
        reading.look.rows.height > 0 ? static_cast<double>(reading.look.rows.height) : run_.region.height;
    auto fresh = dedup_.next_frame(reading.lines, height, shifts_.next(std::move(reading.look.rows)));
    LQ_RETURN_IF_ERROR(append_txt_lines(run_.txt_path, fresh.new_rows));
    lines_ += static_cast<std::int64_t>(fresh.new_rows.size());
    duplicates_ += static_cast<std::int64_t>(fresh.duplicates);
    run_.rows_per_frame.push_back(fresh.new_rows.size());
    return std::move(fresh.new_lines);
  }

  // The control's counters, the frame's record, the task row and the progress event.
  Status record_frame(std::vector<RecognizedLine> new_lines) {
    {
      auto g = run_.control.mutex.lock_checked();
      LQ_RETURN_IF_ERROR(g);
      run_.control.frame_count = frames_;
      run_.control.line_count = lines_;
      run_.control.dedup_count = duplicates_;
    }
    run_.frames.push_back(FrameRecord{static_cast<std::uint64_t>(frames_),
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, run_.clock.utc_now_ms())),
                                      std::move(new_lines)});
    LQ_RETURN_IF_ERROR(update_task_counts(run_.storage, run_.task_id, frames_, lines_));
    return emit_working_progress(run_.control, run_.app, run_.task_id, frames_, lines_, duplicates_);
  }

  // One scroll step, then the render delay. A cancel between wheel calls leaves the
  // rest of the step undone; the next pass ends the run.
  Status turn_to_next_view() {
    LQ_ASSIGN_OR_RETURN(auto turned, turn_wheel(run_.native, run_.region, run_.control, run_.clock, notches_,
                                                run_.scroll_chunk, hold_));
    if (!turned) return {};
    scrolled_ = true;
    (void)run_.clock.sleep(run_.control, render_delay_);
    return {};
  }

  // The automatic pause after a frame of low-confidence lines: the flag, the task row
  // and the event change together under the control lock (control, then store), so a
  // resume can neither slip in between nor be overwritten by a late "paused".
  Status pause_automatically() {
    auto g = run_.control.mutex.lock_checked();
    LQ_RETURN_IF_ERROR(g);
    if (run_.control.cancel_requested) return {};  // the next pass ends the run
    run_.control.paused = true;
    LQ_RETURN_IF_ERROR(update_task_counts(run_.storage, run_.task_id, frames_, lines_));
    LQ_RETURN_IF_ERROR(set_task_status(run_.storage, run_.task_id, kTaskPaused));
    return emit_progress(run_.app, progress(run_.task_id, frames_, lines_, duplicates_, kTaskPaused,
                                            std::string(kLowConfidencePauseMessage)));
  }

  // The rows still held at the last frame's leading edge when the run ends, fails or
  // is cancelled: no other frame shows them, so they are written from that frame's
  // reading, as a block of their own (the last frame's record takes their lines: above
  // its own for "up", below them otherwise).
  Status write_held_rows() {
    const OverlapDedup::FrameResult held = dedup_.take_held();
    if (held.new_rows.empty() || run_.frames.empty()) return {};
    LQ_RETURN_IF_ERROR(append_txt_lines(run_.txt_path, held.new_rows));
    lines_ += static_cast<std::int64_t>(held.new_rows.size());
    run_.rows_per_frame.push_back(held.new_rows.size());
    auto& lines = run_.frames.back().lines;
    lines.insert(up_ ? lines.begin() : lines.end(), held.new_lines.begin(), held.new_lines.end());
    {
      auto g = run_.control.mutex.lock_checked();
      LQ_RETURN_IF_ERROR(g);
      run_.control.line_count = lines_;
    }
    return update_task_counts(run_.storage, run_.task_id, static_cast<std::int64_t>(run_.frames.back().frame_no),
                              lines_);
  }

  // The window under the region went away: the run fails with its text, and the TXT
  // file keeps every row read before, those still held at the last frame's edge too.
  Error fail_keeping_rows() {
    LQ_RETURN_IF_ERROR(write_held_rows());
    return err(std::string(kTargetWindowClosedMessage));
  }

  // The finishing stage: outputs, then the task row and the last event. The run marks
  // itself finishing under the control lock first, so a pause or resume that comes
  // later leaves the finished row and the event sequence alone.
  Result<CaptureOutcome> finish_run(bool& txt_reversed) {
    if (up_ && lines_ > 0) {
      LQ_RETURN_IF_ERROR(reverse_txt_file(run_.txt_path, run_.rows_per_frame));
      txt_reversed = true;
    }
    LQ_ASSIGN_OR_RETURN(auto lines, read_txt_lines(run_.txt_path));
    LQ_RETURN_IF_ERROR(write_markdown(run_.md_path, lines));
    if (run_.direction != Direction::Down) std::reverse(run_.frames.begin(), run_.frames.end());
    LQ_RETURN_IF_ERROR(write_frames_json(run_.json_path, std::move(run_.frames)));
    bool cancelled = true;  // a poisoned lock reads as a cancel request
    {
      auto g = run_.control.mutex.lock();
      if (!g.poisoned()) {
        run_.control.finishing = true;
        cancelled = run_.control.cancel_requested;
      }
    }
    const std::string_view status = cancelled ? kTaskCancelled : kTaskCompleted;
    LQ_RETURN_IF_ERROR(
        finish_task(run_.storage, run_.task_id, status, elapsed_ms(run_.clock, run_.started_at), std::nullopt));
    LQ_RETURN_IF_ERROR(emit_progress(run_.app, progress(run_.task_id, frames_, lines_, duplicates_, status)));
    return CaptureOutcome{run_.task_id, run_.txt_path};
  }

  CaptureRun& run_;
  const bool up_;
  const std::int64_t notches_;
  const milliseconds render_delay_;
  const CoverHold hold_;
  // Each processed frame's shift against the one before, from the pixels; the
  // de-duplication pairs the two frames' rows under it.
  ShiftTracker shifts_;
  OverlapDedup dedup_;
  std::int64_t frames_ = 0;
  std::int64_t lines_ = 0;
  std::int64_t duplicates_ = 0;
  std::int64_t same_frame_count_ = 0;
  int low_confidence_streak_ = 0;
  std::optional<std::string> previous_fingerprint_;
  bool scrolled_ = false;  // the wheel turned since the last frame
};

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

Result<CaptureOutcome> run_capture_loop(CaptureRun run) {
  bool txt_reversed = false;
  auto result = FrameLoop(run).passes_then_finish(txt_reversed);
  // A failed "up" run keeps its partial TXT output in the content's order as well.
  const bool wrote_rows =
      std::any_of(run.rows_per_frame.begin(), run.rows_per_frame.end(), [](std::size_t n) { return n > 0; });
  if (!result && run.direction == Direction::Up && wrote_rows && !txt_reversed) {
    (void)reverse_txt_file(run.txt_path, run.rows_per_frame);
  }
  return result;
}

}  // namespace lq
