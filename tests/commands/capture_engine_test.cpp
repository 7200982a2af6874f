// Whole runs of the engine on the simulated platform: its frame loop from the first frame
// to the run's end, its pauses, cancels and failures. The cases read a run end to end on
// one harness, which is why they share a file of a little over 600 lines; the start of a
// run (capture_start_test.cpp) and calibration have files of their own.
#include "commands/capture_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "capture_fixture.h"
#include "engine_harness.h"
#include "sim_backend.h"
#include "storage/storage.h"

namespace lq {
namespace {

using namespace engine_testing;
using sim::Op;

std::vector<std::string> frame_line_texts(const std::filesystem::path& json_path) {
  const auto j = nlohmann::json::parse(testing::read_file(json_path));
  std::vector<std::string> texts;
  for (const auto& f : j.at("frames"))
    for (const auto& l : f.at("lines")) texts.push_back(l.at("text").get<std::string>());
  return texts;
}

std::filesystem::path with_ext(std::filesystem::path p, const char* ext) { return p.replace_extension(ext); }

// Where two lists of lines first differ, with a few lines of each from there.
std::string first_difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  if (k == got.size() && k == want.size()) return "none";
  auto some = [k](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = k; i < std::min(v.size(), k + 5); ++i) s += v[i] + " | ";
    return s;
  };
  return "line " + std::to_string(k + 1) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         ":\n  got:  " + some(got) + "\n  want: " + some(want);
}

// ---- Whole runs -------------------------------------------------------------------

struct WholeRunCase {
  const char* direction;
  std::optional<std::int64_t> scroll_units;  // none: calibrated
  std::int64_t pixels_per_notch;
};

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, EveryRowOnceInTheDocumentsOrder) {
  const auto& c = GetParam();
  auto config = document(200, std::string(c.direction) == "up");
  config.pixels_per_notch = c.pixels_per_notch;
  Harness h(config);
  auto out = h.run(h.options(c.direction, c.scroll_units));
  ASSERT_TRUE(out.ok()) << out.error();

  const auto rows = sim::numbered_rows(200);
  EXPECT_EQ(testing::read_lines(out->txt_path), rows);
  EXPECT_EQ(frame_line_texts(with_ext(out->txt_path, "json")), rows);
  const std::string md = testing::read_file(with_ext(out->txt_path, "md"));
  EXPECT_EQ(md.substr(0, rows[0].size() + 2), rows[0] + "\n\n");

  const Task task = h.store.task(out->task_id);
  EXPECT_EQ(task.status, "completed");
  EXPECT_EQ(task.lineCount, 200);
  EXPECT_EQ(task.direction, c.direction);
  EXPECT_EQ(task.outputPath, out->txt_path.string());
  EXPECT_EQ(task.presetId, 1);
  EXPECT_FALSE(task.errorMessage.has_value());
  ASSERT_TRUE(task.elapsedMs.has_value());
  EXPECT_GT(*task.elapsedMs, 0);

  const auto events = h.sink.progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().message, std::string(kCaptureStartedMessage));
  EXPECT_EQ(events.back().status, "completed");
  EXPECT_EQ(events.back().lineCount, 200);
  EXPECT_EQ(events.back().frameCount, task.frameCount + 1);  // the repeat that ended the run
  EXPECT_FALSE(is_capture_running(h.control));
  for (const auto& name : h.sink.names()) EXPECT_EQ(name, "capture:progress");
}

INSTANTIATE_TEST_SUITE_P(Directions, WholeRun,
                         ::testing::Values(WholeRunCase{"down", 13, 40}, WholeRunCase{"up", 13, 40},
                                           WholeRunCase{"down", std::nullopt, 30},
                                           WholeRunCase{"up", std::nullopt, 30}));

