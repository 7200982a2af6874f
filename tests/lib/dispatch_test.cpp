// The command table on a fake shell: reply shapes, argument errors, the missing state,
// and start_capture answering when its run ends. The cases share one fake shell and one
// state of the application, and read the table command by command, which is why they
// stand in one file of a little over 600 lines.
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "fake_host.h"
#include "json/writers.h"
#include "lib/run_windows.h"
#include "lib/setup.h"
#include "sim_backend.h"
#include "storage/storage.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::Op;
using sim::SimBackend;
using testing::FakeHost;

// One answer, waited for from any thread.
struct Answer {
  // Guards value and count, since a reply can come from a worker thread while the test thread
  // reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> value;
  // Counts every reply although only the first is kept in value, so a test can check that a
  // command did not answer twice.
  int count = 0;

  CommandReply reply() {
    // The callback holds a plain pointer to this Answer, so the Answer has to outlive the
    // command's reply.
    return [this](Result<std::string> r) {
      std::lock_guard lk(mu);
      ++count;
      if (!value) value = std::move(r);
      cv.notify_all();
    };
  }
  bool answered() {
    std::lock_guard lk(mu);
    return value.has_value();
  }
  // The predicate is tested before any sleep, so a reply that has already come is returned at
  // once, even with a timeout of zero. A timeout gives the error "no answer", which a caller sees
  // as a failed result. The value is copied out, so waiting again gives the same answer.
  Result<std::string> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, timeout, [&] { return value.has_value(); })) return err("no answer");
    return *value;
  }
};

// Holds the run inside its k-th capture of the screen until released.
struct HeldCapture {
  std::mutex mu;
  std::condition_variable cv;
  // Both flags go from false to true and are never reset, so one object serves for one hold.
  bool inside = false, released = false;

  // A test that stops early lets the run go, so that its worker can end.
  ~HeldCapture() { release(); }

  // k counts from 1. The hook runs on the thread that makes the capture and blocks it there; the
  // wait gives up mu meanwhile, so release can set the flag. If release came first, the capture
  // passes straight through.
  void hold(SimBackend& sim, int k) {
    sim.on_call(Op::CaptureRegion, k, [this] {
      std::unique_lock lk(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lk, [this] { return released; });
    });
  }
  // Returns false after ten seconds, so a run that never reaches its k-th capture fails the test
  // instead of hanging it.
  bool wait_inside() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [this] { return inside; });
  }
  void release() {
    {
      // The flag changes under the lock so that the change cannot fall between the waiter's test
      // of it and its sleep, which would lose the wake-up.
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
  }
};

struct Dispatch : ::testing::Test {
  Dispatch() : host(store_dir()) {
    // The simulated page has 80 numbered rows; tests that read the finished TXT file compare it
    // with these same rows.
    SimBackend::Config c;
    c.rows = sim::numbered_rows(80);
    sim = std::make_shared<SimBackend>(c);
    // The backend is handed over through a factory that reads the sim member, so sim is filled
    // before this call. Sharing it lets a test script faults and hooks after the setup.
    auto st = setup_app(host, [this] { return sim; });
    EXPECT_TRUE(st.ok()) << st.error();
  }
  ~Dispatch() override {
    // The state is null if the setup failed. Otherwise a run still going is cancelled first, so
    // that the wait below can finish.
    if (AppStatePtr s = host.app_state()) cancel_capture_run(*s->control);
    // The workers must end before the directory is removed, because a run writes its TXT file
    // there. A HeldCapture local to the test body has already been destroyed by now and has let
    // its run go.
    host.threads.wait_all(std::chrono::seconds(10));
    // The error_code form of remove_all reports failure without throwing, which matters inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path store_dir() {
    // The process id and the test name keep tests that run at the same time in separate
    // directories.
    dir_ = fs::temp_directory_path() / ("lq-dispatch-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so leftovers of an aborted test could otherwise show up as tasks or
    // presets in this one.
    fs::remove_all(dir_);
    return dir_ / "app";
  }

  // Answers at once, on this thread.
  Result<std::string> call(const std::string& command, const json& args = json::object()) {
    // The Answer lives on this stack frame, so this helper is for commands that reply before
    // dispatch_command returns. A capture start that gets as far as a run needs an Answer of its
    // own that lives until the end of that run.
    Answer a;
    EXPECT_TRUE(dispatch_command(host, command, args.dump(), a.reply(), clock)) << command;
    EXPECT_TRUE(a.answered()) << command;
    // The reply is already in, so a zero timeout returns it; if the check above failed, this gives
    // "no answer" without a delay.
    return a.wait(std::chrono::milliseconds(0));
  }
  json ok(const std::string& command, const json& args = json::object()) {
    auto r = call(command, args);
    EXPECT_TRUE(r.ok()) << command << ": " << (r.ok() ? "" : r.error());
    // Parsing into json sorts the keys, so a test that cares about their order compares the raw
    // text from call instead. A failed command is recorded and gives a null json.
    return r.ok() ? json::parse(*r) : json();
  }
  std::string error(const std::string& command, const json& args = json::object()) {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok()) << command << " answered " << (r.ok() ? *r : "");
    // A command that succeeded where an error was expected is recorded as a failure, and the empty
    // string lets the caller's comparison go on.
    return r.ok() ? "" : r.error();
  }
  std::int64_t add_task(const fs::path& txt) {
    CaptureOptions o;
    o.region = Region{10, 20, 30, 40, std::nullopt};
    o.direction = "down";
    // The row goes straight into storage, so a test gets a task in the "running" state without any
    // run behind it.
    auto id = insert_task(*host.app_state()->storage, o, txt, 1);
    EXPECT_TRUE(id.ok());
    return *id;
  }
  // These are the bare options; start_capture wants them under the key "options", which each
  // caller adds.
  json capture_options() const {
    return json{
        {"region", {{"x", 0}, {"y", 0}, {"width", 160}, {"height", 600}}}, {"direction", "down"}, {"scrollUnits", 5}};
  }

