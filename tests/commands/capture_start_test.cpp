// The start of a run on the simulated platform: the control record (a second start,
// pause, resume and cancel without a run, a poisoned lock), the checks and the output
// names before the task row, and the task body's answer.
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

// Takes the path by value, so the caller's path keeps its extension: "report.txt" with "json"
// gives "report.json".
std::filesystem::path with_ext(std::filesystem::path p, const char* ext) { return p.replace_extension(ext); }

// A cancel requested while idle stays set until the next start resets it. Without that reset the
// new run would see the old request and end as cancelled. The zero timeout is enough because there
// is no run to wait for.
TEST(CaptureControl, ACancelWithoutARunIsClearedByTheNextStart) {
  Harness h(document(30));
  cancel_capture_run(h.control);
  EXPECT_TRUE(is_cancel_requested(h.control));
  EXPECT_TRUE(cancel_and_wait(h.control, std::chrono::milliseconds(0)));
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.last_status(), "completed");
}

TEST(CaptureControl, PauseAndResumeWithoutATaskRowDoNothing) {
  Harness h(document(30));
  // No run at all, and a run that has not inserted its row yet.
  EXPECT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
  EXPECT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
  // The hook fires during the first permission query, when the run already holds its claim but has
  // no task row. The run therefore counts as running, yet pause finds nothing to change and still
  // answers ok.
  h.sim.on_call(Op::PermissionStatus, 1, [&] {
    EXPECT_TRUE(is_capture_running(h.control));
    EXPECT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
  });
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  for (const auto& e : h.sink.progress()) EXPECT_NE(e.status, "paused");
  // The run is over here, so a late pause must leave the finished row as "completed".
  EXPECT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
  EXPECT_EQ(h.store.task(out->task_id).status, "completed");
}

TEST(CaptureControl, PauseOrResumeWhileTheRunFinishesLeavesItsEnd) {
  for (const bool pause : {true, false}) {
    Harness h(document(30));
    Result<CaptureOutcome> second = err("not tried");
    Status command;
    // The final event is sent after the row was finished and before the run ends.
    std::size_t final_index = 0;
    // Runs inside the emit of the final event, while the run still holds its claim. That is why
    // the second start is refused even though the row is already finished.
    auto arm = [&](const CaptureProgress& p) {
      if (p.status != "completed") return;
      command = pause ? pause_capture_run(h.control, h.store.store(), h.sink)
                      : resume_capture_run(h.control, h.store.store(), h.sink);
      second = start_capture_run(h.control, h.sink, h.store.store(), h.sim, h.options("down"), h.clock);
      final_index = h.sink.progress().size();
    };
    // Which emit carries the final event is not fixed here, so the same hook is set on the first
    // 40 and filters by status.
    for (int k = 1; k <= 40; ++k) h.sink.on_emit(k, arm);
    auto out = h.run(h.options("down"));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(command.ok());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kCaptureAlreadyRunning);
    EXPECT_EQ(h.sink.progress().size(), final_index);  // nothing after the final event
    EXPECT_EQ(h.last_status(), "completed");
    EXPECT_EQ(h.store.task(out->task_id).status, "completed");
  }
}

TEST(CaptureControl, ASecondStartIsRefusedWithoutDisturbingTheRun) {
  Harness h(document(200));
  Result<CaptureOutcome> second = err("not tried");
  h.sim.on_call(Op::CaptureRegion, 2, [&] {
    second = start_capture_run(h.control, h.sink, h.store.store(), h.sim, h.options("down"), h.clock);
  });
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kCaptureAlreadyRunning);
  // The complete text of all 200 rows shows that the refused start neither cancelled the run nor
  // cost it a frame; the single task row below shows that it inserted nothing.
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  auto tasks = list_tasks_rows(h.store.store(), 10);
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ(tasks->size(), 1u);
}