// The options' word is compared byte for byte: one that is neither "up" nor "down" (a
// capital letter, say) scrolls as "down" and leaves the TXT file as written, while the
// frames of the JSON output come last frame first; the task row keeps the word.
TEST(CaptureRun, ADirectionWordNeitherUpNorDownScrollsDownAndReversesOnlyTheFrames) {
  Harness h(document(200, false));
  auto out = h.run(h.options("Up"));
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  const auto j = nlohmann::json::parse(testing::read_file(with_ext(out->txt_path, "json")));
  std::vector<std::int64_t> frame_nos;
  for (const auto& f : j.at("frames")) frame_nos.push_back(f.at("frame_no").get<std::int64_t>());
  ASSERT_GE(frame_nos.size(), 2u);
  EXPECT_TRUE(std::is_sorted(frame_nos.rbegin(), frame_nos.rend())) << ::testing::PrintToString(frame_nos);
  EXPECT_EQ(h.store.task(out->task_id).direction, "Up");
}

// A chat repeats its times, senders and short replies: every occurrence is kept, and
// the overlap of two frames is written once. The step moves 520 of the 600 pixel rows
// (13 notches of 40), or what calibration measures at 30 pixels a notch; the last step
// at the end of the document moves less. With cut rows read, each row the frame's edge
// cuts is written from the frame that shows it whole. With noisy readings, a row read a
// second time reads with a stray digit, as OCR reads it: the pixels say it is the same.
TEST(CaptureRun, AConversationThatRepeatsItselfIsWrittenWhole) {
  struct Case {
    const char* direction;
    std::optional<std::int64_t> scroll_units;
    std::int64_t pixels_per_notch;
    std::uint32_t top_padding;
    bool read_cut_rows;
    bool noisy = false;
  };
  for (const Case c :
       {Case{"down", 13, 40, 12, false}, Case{"up", 13, 40, 12, false}, Case{"down", std::nullopt, 30, 12, false},
        Case{"up", std::nullopt, 30, 12, false}, Case{"down", 13, 40, 0, true}, Case{"up", 13, 40, 0, true},
        Case{"down", std::nullopt, 30, 0, true}, Case{"up", std::nullopt, 30, 0, true},
        Case{"down", 13, 40, 12, false, true}, Case{"up", std::nullopt, 30, 0, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.direction << (c.scroll_units ? " fixed step" : " calibrated")
                                      << (c.read_cut_rows ? ", cut rows read" : "")
                                      << (c.noisy ? ", noisy second readings" : ""));
    SimBackend::Config config;
    config.rows = sim::conversation_rows(70);
    config.start_at_bottom = std::string(c.direction) == "up";
    config.pixels_per_notch = c.pixels_per_notch;
    config.top_padding = c.top_padding;
    config.read_cut_rows = c.read_cut_rows;
    Harness h(config);
    // The document rows read whole so far, by their place in the document.
    auto seen = std::make_shared<std::set<long long>>();
    auto noised = std::make_shared<int>(0);
    for (int k = 1; c.noisy && k <= 60; ++k) {
      h.sim.transform_recognition(k, [&h, seen, noised](std::vector<RecognizedLine>& lines) {
        std::set<long long> now;
        for (auto& l : lines) {
          if (l.bbox.y <= 0 || l.bbox.y + l.bbox.h >= 600) continue;  // cut by the edge
          const auto at = std::llround(l.bbox.y) + h.sim.offset();
          now.insert(at);
          if (seen->count(at)) {
            l.text.insert(l.text.begin(), '3');
            ++*noised;
          }
        }
        seen->insert(now.begin(), now.end());
      });
    }
    auto out = h.run(h.options(c.direction, c.scroll_units));
    ASSERT_TRUE(out.ok()) << out.error();
    if (c.noisy) {
      EXPECT_GT(*noised, 50);
    }
    const auto lines = testing::read_lines(out->txt_path);
    EXPECT_EQ(first_difference(lines, config.rows), "none");
    EXPECT_EQ(first_difference(frame_line_texts(with_ext(out->txt_path, "json")), config.rows), "none");
    const auto last = h.sink.progress().back();
    EXPECT_EQ(last.status, "completed");
    EXPECT_EQ(last.lineCount, static_cast<std::int64_t>(lines.size()));
    EXPECT_EQ(h.store.task(out->task_id).lineCount, last.lineCount);
    EXPECT_GT(last.dedupCount, 0);
  }
}

TEST(CaptureRun, CountersEventsAndTimingOfAPass) {
  Harness h(document(200));
  auto o = h.options("down");
  o.maxFrames = 3;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();

  // Frames 1 to 3 are processed; the fourth pass stops before capturing.
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 3);
  const auto events = h.sink.progress();
  ASSERT_EQ(events.size(), 5u);  // started, three frames, completed
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[i].status, "running");
    EXPECT_EQ(events[i].frameCount, i);
    EXPECT_FALSE(events[i].message.has_value());
  }
  EXPECT_EQ(events[4].frameCount, 4);
  EXPECT_EQ(h.store.task(out->task_id).frameCount, 3);
  EXPECT_EQ(events[4].lineCount, h.store.task(out->task_id).lineCount);
  {
    auto g = h.control.mutex.lock();
    EXPECT_EQ(h.control.frame_count, 3);
    EXPECT_EQ(h.control.line_count, events[4].lineCount);
    EXPECT_FALSE(h.control.task_id.has_value());
  }

  // The pointer, away from the region, lent for each wheel call: to the centre and at
  // once back; 13 notches in calls of 5, 5, 3, 20 ms apart, then the preset's render
  // delay of 800 ms.
  std::vector<std::pair<double, double>> lent;
  for (int k = 0; k < 9; ++k) lent.insert(lent.end(), {{180, 350}, {0, 0}});
  EXPECT_EQ(h.sim.cursor_moves(), lent);
  EXPECT_EQ(h.sim.wheel_calls(), (std::vector<std::int64_t>{-5, -5, -3, -5, -5, -3, -5, -5, -3}));
  EXPECT_EQ(h.clock.sleeps(), (std::vector<std::int64_t>{20, 20, 800, 20, 20, 800, 20, 20, 800}));
}