  // Must stay declared before host: members are initialised in this order, and the initialiser of
  // host calls store_dir, which assigns dir_. The other way round it would assign to a string not
  // yet constructed.
  fs::path dir_;
  FakeHost host;
  std::shared_ptr<SimBackend> sim;
  testing::FakeRunClock clock;
};

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandled) {
  // A command added to or removed from the table has to change this number too.
  EXPECT_EQ(command_names().size(), 18u);
  for (const char* name : {"GET_TASK", "get_task ", " get_task", "", "getTask", "harness_next"}) {
    Answer a;
    // A false return means the name is not handled, and then the reply must stay unused. Case,
    // surrounding spaces and camel case all count as a different name.
    EXPECT_FALSE(dispatch_command(host, name, "{}", a.reply(), clock)) << name;
    EXPECT_FALSE(a.answered());
  }
}

TEST_F(Dispatch, EveryCommandNeedsTheState) {
  // This host never goes through setup_app, so it has no application state.
  FakeHost bare(dir_ / "other");
  for (auto name : command_names()) {
    Answer a;
    // Every command gets the same arguments, which lack for instance the taskId of get_task. That
    // the error still names the state shows that the state is checked before the arguments.
    ASSERT_TRUE(dispatch_command(bare, std::string(name), capture_options().dump(), a.reply(), clock));
    auto r = a.wait();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), state_not_managed_text(name));
  }
  EXPECT_EQ(bare.spawned, 0);
}