// Each entry point has its own answer to a poisoned lock: the queries return a plain value, the
// commands return the lock's error text, and a start fails before it even asks for permissions.
TEST(CaptureControl, PoisonedLock) {
  Harness h(document(30));
  h.control.mutex.poison();
  EXPECT_FALSE(is_capture_running(h.control));
  // Poison reads as a cancel, as it does in FakeRunClock::sleep, so a loop that polls this stops.
  EXPECT_TRUE(is_cancel_requested(h.control));
  EXPECT_EQ(pause_capture_run(h.control, h.store.store(), h.sink).error(), kPoisonedLockText);
  EXPECT_EQ(resume_capture_run(h.control, h.store.store(), h.sink).error(), kPoisonedLockText);
  EXPECT_FALSE(cancel_and_wait(h.control, std::chrono::milliseconds(10)));
  auto out = h.run(h.options("down"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), kPoisonedLockText);
  EXPECT_EQ(h.sim.calls(Op::PermissionStatus), 0);
}

TEST(CaptureControl, CancelAndWaitTimesOutWhileTheRunIsInALongStep) {
  Harness h(document(200));
  std::promise<void> release;
  // A shared_future can be copied into the hook, which a plain future cannot.
  auto released = release.get_future().share();
  h.sim.on_call(Op::RecognizePng, 1, [released] { released.wait(); });
  auto run = h.run_async(h.options("down"));
  while (h.sim.calls(Op::RecognizePng) == 0) std::this_thread::yield();
  // Only the wait gives up after 20 ms. The cancel request stays set, so the run ends as
  // "cancelled" once recognition returns.
  EXPECT_FALSE(cancel_and_wait(h.control, std::chrono::milliseconds(20)));
  // Must come before run.get(): the run is blocked on this promise, and the two threads would
  // otherwise wait for each other forever.
  release.set_value();
  auto out = run.get();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.last_status(), "cancelled");
  EXPECT_TRUE(cancel_and_wait(h.control, std::chrono::milliseconds(0)));
}

TEST(CaptureStart, RefusalsBeforeTheTaskRow) {
  struct Case {
    const char* name;
    PermissionStatus permissions;
    std::optional<std::int64_t> preset_id;
    std::string error;
  };
  // In each permission pair the first value is screen recording and the second accessibility. The
  // second case shows that the comparison is exact: "Granted" does not pass for "granted".
  const std::vector<Case> cases = {
      {"screen recording", {"denied", "granted"}, std::nullopt, std::string(kScreenRecordingPermissionRequired)},
      {"letter case counts", {"Granted", "granted"}, std::nullopt, std::string(kScreenRecordingPermissionRequired)},
      {"accessibility", {"granted", "notDetermined"}, std::nullopt, std::string(kAccessibilityPermissionRequired)},
      {"missing preset", {"granted", "granted"}, 999, "未找到采集模板"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(document(30));
    h.sim.set_permissions(c.permissions);
    auto o = h.options("down");
    o.presetId = c.preset_id;
    auto out = h.run(o);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
    // A refusal must release the claim as well, or the next start would be told that a capture is
    // already running.
    EXPECT_FALSE(is_capture_running(h.control));
    EXPECT_TRUE(h.sink.progress().empty());
    EXPECT_TRUE(list_tasks_rows(h.store.store(), 10)->empty());
    EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 0);
  }
}