TEST(CaptureRun, UnchangedFramesEndTheRun) {
  struct Case {
    std::int64_t max_empty_frames;
    int frames, captures;
    std::int64_t dedup;
  };
  // Ten rows fit in the view: every frame is the same. The first frame and the
  // max_empty_frames - 1 repeats after it are processed, the next repeat ends the run.
  // A view that stayed after a scroll is looked at once more before it counts.
  for (const Case c : {Case{5, 6, 11, 40}, Case{1, 2, 3, 0}}) {
    Harness h(document(10));
    auto preset = save_preset_row(h.store.store(), PresetInput{"静态", 80, 0, 15, 0.5, 5, c.max_empty_frames});
    ASSERT_TRUE(preset.ok()) << preset.error();
    auto o = h.options("down");
    o.presetId = preset->id;
    auto out = h.run(o);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(h.sim.calls(Op::CaptureRegion), c.captures);
    EXPECT_EQ(h.sink.progress().back().lineCount, 10);
    EXPECT_EQ(h.sink.progress().back().dedupCount, c.dedup);
    EXPECT_EQ(h.sink.progress().back().frameCount, c.frames);
    EXPECT_EQ(testing::read_lines(out->txt_path).size(), 10u);
    EXPECT_EQ(h.store.task(out->task_id).presetId, preset->id);
  }
}

// On a busy machine the target may draw a scroll step only after the render delay: the
// capture then shows the last frame again. Taken as a view at rest, the next step would
// carry the content two steps on, past the 600 pixel rows of the view, and the rows in
// between would be lost; the run looks once more, a render delay later.
TEST(CaptureRun, AStepTheTargetDrawsLateIsReadOnceItShows) {
  Harness h(document(200));
  // The second frame's capture shows the view as the first frame left it; the step
  // shows from the next call of the backend on.
  std::optional<std::int64_t> moved;
  h.sim.on_call(Op::CaptureRegion, 2, [&] {
    moved = h.sim.offset();
    h.sim.set_offset(0);
  });
  const auto shown = [&] {
    if (moved) h.sim.set_offset(*moved);
    moved.reset();
  };
  h.sim.on_call(Op::RecognizePng, 2, shown);
  h.sim.on_call(Op::CaptureRegion, 3, shown);
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_EQ(h.sim.calls(Op::RecognizePng), h.sink.progress().back().frameCount);
}