TEST_F(Dispatch, ReplyShapes) {
  EXPECT_EQ(ok("native_backend_ping"), sim->ping());
  EXPECT_EQ(ok("check_permissions"), json::parse(R"({"screenRecording":"granted","accessibility":"granted"})"));
  EXPECT_EQ(ok("request_permission", {{"kind", "accessibility"}}),
            sim->refresh_and_request_permission("accessibility"));

  json displays = ok("list_displays");
  ASSERT_TRUE(displays.is_array());
  ASSERT_FALSE(displays.empty());
  EXPECT_TRUE(displays[0].contains("bounds"));

  json presets = ok("list_presets");
  ASSERT_EQ(presets.size(), 4u);
  std::vector<std::string> names;
  for (auto& p : presets) {
    names.push_back(p["name"]);
    EXPECT_EQ(p["isBuiltin"], true);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"微信聊天记录面板", "飞书对话", "Telegram 桌面版", "网页长文"}));
  // Record fields in declaration order, not sorted.
  EXPECT_EQ(call("list_presets")->substr(0, 15), R"([{"id":1,"name")");

  // The name has spaces around it and the overlap is too large: the stored preset has the trimmed
  // name and an overlap of 1000, not 5000.
  json saved = ok("save_preset", {{"preset",
                                   {{"name", " 我的 "},
                                    {"overlapPx", 5000},
                                    {"renderDelayMs", 10},
                                    {"rowMergeThreshold", 8},
                                    {"confidenceThreshold", 0.5},
                                    {"scrollChunk", 3},
                                    {"maxEmptyFrames", 2}}}});
  EXPECT_EQ(saved["name"], "我的");
  EXPECT_EQ(saved["overlapPx"], 1000);
  EXPECT_EQ(saved["isBuiltin"], false);
  // A record may also come as an array of its fields in order. The name is two spaces, so it is
  // empty once trimmed and is refused.
  EXPECT_EQ(error("save_preset", {{"preset", json::array({"  ", 1, 1, 1, 0.5, 1, 1})}}), "模板名称不能为空");

  EXPECT_EQ(*call("get_settings"),
            R"({"defaultDirection":"up","maxFrames":0,"scrollUnits":0,)"
            R"("captureShortcut":"CommandOrControl+Shift+A","onboardingCompleted":false,"lastRegion":null})");
  // The array form in field order, normalised on the way in.
  json stored = ok("save_settings",
                   {{"settings", json::array({"down", -3, 7, "  ", true, json::array({1.5, 2, 3, 4, nullptr})})}});
  // maxFrames -3 is raised to 0 and the blank shortcut falls back to the default, while 7 and true
  // are kept. The integers of the region come back as doubles.
  EXPECT_EQ(stored, json::parse(R"({"defaultDirection":"down","maxFrames":0,"scrollUnits":7,)"
                                R"("captureShortcut":"CommandOrControl+Shift+A","onboardingCompleted":true,)"
                                R"("lastRegion":{"x":1.5,"y":2.0,"width":3.0,"height":4.0,"displayId":null}})"));
  // Reading again gives the normalised values, so what save_settings answered is what it stored.
  EXPECT_EQ(ok("get_settings"), stored);

  json diag = ok("get_native_diagnostics");
  EXPECT_EQ(diag["appDataDir"], sim->diagnostics(host.app_state()->app_data_dir).appDataDir);
  EXPECT_TRUE(diag["checks"].is_array());

  json snap = ok("capture_region_snapshot", {{"region", {{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}});
  EXPECT_EQ(snap["path"], (host.app_state()->app_data_dir / "screenshots" / "region-preview.png").string());
  // rfind with position 0 is a starts-with test. "iVBOR" is how the PNG signature begins in
  // base64, so this checks for a real PNG and not just the prefix of the data URL.
  EXPECT_EQ(snap["preview"].get<std::string>().rfind("data:image/png;base64,iVBOR", 0), 0u);
  EXPECT_EQ(*call("capture_region_snapshot", {{"region", {{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}}}}),
            json_value_to_text(snap));  // keys in byte order: "path", "preview"

  // No run is going in this test, and the three controls still answer ok.
  for (const char* c : {"pause_capture", "resume_capture", "cancel_capture"}) EXPECT_EQ(*call(c), R"({"ok":true})");
}

TEST_F(Dispatch, RegionSnapshotIsTakenOnceTheScreenUnderTheRegionHasSettled) {
  // The page hides its overlays just before it asks: a picture taken at once would show
  // them, or black where nothing composites.
  host.hold_settling = true;
  // Numbers unlike each other, so that a swapped coordinate or size would show in the region the
  // host is given.
  const Region region{10, 20, 160, 100, std::nullopt};
  Answer a;
  const json args{{"region", {{"x", 10}, {"y", 20}, {"width", 160}, {"height", 100}}}};
  ASSERT_TRUE(dispatch_command(host, "capture_region_snapshot", args.dump(), a.reply(), clock));
  EXPECT_FALSE(a.answered());
  // The command has returned, but the picture must wait for the callback that the host is holding.
  EXPECT_EQ(sim->calls(Op::CaptureRegion), 0);
  ASSERT_EQ(host.settling.size(), 1u);
  EXPECT_EQ(host.settling[0].first, region);

  // Calling the stored callback plays the moment when the screen has settled; the capture and the
  // reply follow from it.
  host.settling[0].second();
  auto answer = a.wait();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(sim->calls(Op::CaptureRegion), 1);
  EXPECT_EQ(json::parse(*answer)["preview"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(a.count, 1);
}

TEST_F(Dispatch, TaskCommandsAndTheirArguments) {
  const fs::path txt = host.app_state()->app_data_dir / "exports" / "t.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // commands below read it.
  std::ofstream(txt) << "一\n二\n";
  const auto id = add_task(txt);

  json task = ok("get_task", {{"taskId", id}});
  EXPECT_EQ(task["id"], id);
  EXPECT_EQ(task["status"], "running");
  EXPECT_EQ(task["regionX"], 10);
  EXPECT_EQ(ok("read_task_output", {{"taskId", id}}), (json{{"path", txt.string()}, {"text", "一\n二\n"}}));
  // The path in the answer is the one the task already had, and the two lines written above are
  // counted.
  EXPECT_EQ(*call("re_export_task", {{"taskId", id}, {"format", "txt"}}),
            R"({"lineCount":2,"outputPath":")" + txt.string() + "\"}");
  // Extra keys are ignored.
  EXPECT_EQ(ok("get_task", {{"taskId", id}, {"other", "x"}})["id"], id);
  EXPECT_EQ(error("get_task", {{"taskId", 7}}), "未找到任务 7");

  // An empty cause means that the wording is left to the record's reader: the test then asks for
  // the prefix and some text after it.
  struct Case {
    std::string command;
    json args;
    std::string key, cause;
  };
  // A null counts as a present key of the wrong type, not as a missing one. 7.0 is refused
  // although it is whole, and 9223372036854775808 is one above the largest int64, so it is called
  // a bad value and not a bad type. With two bad arguments, as in re_export_task, taskId is
  // reported first.
  const std::vector<Case> cases = {
      {"get_task", json::object(), "taskId", "command get_task missing required key taskId"},
      {"get_task", {{"taskId", nullptr}}, "taskId", "invalid type: null, expected i64"},
      {"get_task", {{"taskId", 7.0}}, "taskId", "invalid type: floating point `7.0`, expected i64"},
      {"get_task", {{"taskId", "7"}}, "taskId", "invalid type: string \"7\", expected i64"},
      {"get_task", {{"taskId", true}}, "taskId", "invalid type: boolean `true`, expected i64"},
      {"get_task", {{"taskId", json::array({7})}}, "taskId", "invalid type: sequence, expected i64"},
      {"get_task",
       {{"taskId", 9223372036854775808ull}},
       "taskId",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"read_task_output", {{"taskid", 1}}, "taskId", "command read_task_output missing required key taskId"},
      {"re_export_task", {{"taskId", id}}, "format", "command re_export_task missing required key format"},
      {"re_export_task", {{"taskId", id}, {"format", 1}}, "format", "invalid type: integer `1`, expected a string"},
      {"re_export_task", {{"taskId", "x"}, {"format", 1}}, "taskId", "invalid type: string \"x\", expected i64"},
      {"request_permission", {{"kind", nullptr}}, "kind", "invalid type: null, expected a string"},
      {"save_settings", json::object(), "settings", "command save_settings missing required key settings"},
      {"save_preset", {{"preset", nullptr}}, "preset", ""},
      {"save_settings", {{"settings", "up"}}, "settings", ""},
      {"capture_region_snapshot", {{"region", json::array({1, 2})}}, "region", ""},
      {"capture_region_snapshot", {{"region", nullptr}}, "region", ""},
  };
  for (const auto& c : cases) {
    // error goes through call, so this also checks that a bad argument is answered at once.
    const std::string e = error(c.command, c.args);
    const std::string prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
    EXPECT_EQ(e.substr(0, prefix.size()), prefix) << c.args.dump();
    if (!c.cause.empty())
      EXPECT_EQ(e, prefix + c.cause);
    else
      EXPECT_GT(e.size(), prefix.size()) << "the reader's cause follows";
  }
  EXPECT_EQ(sim->calls(Op::CaptureRegion), 0);  // no body ran on a bad argument
}

TEST_F(Dispatch, TaskListHoldsTheHundredNewest) {
  auto& store = *host.app_state()->storage;
  CaptureOptions o;
  o.region = Region{0, 0, 1, 1, std::nullopt};
  o.direction = "up";
  // Inserted straight into storage, 50 more than the list may hold.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(insert_task(store, o, "/tmp/x.txt", 1).ok());
  json tasks = ok("list_tasks");
  ASSERT_EQ(tasks.size(), 100u);
  // Many of these rows share a millisecond, so neighbours may be equal and the check is for "not
  // older" rather than "newer".
  for (std::size_t i = 1; i < tasks.size(); ++i)
    EXPECT_GE(tasks[i - 1]["createdAt"].get<std::int64_t>(), tasks[i]["createdAt"].get<std::int64_t>());
}

TEST_F(Dispatch, StartCaptureAnswersWhenTheRunEndsWhileOtherCommandsAreAnswered) {
  // The run stops inside its third frame until the test lets it go on.
  HeldCapture held;
  held.hold(*sim, 3);

  Answer first;
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), first.reply(), clock));
  // Without this wait the checks below could run before the run has started and would prove
  // nothing.
  ASSERT_TRUE(held.wait_inside());
  EXPECT_FALSE(first.answered());

  // The main thread stays free.
  EXPECT_EQ(ok("list_tasks").size(), 1u);
  EXPECT_EQ(ok("list_tasks")[0]["status"], "running");
  EXPECT_EQ(error("request_permission", {{"kind", "screenRecording"}}),
            "采集进行中，无法刷新权限进程。请停止采集后再重新检查权限。");
  EXPECT_EQ(ok("pause_capture"), json({{"ok", true}}));
  // The worker is still blocked inside its capture, so the new status must have been written by
  // the pause command itself, not by the run.
  EXPECT_EQ(ok("list_tasks")[0]["status"], "paused");
  EXPECT_EQ(ok("resume_capture"), json({{"ok", true}}));

  // A second start is refused at once; the first request stays open.
  Answer second;
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), second.reply(), clock));
  auto refused = second.wait();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "已有采集任务正在进行");
  EXPECT_FALSE(first.answered());

  // Cancelled before it is released, so the run finds the request as soon as it leaves the
  // capture. Released first, it could take more frames.
  EXPECT_EQ(ok("cancel_capture"), json({{"ok", true}}));
  held.release();
  auto done = first.wait();
  ASSERT_TRUE(done.ok()) << done.error();
  json reply = json::parse(*done);
  ASSERT_EQ(reply.size(), 2u);
  const auto id = reply["taskId"].get<std::int64_t>();
  json task = ok("get_task", {{"taskId", id}});
  EXPECT_EQ(task["status"], "cancelled");
  EXPECT_EQ(reply["outputPath"], task["outputPath"]);
  // The exact text shows the keys in byte order, outputPath before taskId. dump adds the quotes
  // and any escapes the path needs.
  EXPECT_EQ(*done, R"({"outputPath":)" + json(task["outputPath"]).dump() + R"(,"taskId":)" + std::to_string(id) + "}");
  EXPECT_EQ(first.count, 1);
  // This waits for the event rather than looking once, so it does not depend on the event being
  // recorded before the reply.
  EXPECT_TRUE(host.recorded().wait_for("capture:progress", "\"status\":\"cancelled\""));
}

