// Start-up of the state, the tray, the close handling and the wait before the process
// ends, on a fake shell with the simulated platform.
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/json_format.h"
#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "fake_host.h"
#include "sim_backend.h"
#include "storage/instance_lock.h"
#include "storage/storage.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using sim::Op;
using sim::SimBackend;
using testing::FakeHost;

struct TempDir {
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "lq-lib-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct Setup : ::testing::Test {
  Setup() : data(dir.path / "data" / "com.lanternquill.app"), host(data) {
    SimBackend::Config c;
    c.rows = sim::numbered_rows(60);
    sim = std::make_shared<SimBackend>(c);
  }
  NativeFactory factory() {
    return [this] { return sim; };
  }
  // Leaves tasks in the given states in a store on the data directory, as a killed
  // process would.
  void leave_tasks(const std::vector<std::string_view>& statuses) {
    auto store = open_store(data);
    ASSERT_TRUE(store.ok()) << store.error();
    CaptureOptions o;
    o.region = Region{1, 2, 3, 4, std::nullopt};
    o.direction = "up";
    for (auto status : statuses) {
      auto id = insert_task(**store, o, data / "exports" / "x.txt", 1);
      ASSERT_TRUE(id.ok());
      ASSERT_TRUE(set_task_status(**store, *id, status).ok());
    }
  }

  TempDir dir;
  fs::path data;
  FakeHost host;
  std::shared_ptr<SimBackend> sim;
};

TEST_F(Setup, FirstStartCreatesTheStoreRegistersTheStateAndTheTray) {
  host.icon = shell::Icon{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(setup_app(host, factory()).ok());
  EXPECT_TRUE(fs::is_directory(data / "exports"));
  EXPECT_TRUE(fs::exists(data / "lanternquill.db"));
  EXPECT_TRUE(host.recorded().all().empty());  // nothing to repair, nothing said

  AppStatePtr state = host.app_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->app_data_dir, data);
  EXPECT_EQ(state->storage->data_dir(), data);
  EXPECT_EQ(state->native, sim);
  ASSERT_TRUE(state->control);
  EXPECT_FALSE(state->control->running);
  EXPECT_FALSE(state->control->task_id);

  ASSERT_TRUE(host.tray);
  const TraySpec& tray = *host.tray;
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Lanternquill");
  EXPECT_TRUE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(tray.items.size(), 4u);
  EXPECT_EQ(tray.items[0].id, "show-main");
  EXPECT_EQ(tray.items[0].text, "显示 Lanternquill");
  EXPECT_FALSE(tray.items[0].accelerator);
  EXPECT_EQ(tray.items[1].id, "select-region");
  EXPECT_EQ(tray.items[1].text, "选择采集区域");
  EXPECT_EQ(tray.items[1].accelerator, "CmdOrCtrl+Shift+A");
  EXPECT_TRUE(tray.items[2].id.empty());  // separator
  EXPECT_EQ(tray.items[3].id, "quit");
  EXPECT_EQ(tray.items[3].text, "退出");
  for (const auto& item : tray.items) EXPECT_TRUE(item.enabled);

  // The tray's handler is ours.
  tray.handler("quit");
  EXPECT_EQ(host.exits, std::vector<int>{0});
}

TEST_F(Setup, InterruptedTasksAreRepairedAndAnnouncedOnce) {
  leave_tasks({kTaskRunning, kTaskRunning, kTaskPaused, kTaskCompleted});
  ASSERT_TRUE(setup_app(host, factory()).ok());
  EXPECT_EQ(host.recorded().all(),
            (std::vector<testing::Emitted>{{"app:log", json_string("已恢复 3 个中断任务；部分 TXT 输出已保留")}}));
  auto tasks = list_tasks_rows(*host.app_state()->storage, 10);
  ASSERT_TRUE(tasks.ok());
  std::map<std::string, int> by_status;
  for (const auto& t : *tasks) by_status[t.status]++;
  EXPECT_EQ(by_status, (std::map<std::string, int>{{"completed", 1}, {"failed", 3}}));
}

TEST_F(Setup, ASecondInstanceLeavesTheFirstOnesLiveRunAloneAndSaysAnotherInstanceIsThere) {
  leave_tasks({kTaskRunning, kTaskPaused});
  {
    auto first = join_instances(data);  // the first instance, whose run these are
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(setup_app(host, factory()).ok());
    EXPECT_TRUE(host.recorded().all().empty());
    EXPECT_TRUE(host.other_instance);
    auto tasks = list_tasks_rows(*host.app_state()->storage, 10);
    ASSERT_TRUE(tasks.ok());
    ASSERT_EQ(tasks->size(), 2u);
    for (const auto& t : *tasks) EXPECT_NE(t.status, "failed");
  }
  // Once the first has gone, a start that finds only the second does not repair either:
  // the second may be running one of them by then.
  FakeHost third(data);
  ASSERT_TRUE(setup_app(third, factory()).ok());
  EXPECT_TRUE(third.other_instance);
  EXPECT_TRUE(third.recorded().all().empty());
}