TEST(CaptureStart, OutputBaseNameKeepsOnlyItsFinalComponent) {
  struct Case {
    std::string base;
    std::string file;  // TXT file name in exports, or empty when refused
  };
  // Both slash and backslash separate components, and the extension of the last one is replaced:
  // "C:\\Users\\x\\evil.log" becomes "evil.log" and then "evil.txt". A name that ends in a
  // separator, or whose last component is "." or "..", leaves nothing usable and is refused.
  const std::vector<Case> cases = {
      {"report", "report.txt"},
      {"notes.final", "notes.txt"},
      {"../../etc/passwd", "passwd.txt"},
      {"C:\\Users\\x\\evil.log", "evil.txt"},
      {"/abs/path/name", "name.txt"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/..", ""},
      {"dir\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Harness h(document(30));
    auto o = h.options("down");
    o.outputBasename = c.base;
    auto out = h.run(o);
    if (c.file.empty()) {
      ASSERT_FALSE(out.ok());
      EXPECT_NE(out.error().find("输出文件名无效"), std::string::npos) << out.error();
      EXPECT_TRUE(list_tasks_rows(h.store.store(), 10)->empty());
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->txt_path, h.store.exports() / c.file);
    EXPECT_TRUE(std::filesystem::exists(with_ext(out->txt_path, "md")));
    EXPECT_TRUE(std::filesystem::exists(with_ext(out->txt_path, "json")));
  }
}

// A name that fits the TXT file but not the JSON (or a temporary file beside one) is
// refused before the run starts, not when its end is written.
TEST(CaptureStart, AnOutputNameTooLongForAnyOfItsFilesIsRefusedBeforeTheRun) {
  // ".json" is the longest of the three extensions, so it and the extra bytes of a temporary name
  // set the limit for all the files.
  const std::size_t longest = 255 - std::string_view(".json").size() - kTemporaryNameExtraBytes;
  struct Case {
    std::string base;
    bool fits;
  };
  // The limit counts bytes, not characters: "长" takes three in UTF-8, so 78 of them are 234 bytes
  // and 79 are 237. A base of 251 bytes makes 255 with ".txt" but 256 with ".json".
  const std::vector<Case> cases = {
      {std::string(longest, 'a'), true},
      {std::string(longest + 1, 'a'), false},
      {std::string(251, 'a'), false},  // fits the TXT file, not the JSON
      {std::string(251, 'a') + ".txt", false},
      {[] {
         std::string s;
         for (int i = 0; i < 78; ++i) s += "长";
         return s;
       }(),
       true},  // 234 bytes
      {[] {
         std::string s;
         for (int i = 0; i < 79; ++i) s += "长";
         return s;
       }(),
       false},  // 237 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.size());
    Harness h(document(30));
    auto o = h.options("up");  // the TXT file is reversed through a temporary file too
    o.outputBasename = c.base;
    auto out = h.run(o);
    if (c.fits) {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(h.store.task(out->task_id).status, "completed");
      EXPECT_TRUE(std::filesystem::exists(with_ext(out->txt_path, "json")));
      continue;
    }
    ASSERT_FALSE(out.ok());
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.error().rfind("输出文件名太长：", 0), 0u) << out.error();
    EXPECT_NE(out.error().find("最多只能有 " + std::to_string(longest) + " 个字节"), std::string::npos) << out.error();
    EXPECT_TRUE(list_tasks_rows(h.store.store(), 10)->empty());
    // is_empty throws for a missing path, so the exports folder has to exist even after a refusal.
    EXPECT_TRUE(std::filesystem::is_empty(h.store.exports()));
    EXPECT_EQ(h.sim.calls(sim::Op::CaptureRegion), 0);
  }
}

// One existing file in any of the three formats is enough to refuse the run.
TEST(CaptureStart, NeverOverwritesTheFilesOfAnotherRun) {
  Harness h(document(30));
  auto o = h.options("down");
  o.outputBasename = "report";
  auto first = h.run(o);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string before = testing::read_file(first->txt_path);

  for (const char* ext : {"txt", "md", "json"}) {
    SCOPED_TRACE(ext);
    std::filesystem::path other = h.store.exports() / "other";
    other.replace_extension(ext);
    { std::ofstream(other) << "keep"; }
    o.outputBasename = "other";
    auto again = h.run(o);
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("输出文件已存在"), std::string::npos) << again.error();
    EXPECT_EQ(testing::read_file(other), "keep");
    // Each round leaves only its own extension in place. A leftover "other.txt" would cause the
    // refusal in the "md" round and hide a missing check for that format.
    std::filesystem::remove(other);
  }
  o.outputBasename = "report";
  EXPECT_FALSE(h.run(o).ok());
  EXPECT_EQ(testing::read_file(first->txt_path), before);
  // The four refused runs added no task rows, so only the first run's remains.
  EXPECT_EQ(list_tasks_rows(h.store.store(), 10)->size(), 1u);
}