TEST_F(Dispatch, StartCaptureWithBadOptionsAnswersAtOnceAndStartsNothing) {
  // The key missing, the key null, and an object without its region: all three must fail while the
  // options are read, before a thread is asked for.
  for (const json& args : {json::object(), json{{"options", nullptr}}, json{{"options", {{"direction", "up"}}}}}) {
    Answer a;
    ASSERT_TRUE(dispatch_command(host, "start_capture", args.dump(), a.reply(), clock));
    ASSERT_TRUE(a.answered());
    auto r = a.wait(std::chrono::milliseconds(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("invalid args `options` for command `start_capture`: ", 0), 0u) << r.error();
  }
  EXPECT_EQ(host.spawned, 0);
  EXPECT_EQ(ok("list_tasks").size(), 0u);

  // Now the options are good but the host refuses the thread. The reply must still come on this
  // thread, as there is no worker to send it.
  host.refuse_spawn = true;
  Answer a;
  ASSERT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), a.reply(), clock));
  auto r = a.wait(std::chrono::milliseconds(0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the capture task could not be started: no threads");
  EXPECT_FALSE(is_capture_running(*host.app_state()->control)) << "the start that failed let go of its claim";
}

TEST_F(Dispatch, AFailingRunAnswersItsErrorText) {
  // The permission is taken away after the setup, so the start is accepted and the run itself
  // finds the refusal.
  sim->set_permissions(PermissionStatus{"denied", "granted"});
  Answer a;
  ASSERT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), a.reply(), clock));
  auto r = a.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kScreenRecordingPermissionRequired);
}