TEST(CaptureRun, LoadingNoticeWaitsOnceAndUsesTheSecondRecognition) {
  Harness h(document(200));
  h.sim.loading_on_recognition(2);
  auto o = h.options("down");
  o.maxFrames = 2;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 3);
  EXPECT_EQ(h.sim.calls(Op::RecognizePng), 3);
  EXPECT_EQ(h.clock.sleeps(), (std::vector<std::int64_t>{20, 20, 800, 2000, 20, 20, 800}));
  for (const auto& line : testing::read_lines(out->txt_path)) EXPECT_EQ(line.find("正在加载"), std::string::npos);
}

TEST(CaptureRun, FramesWithoutNewTextStillCountAndKeepARecord) {
  Harness h(document(200));
  // The second frame recognises nothing; the third only blank text.
  h.sim.transform_recognition(2, [](std::vector<RecognizedLine>& l) { l.clear(); });
  h.sim.transform_recognition(3, [](std::vector<RecognizedLine>& l) {
    for (auto& x : l) x.text = "  \t";
  });
  auto o = h.options("down");
  o.maxFrames = 3;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto j = nlohmann::json::parse(testing::read_file(with_ext(out->txt_path, "json")));
  ASSERT_EQ(j.at("frames").size(), 3u);
  EXPECT_TRUE(j["frames"][1]["lines"].empty());
  EXPECT_TRUE(j["frames"][2]["lines"].empty());
  EXPECT_EQ(j["frames"][2]["frame_no"], 3);
  EXPECT_EQ(h.sink.progress().back().status, "completed");  // blank frames are not low-confidence
}

// ---- Automatic pause -------------------------------------------------------------

TEST(CaptureRun, ThreeLowConfidenceFramesPauseUntilResumed) {
  Harness h(document(200));
  for (int k = 1; k <= 4; ++k) h.sim.confidence_on_recognition(k, 0.1);
  auto o = h.options("down");
  o.maxFrames = 6;
  auto run = h.run_async(o);

  ASSERT_TRUE(h.sink.wait_for_status("paused"));
  const auto paused = h.sink.progress().back();
  EXPECT_EQ(paused.message, std::string(kLowConfidencePauseMessage));
  EXPECT_EQ(paused.frameCount, 3);  // the discarded frame included
  EXPECT_EQ(paused.lineCount, 0);
  EXPECT_EQ(h.store.task(paused.taskId).status, "paused");
  EXPECT_EQ(h.store.task(paused.taskId).frameCount, 3);

  // The streak stays: the next low-confidence frame pauses again at once.
  ASSERT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
  ASSERT_TRUE(h.sink.wait_for_status("paused", 2));
  EXPECT_EQ(h.sink.progress().back().frameCount, 4);
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 4);

  ASSERT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
  auto out = run.get();
  ASSERT_TRUE(out.ok()) << out.error();
  const auto events = h.sink.progress();
  EXPECT_EQ(events.back().status, "completed");
  EXPECT_EQ(events.back().frameCount, 7);
  EXPECT_EQ(h.store.task(out->task_id).status, "completed");
  // Frames 1 and 2 were unreadable and scrolled past; the discarded frames were not
  // scrolled away from, so frame 5 reads the view of frame 3.
  const auto lines = testing::read_lines(out->txt_path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), h.sim.rows_visible_at(2 * 520).front());
}

TEST(CaptureRun, AutomaticPauseAndAResumeAgreeWithTheFlag) {
  Harness h(document(200));
  for (int k = 1; k <= 3; ++k) h.sim.confidence_on_recognition(k, 0.1);
  // A resume sent while the automatic pause is being announced must wait until flag,
  // row and event are all written; only then does it take effect.
  std::future<Status> resumed;
  bool resumed_inside_pause = true;
  h.sink.on_emit(4, [&](const CaptureProgress& p) {
    ASSERT_EQ(p.status, "paused");
    resumed = std::async(std::launch::async, [&] { return resume_capture_run(h.control, h.store.store(), h.sink); });
    resumed_inside_pause = resumed.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  });
  // At the next capture the run holds no lock: flag, row and last event must agree.
  std::optional<bool> flag;
  std::string row_status, event_status;
  h.sim.on_call(Op::CaptureRegion, 4, [&] {
    {
      auto g = h.control.mutex.lock();
      flag = h.control.paused;
    }
    row_status = h.store.task(h.sink.progress().back().taskId).status;
    event_status = h.sink.progress().back().status;
  });
  auto o = h.options("down");
  o.maxFrames = 4;
  auto out = h.run_async(o).get();
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(resumed.valid());
  EXPECT_TRUE(resumed.get().ok());
  EXPECT_FALSE(resumed_inside_pause);
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE(*flag);
  EXPECT_EQ(row_status, "running");
  EXPECT_EQ(event_status, "running");
}