// A temporary file that a kill left between writing it and renaming it over an export is
// removed by the next start that finds no other instance (whose file in the making it
// could be); nothing else in exports/ is touched.
TEST_F(Setup, AStartAloneRemovesTheTemporaryFilesAKilledWriterLeftInExports) {
  const fs::path exports = data / "exports";
  fs::create_directories(exports);
  const fs::path stale = exports / ".run.md.0a1b2c3d.tmp";
  const std::vector<fs::path> kept = {exports / "run.md", exports / "run.txt", exports / "notes.tmp"};
  for (const auto& p : kept) std::ofstream(p) << "keep";
  {
    auto other = join_instances(data);
    ASSERT_TRUE(other.ok()) << other.error();
    std::ofstream(stale) << "half";
    FakeHost second(data);
    ASSERT_TRUE(setup_app(second, factory()).ok());
    EXPECT_TRUE(fs::exists(stale));  // the other instance may be writing it
  }
  ASSERT_TRUE(setup_app(host, factory()).ok());
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(Setup, WithoutAMainWindowTasksAreRepairedSilentlyAndThereIsNoIconWithoutOne) {
  leave_tasks({kTaskRunning});
  host.windows.clear();
  ASSERT_TRUE(setup_app(host, factory()).ok());
  EXPECT_TRUE(host.recorded().all().empty());
  auto tasks = list_tasks_rows(*host.app_state()->storage, 10);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].status, "failed");
  ASSERT_TRUE(host.tray);
  EXPECT_FALSE(host.tray->icon);
}

TEST_F(Setup, EachFailingStepEndsTheHookWithItsText) {
  {
    FakeHost h(data);
    h.unresolvable_data_dir();
    auto st = setup_app(h, factory());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "unknown path");
    EXPECT_FALSE(h.app_state());
    EXPECT_FALSE(h.tray);
  }
  {
    fs::create_directories(data.parent_path());
    std::ofstream(data) << "not a folder";
    FakeHost h(data);
    auto st = setup_app(h, factory());
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(h.app_state());
    EXPECT_FALSE(h.tray);
    fs::remove(data);
  }
  {
    leave_tasks({kTaskRunning});
    FakeHost h(data);
    h.recorded().fail_with("no window listens");
    auto st = setup_app(h, factory());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no window listens");
    EXPECT_FALSE(h.tray);
    // The repair before the failure stays.
    auto store = open_store(data);
    EXPECT_EQ((*list_tasks_rows(**store, 10))[0].status, "failed");
  }
}

TEST_F(Setup, TrayMenuItems) {
  on_tray_menu_event(host, "select-region");
  EXPECT_EQ(host.recorded().all(), (std::vector<testing::Emitted>{{"native:select-region", "null"}}));

  // Every request goes out, whatever the one before answered.
  on_tray_menu_event(host, "show-main");
  EXPECT_EQ(host.requests, (std::vector<std::pair<std::string, WindowRequest>>{{"main", WindowRequest::Show},
                                                                               {"main", WindowRequest::Unminimize},
                                                                               {"main", WindowRequest::SetFocus}}));

  host.requests.clear();
  for (const char* other : {"Quit", "quit ", "", "show-main-x", "separator"}) on_tray_menu_event(host, other);
  EXPECT_TRUE(host.exits.empty());
  EXPECT_TRUE(host.requests.empty());
  EXPECT_EQ(host.recorded().all().size(), 1u);

  host.windows.clear();
  on_tray_menu_event(host, "show-main");
  EXPECT_TRUE(host.requests.empty());

  host.recorded().fail_with("nobody listens");
  on_tray_menu_event(host, "select-region");  // dropped without a trace
  on_tray_menu_event(host, "quit");
  EXPECT_EQ(host.exits, std::vector<int>{0});
}

TEST_F(Setup, OnlyTheMainWindowsCloseRequestStartsTheCloseHandling) {
  ASSERT_TRUE(setup_app(host, factory()).ok());
  for (const char* label : {"demo", "overlay-s1-0", "region-toolbar-s1", "Main", "main "})
    on_window_event(host, label, WindowEventKind::CloseRequested);
  for (auto kind :
       {WindowEventKind::Created, WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Blurred})
    on_window_event(host, "main", kind);
  EXPECT_EQ(host.spawned, 0);

  on_window_event(host, "main", WindowEventKind::CloseRequested);
  EXPECT_EQ(host.spawned, 1);
  ASSERT_TRUE(host.threads.wait_all(std::chrono::seconds(10)));
  // With no run: the cancel request is set (cleared by the next start) and the
  // platform cleaned up.
  EXPECT_TRUE(is_cancel_requested(*host.app_state()->control));
  EXPECT_EQ(sim->calls(Op::Shutdown), 1);
}