TEST_F(Dispatch, ASnapshotThatCannotBeCapturedAnswersThePlatformsText) {
  // The first capture is made to fail with a given text, which must reach the caller unchanged.
  sim->fail_call(Op::CaptureRegion, 1, "区域超出所有显示器");
  EXPECT_EQ(error("capture_region_snapshot", {{"region", {{"x", -1e9}, {"y", 0}, {"width", 1e9}, {"height", 1e9}}}}),
            "区域超出所有显示器");
  // The directory is missing because nothing is created on disk when the capture fails.
  EXPECT_FALSE(fs::exists(host.app_state()->app_data_dir / "screenshots"));
}

// ---- the application's own windows during a run --------------------------------------

struct RunWindows : Dispatch {
  // The main window covers x 100..160 and y 50..600 of the region and the demo window also
  // overlaps it, while the toolbar at x 2000 lies clear of it.
  RunWindows() {
    // The capture region is x 0..160, y 0..600 (capture_options).
    host.windows["main"] = {100, 50, 1160, 760};
    host.windows["demo"] = {0, 0, 520, 700};
    host.windows["region-toolbar-1"] = {2000, 60, 420, 148};
  }
  using Requests = std::vector<std::pair<std::string, WindowRequest>>;
  // Keeps the order in which the requests were made, so tests can compare whole sequences for one
  // window.
  Requests requests_of(const std::string& label) {
    Requests out;
    for (auto& r : host.requests)
      if (r.first == label) out.push_back(r);
    return out;
  }
  // A whole run over the default options, waited for.
  Result<std::string> capture() {
    Answer a;
    EXPECT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), a.reply(), clock));
    return a.wait();
  }
  std::map<std::string, bool> shown() {
    std::map<std::string, bool> out;
    for (auto& w : host.list_windows()) out[w.label] = w.shown;
    return out;
  }
};

// Another process of the program runs a capture on this desktop: a start is refused
// with the in-process text, before any window moves; a run of this process holds the
// desktop's claim while it goes and lets it go when it ends.
TEST_F(RunWindows, AStartWhileAnotherInstanceRunsIsRefusedAndARunHoldsTheDesktopsClaimUntilItEnds) {
  // Fields not named here keep their defaults; only the claim by another process is set.
  sim->set_desktop({.claimed_elsewhere = true});
  Answer refused;
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), refused.reply(), clock));
  auto r = refused.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "已有采集任务正在进行");
  EXPECT_TRUE(host.requests.empty()) << "no window moved";
  EXPECT_FALSE(is_capture_running(*host.app_state()->control));
  EXPECT_TRUE(ok("list_tasks").empty());

  // Back to the defaults, so the desktop is free and the next start is accepted.
  sim->set_desktop({});
  HeldCapture held;
  held.hold(*sim, 2);
  Answer run;
  ASSERT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), run.reply(), clock));
  ASSERT_TRUE(held.wait_inside());
  // Looked at while the run is held inside a capture, so the claim cannot come and go between two
  // looks.
  EXPECT_EQ(sim->run_claims_held(), 1);
  held.release();
  ASSERT_TRUE(run.wait().ok());
  // No wait is needed here: the claim has to be let go before the reply is sent.
  EXPECT_EQ(sim->run_claims_held(), 0);
}