// ---- Cancel ------------------------------------------------------------------------

TEST(CaptureRun, CancelAtEveryWaitEndsTheRunAsCancelled) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arm;
    int captures;  // frames captured before the cancel took effect
  };
  const std::vector<Case> cases = {
      {"between wheel calls",
       [](Harness& h) { h.sim.on_call(Op::ScrollWheel, 2, [&h] { cancel_capture_run(h.control); }); }, 1},
      {"render delay", [](Harness& h) { h.clock.on_sleep(3, [&h] { cancel_capture_run(h.control); }); }, 1},
      {"loading retry",
       [](Harness& h) {
         h.sim.loading_on_recognition(1);
         h.clock.on_sleep(1, [&h] { cancel_capture_run(h.control); });
       },
       1},
      {"calibration render", [](Harness& h) { h.clock.on_sleep(1, [&h] { cancel_capture_run(h.control); }); }, 1},
      {"recognition", [](Harness& h) { h.sim.on_call(Op::RecognizePng, 2, [&h] { cancel_capture_run(h.control); }); },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(document(200));
    c.arm(h);
    const bool calibrating = std::string(c.name).starts_with("calibration");
    auto out = h.run(h.options("down", calibrating ? std::nullopt : std::optional<std::int64_t>(13)));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(h.sim.calls(Op::CaptureRegion), c.captures);
    EXPECT_EQ(h.last_status(), "cancelled");
    EXPECT_EQ(h.store.task(out->task_id).status, "cancelled");
    EXPECT_TRUE(std::filesystem::exists(with_ext(out->txt_path, "md")));
    EXPECT_TRUE(std::filesystem::exists(with_ext(out->txt_path, "json")));
    if (std::string(c.name) == "between wheel calls") {
      EXPECT_EQ(h.sim.wheel_calls(), (std::vector<std::int64_t>{-5, -5}));
    }
  }
}

TEST(CaptureRun, CancelWhilePausedEndsThePauseWait) {
  Harness h(document(200));
  // The user pauses during the second frame; the loop then waits at its next pass.
  h.sim.on_call(Op::CaptureRegion, 2, [&] { ASSERT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok()); });
  auto run = h.run_async(h.options("down"));
  // The pause command's event, then that of the frame in flight.
  ASSERT_TRUE(h.sink.wait_for_status("paused", 2));
  EXPECT_EQ(h.store.task(h.sink.progress().back().taskId).status, "paused");

  EXPECT_TRUE(cancel_and_wait(h.control, std::chrono::seconds(5)));
  EXPECT_FALSE(is_capture_running(h.control));
  auto out = run.get();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 2);
  EXPECT_EQ(h.last_status(), "cancelled");
  EXPECT_EQ(h.sink.progress().back().frameCount, 2);
  // The frame in flight during the pause is reported as paused, not as running.
  const auto events = h.sink.progress();
  ASSERT_EQ(events.size(), 5u);  // started, frame 1, pause command, frame 2, cancelled
  EXPECT_EQ(events[2].status, "paused");
  EXPECT_EQ(events[2].frameCount, 1);
  EXPECT_EQ(events[3].status, "paused");
  EXPECT_EQ(events[3].frameCount, 2);
  EXPECT_EQ(h.store.task(out->task_id).status, "cancelled");
  auto g = h.control.mutex.lock();
  EXPECT_FALSE(h.control.paused);
  EXPECT_TRUE(h.control.cancel_requested);  // kept until the next start
}

// ---- Failures ---------------------------------------------------------------------------