TEST(CaptureStart, AnExportsFolderItCannotUseIsNamedInChinese) {
  Harness h(document(30));
  // Puts a regular file where the folder belongs, so creating the folder must fail.
  std::filesystem::remove_all(h.store.exports());
  { std::ofstream(h.store.exports()) << "x"; }
  auto r = h.run(h.options("down"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("无法创建输出文件夹 " + h.store.exports().string() + "：", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("后重试。"), std::string::npos) << r.error();
}

// The run's elapsed time starts once its first event is out.
TEST(CaptureStart, TheRunsTimeStartsAfterTheFirstEvent) {
  Harness h(document(30));
  // Moves the clock on while the first event is being delivered. If it ends at 5000 + s ms, the
  // row must show s.
  h.sink.on_emit(1, [&](const CaptureProgress&) { h.clock.advance(std::chrono::milliseconds(5000)); });
  auto o = h.options("down");
  o.maxFrames = 2;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.store.task(out->task_id).elapsedMs, h.clock.now_ms() - 5000);
}

TEST(CapturePaths, DefaultBaseNameIsTheUtcTime) {
  // Hyphens replace the colons and the dot of an ISO time. A dot before the milliseconds would
  // turn them into an extension, which output_paths_for drops, as it does with "notes.final"
  // below.
  EXPECT_EQ(output_basename_at(1772352309042), "export_2026-03-01T08-05-09-042Z");
  EXPECT_EQ(output_basename_at(0), "export_1970-01-01T00-00-00-000Z");
  auto p = output_paths_for("/data", "notes.final");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->txt, "/data/exports/notes.txt");
  EXPECT_EQ(p->md, "/data/exports/notes.md");
  EXPECT_EQ(p->json, "/data/exports/notes.json");
}

TEST(SystemRunClock, SleepsEndOnCancel) {
  CaptureControl control;
  EXPECT_TRUE(system_run_clock().sleep(control, std::chrono::milliseconds(2)));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel_capture_run(control);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(system_run_clock().sleep(control, std::chrono::seconds(10)));
  // Five seconds is far above the 20 ms before the cancel, which allows for a busy machine, and
  // still well below the full ten-second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The checks above are EXPECT, which carry on after a failure, so the join is reached;
  // destroying a thread that is still joinable would terminate the process.
  canceller.join();
  EXPECT_FALSE(system_run_clock().sleep(control, std::chrono::seconds(10)));  // already cancelled
}

TEST(CaptureTaskBody, AnswersTheTaskIdAndTxtPathOrTheError) {
  auto store = std::make_shared<TempStore>();
  auto sim = std::make_shared<SimBackend>(document(30));
  auto control = std::make_shared<CaptureControl>();
  auto sink = std::make_shared<RecordingSink>();
  FakeRunClock clock;
  // The caller takes the claim and the body releases it, unlike a direct start_capture_run, which
  // the other tests call without claiming first.
  ASSERT_TRUE(claim_capture_run(*control).ok());
  auto reply = capture_task_body(control, store->shared(), sim, sink, options_for(*sim, "down"), clock);
  ASSERT_TRUE(reply.ok()) << reply.error();
  const auto id = (*reply)["taskId"].get<std::int64_t>();
  EXPECT_EQ((*reply)["outputPath"], store->task(id).outputPath);
  EXPECT_EQ(reply->size(), 2u);
  // The body received copies of the shared pointers; a count of 1 means that only the test's own
  // handle is left.
  EXPECT_EQ(sim.use_count(), 1);  // the body let go of its handles
  EXPECT_EQ(control.use_count(), 1);

  EXPECT_FALSE(is_capture_running(*control)) << "the body released its claim";
  sim->set_permissions(PermissionStatus{"denied", "denied"});
  // This second claim can succeed only because the first body released its own.
  ASSERT_TRUE(claim_capture_run(*control).ok());
  auto refused = capture_task_body(control, store->shared(), sim, sink, options_for(*sim, "down"), clock);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kScreenRecordingPermissionRequired);
  EXPECT_FALSE(is_capture_running(*control)) << "an early failure releases the claim too";
}

}  // namespace
}  // namespace lq