// The window under the region as the run starts is its target: when it goes, the run
// fails with its text and the rows read so far stay in the TXT file; another instance's
// window over the region holds the run as one of its own does.
TEST_F(RunWindows, TheTargetGoingEndsTheRunFailedAndAnotherInstancesWindowHoldsIt) {
  // With the main window gone, the message about a window over the region can be put down to the
  // other instance.
  host.windows.erase("main");
  sim->set_desktop({.under = 42});
  // After the first frame the other window comes over the region for a few looks; the
  // target goes after the third frame.
  sim->on_call(Op::CaptureRegion, 1, [this] { sim->set_desktop({.under = 42, .other_instance_looks = 4}); });
  // The target disappears during the third capture, and the run must notice before it takes a
  // fourth, which the count of 3 below checks.
  sim->on_call(Op::CaptureRegion, 3, [this] { sim->set_desktop({.under = 42, .under_there = false}); });
  auto r = capture();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kTargetWindowClosedMessage);
  EXPECT_EQ(sim->calls(Op::CaptureRegion), 3);
  const json task = ok("list_tasks")[0];
  EXPECT_EQ(task["status"], "failed");
  EXPECT_EQ(task["errorMessage"], std::string(kTargetWindowClosedMessage));
  // The frames before the failure had already given rows, and these are not thrown away with the
  // run.
  EXPECT_FALSE(testing::read_lines(task["outputPath"].get<std::string>()).empty());
  // The four looks set above have been used up, so the run kept looking while the window was there
  // instead of giving up.
  EXPECT_EQ(sim->desktop().other_instance_looks, 0) << "the run looked until the other window went";
  bool noticed = false;
  // The notice passes by while the run goes on, so it is searched for in the recorded events after
  // the end.
  for (const auto& e : host.recorded().named(std::string(kProgressEvent)))
    noticed = noticed || e.payload.find(kOwnWindowOverRegionMessage) != std::string::npos;
  EXPECT_TRUE(noticed) << "the run said why it held";
}

// Without a compositor the area a minimised window leaves shows it until the windows
// under it have drawn again: the run's first look at the region waits for that.
TEST_F(RunWindows, TheFirstCaptureWaitsUntilWhatTheWindowsUncoveredIsDrawnAgain) {
  host.hold_settling = true;
  Answer a;
  ASSERT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), a.reply(), clock));
  // The settling the run waits for, read in a post as the main loop would.
  auto settling = [this] {
    std::size_t n = 0;
    // n is a local captured by reference, so this relies on post having run the lambda by the time
    // it returns.
    host.post([&] { n = host.settling.size(); });
    return n;
  };
  // If the run never asks for a settling, the loop ends here and the assertion below fails instead
  // of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (settling() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(settling(), 1u);
  // Together with the next check this fixes the order: the main window leaves first, then the
  // screen settles, then the first capture is made.
  EXPECT_EQ(sim->calls(Op::CaptureRegion), 0);
  EXPECT_FALSE(shown()["main"]);
  host.post([this] { host.settling[0].second(); });
  ASSERT_TRUE(a.wait().ok());
  EXPECT_GT(sim->calls(Op::CaptureRegion), 0);
}

// A region chosen over the main window: it comes beside the region before the preview
// is taken, ready for the countdown, and stays hidden or shown as it was.
TEST_F(RunWindows, ARegionChosenOverTheMainWindowMovesItBesideTheRegion) {
  // The region starts at the main window's own top left corner and lies wholly inside it.
  const json args{{"region", {{"x", 100}, {"y", 50}, {"width", 300}, {"height", 300}}}};
  ASSERT_TRUE(dispatch_command(host, "capture_region_snapshot", args.dump(), Answer().reply(), clock));
  // Takes the main window from either of the first two entries, so the check does not depend on
  // which of them it is.
  const HostWindow main = host.list_windows()[0].label == "main" ? host.list_windows()[0] : host.list_windows()[1];
  EXPECT_FALSE(overlaps(main, Region{100, 50, 300, 300, std::nullopt})) << main.x << "," << main.y;
  EXPECT_TRUE(requests_of("main").empty()) << "neither shown nor hidden";
}

TEST_F(RunWindows, WindowsOverTheRegionAreOffTheScreenForTheRunAndTheMainWindowComesBackFocused) {
  // The hooks fill these maps during the run, and they are read only after capture has returned
  // its reply, so they need no lock.
  std::map<std::string, bool> at_first_look;
  sim->on_call(Op::CaptureRegion, 1, [&] { at_first_look = shown(); });
  std::map<std::string, bool> at_first_turn;
  sim->on_call(Op::ScrollWheel, 1, [&] { at_first_turn = shown(); });

  auto r = capture();
  ASSERT_TRUE(r.ok()) << r.error();

  // The demo window stays visible although it overlaps the region, since it is what gets captured.
  const std::map<std::string, bool> during = {{"demo", true}, {"main", false}, {"region-toolbar-1", true}};
  EXPECT_EQ(at_first_look, during);
  EXPECT_EQ(at_first_turn, during);
  // One minimise at the start, then the way back in this order, with the focus last, once the
  // window is on the screen again.
  EXPECT_EQ(requests_of("main"), (Requests{{"main", WindowRequest::Minimize},
                                           {"main", WindowRequest::Unminimize},
                                           {"main", WindowRequest::Show},
                                           {"main", WindowRequest::SetFocus}}));
  EXPECT_TRUE(requests_of("demo").empty()) << "the demo window is the sample target";
  EXPECT_TRUE(requests_of("region-toolbar-1").empty()) << "outside the region";
  EXPECT_EQ(shown(), (std::map<std::string, bool>{{"demo", true}, {"main", true}, {"region-toolbar-1", true}}));
}