TEST(CaptureRun, AFailureOnceTheRowExistsEndsItFailedAndKeepsTheTxt) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arm;
    const char* error;
    std::size_t rows_kept;  // the rows of the frames before the failure
  };
  // Rows wholly inside the 600-pixel view: 24 at the top, 22 new ones after one step.
  const std::size_t per_frame = 24;
  const std::vector<Case> cases = {
      {"recognition", [](Harness& h) { h.sim.fail_call(Op::RecognizePng, 3, "OCR broke"); }, "OCR broke",
       per_frame + 22},
      {"capture", [](Harness& h) { h.sim.fail_call(Op::CaptureRegion, 2, "capture broke"); }, "capture broke",
       per_frame},
      {"wheel", [](Harness& h) { h.sim.fail_call(Op::ScrollWheel, 4, "wheel broke"); }, "wheel broke", per_frame + 22},
      {"cursor", [](Harness& h) { h.sim.fail_call(Op::MoveCursor, 1, "cursor broke"); }, "cursor broke", per_frame},
      {"progress event", [](Harness& h) { h.sink.fail_emit(3, "window gone"); }, "window gone", per_frame + 22},
      {"started event", [](Harness& h) { h.sink.fail_emit(1, "window gone"); }, "window gone", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(document(200));
    c.arm(h);
    auto out = h.run(h.options("down"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
    EXPECT_FALSE(is_capture_running(h.control));

    auto tasks = list_tasks_rows(h.store.store(), 10);
    ASSERT_TRUE(tasks.ok());
    ASSERT_EQ(tasks->size(), 1u);
    const Task& task = tasks->front();
    EXPECT_EQ(task.status, "failed");
    EXPECT_EQ(task.errorMessage, std::string(c.error));
    EXPECT_TRUE(task.elapsedMs.has_value());
    EXPECT_EQ(testing::read_lines(task.outputPath).size(), c.rows_kept);

    const auto last = h.sink.progress().back();
    EXPECT_EQ(last.status, "failed");
    EXPECT_EQ(last.message, std::string(c.error));
    EXPECT_EQ(last.frameCount, 0);
    EXPECT_EQ(last.lineCount, 0);
    EXPECT_EQ(last.dedupCount, 0);
  }
}

// The row the first frame's bottom cuts is held for the next frame to show whole; when
// the run fails before that, it is written from the reading there is, and counted.
TEST(CaptureRun, ARunThatFailsWritesTheRowItHeld) {
  auto config = document(200);
  config.read_cut_rows = true;
  Harness h(config);
  h.sim.fail_call(Op::RecognizePng, 2, "OCR broke");
  auto out = h.run(h.options("down"));
  ASSERT_FALSE(out.ok());
  const Task task = list_tasks_rows(h.store.store(), 1)->front();
  EXPECT_EQ(task.status, "failed");
  // The first frame's lines: its whole rows, and what the bottom leaves of the next.
  const auto want = h.sim.rows_visible_at(0);
  ASSERT_EQ(want.back(), sim::cut_row_reading(want.size() - 1));
  EXPECT_EQ(testing::read_lines(task.outputPath), want);
  EXPECT_EQ(task.lineCount, static_cast<std::int64_t>(want.size()));
}

// Another program holds a lock on the database for longer than the store waits (its
// busy timeout): the frame's row update fails, and so does the first try to finish the
// row. The run tries again, and the row ends "failed" with the cause, never "running".
TEST(CaptureRun, ARowLockedByAnotherProgramAtTheEndIsFinishedOnceTheLockGoes) {
  Harness h(document(200));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((h.store.dir() / "lanternquill.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  auto exec = [&](const char* sql) {
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // After the second frame's event the lock comes; the "failed" event, sent after the
  // first try to finish the row, lets it go.
  h.sink.on_emit(3, [&](const CaptureProgress&) { exec("BEGIN IMMEDIATE"); });
  h.sink.on_emit(4, [&](const CaptureProgress& p) {
    EXPECT_EQ(p.status, "failed");
    exec("COMMIT");
  });
  auto out = h.run(h.options("down"));
  sqlite3_close_v2(other);
  ASSERT_FALSE(out.ok());
  const std::string locked =
      "数据库正被另一个程序锁定，暂时无法写入。请关闭正在使用 lanternquill.db 的程序后重试。（SQLite：database is "
      "locked）";
  EXPECT_EQ(out.error(), locked);
  EXPECT_EQ(kept_finish_count(h.store.store()), 0u);
  const Task task = list_tasks_rows(h.store.store(), 1)->front();
  EXPECT_EQ(task.status, "failed");
  EXPECT_EQ(task.errorMessage, locked);
  EXPECT_EQ(h.sink.progress().back().status, "failed");
}

// The window under the region is closed during the run: the frames that follow show
// whatever lies beneath, which must neither be read as content nor end the run as
// complete. Whether the window goes between two passes or just as the view stops
// changing, the run fails with its text and the TXT file keeps the rows read before.
TEST(CaptureRun, AWindowUnderTheRegionThatClosesEndsTheRunFailedKeepingTheRowsRead) {
  Harness plain(document(60));
  ASSERT_TRUE(plain.run(plain.options("down")).ok());
  const int all_captures = plain.sim.calls(Op::CaptureRegion);
  for (int gone_after : {3, all_captures}) {
    SCOPED_TRACE(gone_after);
    Harness h(document(60));
    h.target_gone = [&h, gone_after] { return h.sim.calls(Op::CaptureRegion) >= gone_after; };
    auto out = h.run(h.options("down"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), kTargetWindowClosedMessage);
    EXPECT_EQ(h.last_status(), "failed");
    const Task task = h.store.task(h.sink.progress().back().taskId);
    EXPECT_EQ(task.errorMessage, std::string(kTargetWindowClosedMessage));
    EXPECT_EQ(h.sim.calls(Op::CaptureRegion), gone_after) << "no frame after the window went";
    if (gone_after == 3) {
      EXPECT_EQ(h.sim.calls(Op::RecognizePng), 2) << "the frame taken as the window went is not read";
    }
    const auto lines = testing::read_lines(task.outputPath);
    const auto whole = sim::numbered_rows(60);
    ASSERT_FALSE(lines.empty());
    ASSERT_LE(lines.size(), whole.size());
    EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(lines.size())),
              lines);
    if (gone_after == all_captures) {
      EXPECT_EQ(lines, whole);
    }
  }
}

// A run the person ended stays cancelled, whatever the desktop does meanwhile.
TEST(CaptureRun, ACancelledRunIsNotFailedByAWindowThatWentAfterTheCancel) {
  Harness h(document(200));
  h.clock.on_sleep(3, [&h] { cancel_capture_run(h.control); });
  h.target_gone = [&h] { return is_cancel_requested(h.control); };
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.last_status(), "cancelled");
}

TEST(CaptureRun, AFailedUpRunKeepsItsPartialTxtInTheContentsOrder) {
  Harness h(document(200, true));
  h.sim.fail_call(Op::RecognizePng, 4, "OCR broke");
  auto out = h.run(h.options("up"));
  ASSERT_FALSE(out.ok());
  const Task task = list_tasks_rows(h.store.store(), 1)->front();
  const auto lines = testing::read_lines(task.outputPath);
  const auto rows = sim::numbered_rows(200);
  ASSERT_FALSE(lines.empty());
  // The last rows of the document, in order, ending with the last one.
  EXPECT_EQ(lines, std::vector<std::string>(rows.end() - static_cast<std::ptrdiff_t>(lines.size()), rows.end()));
}

TEST(CaptureRun, LowConfidenceFrameTest) {
  auto line = [](std::string text, double c) { return RecognizedLine{std::move(text), {}, c}; };
  EXPECT_TRUE(is_low_confidence_frame({line("a", 0.1), line("  ", 0.9)}, 0.5));
  EXPECT_FALSE(is_low_confidence_frame({line("a", 0.1), line("b", 0.5)}, 0.5));
  EXPECT_FALSE(is_low_confidence_frame({line(" \u3000", 0.1)}, 0.5));
  EXPECT_FALSE(is_low_confidence_frame({}, 0.5));
  EXPECT_FALSE(is_low_confidence_frame({line("a", 1.0)}, 1.0));
}

}  // namespace
}  // namespace lq