TEST_F(Setup, CloseHandlingBeforeTheStateExistsDoesNothing) {
  shutdown_on_close(host);
  EXPECT_EQ(sim->calls(Op::Shutdown), 0);
}

// A run on a worker of the fake host that stays inside its third capture until
// released, so the test can act while it is under way.
struct RunningCapture {
  RunningCapture(FakeHost& host, SimBackend& sim, testing::FakeRunClock& clock) {
    sim.on_call(Op::CaptureRegion, 3, [this] {
      std::unique_lock lk(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lk, [&] { return released; });
    });
    AppStatePtr state = host.app_state();
    CaptureOptions o;
    o.region = Region{0, 0, 160, 600, std::nullopt};
    o.direction = "down";
    o.scrollUnits = 5;
    EXPECT_TRUE(claim_capture_run(*state->control).ok());
    EXPECT_TRUE(host.spawn([this, state, sink = host.events(), o, &clock] {
                      auto r = capture_task_body(state->control, state->storage, state->native, sink, o, clock);
                      std::lock_guard lk(mu);
                      result = std::move(r);
                      cv.notify_all();
                    })
                    .ok());
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inside; });
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, released = false;
  std::optional<Result<nlohmann::json>> result;
};

TEST_F(Setup, QuittingDuringARunWaitsForItToEndCancelledWithItsFiles) {
  ASSERT_TRUE(setup_app(host, factory()).ok());
  testing::FakeRunClock clock;
  RunningCapture run(host, *sim, clock);
  on_tray_menu_event(host, "quit");
  EXPECT_EQ(host.exits, std::vector<int>{0});
  // The run goes on until the wait before the exit has asked it to stop.
  std::thread releaser([&] {
    for (int i = 0; i < 30000 && !is_cancel_requested(*host.app_state()->control); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.release();
  });
  EXPECT_TRUE(wait_before_exit(host, host.threads));
  releaser.join();

  ASSERT_TRUE(run.result && run.result->ok());
  const auto id = (**run.result)["taskId"].get<std::int64_t>();
  auto task = get_task_row(*host.app_state()->storage, id);
  ASSERT_TRUE(task.ok() && task->has_value());
  EXPECT_EQ((*task)->status, "cancelled");
  const fs::path txt((*task)->outputPath);
  EXPECT_TRUE(fs::exists(fs::path(txt).replace_extension("md")));
  EXPECT_TRUE(fs::exists(fs::path(txt).replace_extension("json")));
}

TEST_F(Setup, ClosingTheMainWindowDuringARunCancelsItAndWaits) {
  ASSERT_TRUE(setup_app(host, factory()).ok());
  testing::FakeRunClock clock;
  RunningCapture run(host, *sim, clock);
  on_window_event(host, "main", WindowEventKind::CloseRequested);
  // The close has asked the run to stop; the run is held, so the platform stays up.
  for (int i = 0; i < 30000 && !is_cancel_requested(*host.app_state()->control); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(is_cancel_requested(*host.app_state()->control)) << "the close did not stop the run";
  EXPECT_EQ(sim->calls(Op::Shutdown), 0);  // still waiting for the run
  run.release();
  ASSERT_TRUE(wait_before_exit(host, host.threads));
  EXPECT_EQ(sim->calls(Op::Shutdown), 1);
  ASSERT_TRUE(run.result && run.result->ok());
  EXPECT_TRUE(host.recorded().wait_for("capture:progress", "\"status\":\"cancelled\""));
}

TEST(ThreadGroup, WaitAllTimesOutOnAThreadThatIsStillBusy) {
  ThreadGroup threads;
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  ASSERT_TRUE(threads
                  .spawn([&] {
                    std::unique_lock lk(mu);
                    cv.wait(lk, [&] { return go; });
                  })
                  .ok());
  ASSERT_TRUE(threads.spawn([] { throw std::runtime_error("swallowed"); }).ok());
  EXPECT_FALSE(threads.wait_all(std::chrono::milliseconds(50)));
  // The thread that threw ends by itself, however busy the machine; the waiting one stays.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads.running() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(threads.running(), 1u) << "the thread that threw did not end";
  {
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  EXPECT_TRUE(threads.wait_all(std::chrono::seconds(10)));
  EXPECT_EQ(threads.running(), 0u);
}

}  // namespace
}  // namespace lq