TEST_F(RunWindows, ARunThatFailsAtItsStartBringsTheWindowsBackToo) {
  sim->set_permissions(PermissionStatus{"denied", "granted"});
  auto r = capture();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kScreenRecordingPermissionRequired);
  ASSERT_FALSE(requests_of("main").empty());
  // The window was minimised before the permission was found missing, so this failure comes after
  // there is something to put back.
  EXPECT_EQ(requests_of("main").front().second, WindowRequest::Minimize);
  EXPECT_TRUE(shown()["main"]);

  // A worker that cannot be started leaves nothing minimised either.
  host.refuse_spawn = true;
  EXPECT_FALSE(capture().ok());
  EXPECT_TRUE(shown()["main"]);
}

TEST_F(RunWindows, AStartRefusedDuringARunMovesNoWindowAndAWindowClosedMeanwhileIsLeftAlone) {
  HeldCapture held;
  held.hold(*sim, 2);
  // An overlay over the whole region, which the start has to minimise like the main window.
  host.windows["overlay-1-0"] = {0, 0, 1920, 1080};
  Answer first;
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), first.reply(), clock));
  ASSERT_TRUE(held.wait_inside());
  // Plays the overlay being closed during the run; restoring it at the end would ask for a window
  // that no longer exists.
  host.windows.erase("overlay-1-0");
  // The person brings the main window back to pause the run, then starts again.
  ASSERT_FALSE(host.window_request("main", WindowRequest::Unminimize).ok());
  // Counted after the test's own request, so any further request comes from the refused start.
  const auto before = host.requests.size();
  Answer second;
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), second.reply(), clock));
  EXPECT_EQ(second.wait().error(), "已有采集任务正在进行");
  EXPECT_EQ(host.requests.size(), before);
  // The run holds while the main window lies over the region; minimised, it goes on.
  ASSERT_FALSE(host.window_request("main", WindowRequest::Minimize).ok());
  held.release();
  ASSERT_TRUE(first.wait().ok());
  EXPECT_EQ(requests_of("overlay-1-0").size(), 1u) << "only minimised; it was gone when the run ended";
}

TEST_F(RunWindows, TwoStartsBackToBackMinimiseOnceAndRestoreOnlyWhenTheRunEnds) {
  HeldCapture held;
  held.hold(*sim, 2);
  // Neither start is waited for before the other is sent, so the claim must be taken when the
  // first command arrives and not when its worker begins capturing. Otherwise both would minimise
  // the windows.
  Answer first, second;
  // The second start comes while the first one still waits for its windows to leave.
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), first.reply(), clock));
  ASSERT_TRUE(
      dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), second.reply(), clock));
  auto refused = second.wait();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "已有采集任务正在进行");
  ASSERT_TRUE(held.wait_inside());
  EXPECT_FALSE(first.answered());
  // The refused start must not restore the windows on its way out, because they are hidden for the
  // run that is still going.
  EXPECT_EQ(requests_of("main"), (Requests{{"main", WindowRequest::Minimize}})) << "nothing comes back during the run";
  EXPECT_FALSE(shown()["main"]);
  held.release();
  auto done = first.wait();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(requests_of("main"), (Requests{{"main", WindowRequest::Minimize},
                                           {"main", WindowRequest::Unminimize},
                                           {"main", WindowRequest::Show},
                                           {"main", WindowRequest::SetFocus}}));
  EXPECT_TRUE(shown()["main"]);
}

TEST_F(RunWindows, TheMainWindowBroughtBackOverTheRegionComesBesideItAndTheRunGoesOn) {
  // The person brings the main window back through the tray during the second frame.
  sim->on_call(Op::CaptureRegion, 2, [&] { on_tray_menu_event(host, std::string(kTrayShowMain)); });
  const Region region{0, 0, 160, 600, std::nullopt};
  // Atomic because look runs in the capture and scroll hooks of the run while the flag belongs to
  // the test thread.
  std::atomic<bool> under_it{false};
  auto look = [&] {
    for (const auto& w : host.list_windows())
      if (w.label == "main" && in_the_way(w, region)) under_it = true;
  };
  // Starts at 3 because the window comes back during the second capture, which is already under
  // way. Captures and wheel turns 3 to 60 are watched.
  for (int k = 3; k <= 60; ++k) {
    sim->on_call(Op::CaptureRegion, k, look);
    sim->on_call(Op::ScrollWheel, k, look);
  }
  auto done = capture();
  ASSERT_TRUE(done.ok()) << done.error();

  ASSERT_TRUE(host.recorded().wait_for("capture:progress", std::string(kOwnWindowOverRegionMessage)));
  // The region ends at x 160 and the window is placed 12 pixels further on, at 172.
  EXPECT_EQ(host.moves, (std::vector<std::tuple<std::string, int, int>>{{"main", 172, 0}}))
      << "beside the region, level with its top, on its display";
  EXPECT_FALSE(under_it.load()) << "nothing captured or scrolled under the main window";
  EXPECT_TRUE(shown()["main"]);
  const auto id = json::parse(*done)["taskId"].get<std::int64_t>();
  const auto txt = ok("get_task", {{"taskId", id}})["outputPath"].get<std::string>();
  // All 80 rows, in order and once each, so the interruption neither lost nor repeated any.
  EXPECT_EQ(testing::read_lines(txt), sim::numbered_rows(80));
}

TEST_F(RunWindows, AMainWindowWithNoRoomBesideTheRegionHoldsTheRunUntilMinimisedAgain) {
  host.windows["main"] = {10, 10, 1900, 1000};  // no side of the region has room for it
  sim->on_call(Op::CaptureRegion, 2, [&] { on_tray_menu_event(host, std::string(kTrayShowMain)); });
  Answer a;
  ASSERT_TRUE(dispatch_command(host, "start_capture", json{{"options", capture_options()}}.dump(), a.reply(), clock));
  ASSERT_TRUE(host.recorded().wait_for("capture:progress", std::string(kOwnWindowOverRegionMessage)));
  // Taken after the notice has been seen, when the run is already holding, so both numbers must
  // stand still from here on.
  const int captures = sim->calls(Op::CaptureRegion), wheels = sim->calls(Op::ScrollWheel);
  // The run looks for the window again at each tick of its clock: two seconds of them.
  ASSERT_TRUE(clock.wait_until_ms(clock.now_ms() + 2000)) << "the run stopped looking for the main window";
  EXPECT_FALSE(a.answered());
  EXPECT_EQ(sim->calls(Op::CaptureRegion), captures) << "nothing captured under the main window";
  EXPECT_EQ(sim->calls(Op::ScrollWheel), wheels) << "nothing scrolled under it";
  EXPECT_TRUE(host.moves.empty());
  // Four more requests are expected after this: the test's own minimise, then unminimise, show and
  // focus from the run as it ends.
  const auto before = requests_of("main").size();
  ASSERT_FALSE(host.window_request("main", WindowRequest::Minimize).ok());

  auto done = a.wait();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(requests_of("main").size(), before + 4) << "the run minimised nothing itself, then restored";
  const auto id = json::parse(*done)["taskId"].get<std::int64_t>();
  const auto txt = ok("get_task", {{"taskId", id}})["outputPath"].get<std::string>();
  EXPECT_EQ(testing::read_lines(txt), sim::numbered_rows(80));
}

// The main window as it is at the start (1174 × 795 with its frame, no smaller than
// 934 × 655), minimised by the run; one display or two side by side.
TEST_F(RunWindows, CallingThePersonBringsTheMainWindowBesideTheRegionMadeSmallerWhereItMustBe) {
  using Moves = std::vector<std::tuple<std::string, int, int>>;
  const DisplayInfo first{"monitor-1", 1.0, Region{0, 0, 1920, 1080, "monitor-1"}, true};
  const DisplayInfo second{"monitor-2", 1.0, Region{1920, 0, 1920, 1080, "monitor-2"}, false};
  const Requests back{
      {"main", WindowRequest::Unminimize}, {"main", WindowRequest::Show}, {"main", WindowRequest::SetFocus}};
  // resizes and moves are the calls expected in order, and back tells whether the window ends up
  // on the screen.
  struct Case {
    const char* name;
    Region region;
    std::vector<DisplayInfo> displays;
    PersonWait wait;
    Moves resizes, moves;
    bool back;
  };
  // Beside a region 960 wide, 1920 - 960 - 12 leaves 948 pixels: less than 1174 but at least the
  // minimum of 934, so the window is narrowed and put at x 972. Beside one 1000 wide only 908 are
  // left, below the minimum, so it stays minimised. A second display is preferred to narrowing.
  // With no room at all, a pause still brings it back, while a hold does not, since the window
  // would keep the run waiting.
  const Case cases[] = {
      {"room beside it", {0, 0, 160, 600, {}}, {first}, PersonWait::Pause, {}, {{"main", 172, 0}}, true},
      {"half the screen: narrower, to its right",
       {0, 0, 960, 1080, {}},
       {first},
       PersonWait::Hold,
       {{"main", 948, 795}},
       {{"main", 972, 0}},
       true},
      {"half the screen, a second display: whole there",
       {0, 0, 960, 1080, {}},
       {first, second},
       PersonWait::Hold,
       {},
       {{"main", 1920, 0}},
       true},
      {"the whole screen, a pause: back over the region",
       {0, 0, 1920, 1080, {}},
       {first},
       PersonWait::Pause,
       {},
       {},
       true},
      {"the whole screen, a hold: left minimised", {0, 0, 1920, 1080, {}}, {first}, PersonWait::Hold, {}, {}, false},
      {"too narrow even for the minimum", {0, 0, 1000, 1080, {}}, {first}, PersonWait::Hold, {}, {}, false},
  };
  for (const auto& c : cases) {
    // Window and logs start afresh for each case, so a size or move from the one before cannot
    // count.
    host.windows["main"] = {0, 0, 1174, 795, true, true, 934, 655};
    host.moves.clear();
    host.resizes.clear();
    host.requests.clear();
    // Called directly, without a run, so the requests and moves recorded come from this one call.
    call_main_window(host, c.region, c.displays, c.wait);
    EXPECT_EQ(host.resizes, c.resizes) << c.name;
    EXPECT_EQ(host.moves, c.moves) << c.name;
    EXPECT_EQ(requests_of("main"), c.back ? back : Requests{}) << c.name;
    EXPECT_EQ(shown()["main"], c.back) << c.name;
  }
}

}  // namespace
}  // namespace lq
