// The pool of nets with a factory of its own: nets that cost nothing, loads that fail
// or wait on the test, so that every path runs without the models.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ocr/net_pool.h"

namespace lq::ocr {
namespace {

using Key = std::pair<int, int>;

// Counts its calls by key; fails for the keys in `failing` (by its answer, or by a
// cv::Exception with `throws`); while `held`, each call waits until `release`.
struct FakeFactory {
  std::mutex mu;
  std::condition_variable cv;
  std::map<Key, int> calls;
  std::set<Key> failing;
  bool throws = false;
  bool held = false;
  int inside = 0;

  Result<cv::dnn::Net> make(NetKey size) {
    std::unique_lock lk(mu);
    ++inside;
    cv.notify_all();
    cv.wait(lk, [&] { return !held; });
    --inside;
    ++calls[{size.width, size.height}];
    if (failing.count({size.width, size.height}) == 0) return cv::dnn::Net();
    if (throws) CV_Error(cv::Error::StsError, "parse error");
    return err("broken " + std::to_string(size.width));
  }
  NetFactory factory() {
    return [this](NetKey size) { return make(size); };
  }
  int calls_of(NetKey size) {
    std::lock_guard lk(mu);
    return calls[{size.width, size.height}];
  }
  void hold() {
    std::lock_guard lk(mu);
    held = true;
  }
  void release() {
    {
      std::lock_guard lk(mu);
      held = false;
    }
    cv.notify_all();
  }
  void wait_inside(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inside >= n; });
  }
};

// Waits for the pool's callers to be waiting for a net (they wait on the pool, which
// tells no one, so this looks again now and then).
void wait_for_waiters(const NetPool& pool, std::size_t n) {
  while (pool.waiting() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const NetKey kA(128, 48), kB(256, 48), kC(384, 48), kD(512, 48);

// A caller that waits while the only net its key may have is being made wakes when
// that load fails, whoever made it: the warm load of the loader or another caller.
// It then makes the net itself and reports the failure, instead of sleeping for good.
TEST(NetPool, FailedLoadWakesTheCallersWaitingForIt) {
  const std::vector<std::pair<const char*, std::function<Status(NetPool&)>>> first_loads = {
      {"warm load", [](NetPool& pool) { return pool.keep(kA, 1); }},
      {"recognition",
       [](NetPool& pool) -> Status {
         auto lease = pool.acquire(kA);
         if (!lease) return std::move(lease).take_error();
         return {};
       }},
  };
  for (const bool throws : {false, true}) {
    for (const auto& [name, first_load] : first_loads) {
      SCOPED_TRACE(std::string(name) + (throws ? ", throws" : ", fails"));
      FakeFactory nets;
      nets.failing = {{kA.width, kA.height}};
      nets.throws = throws;
      NetPool pool(nets.factory(), NetPoolLimits{1, 0, 0, true});
      nets.hold();
      Status first;
      std::thread loader([&] { first = first_load(pool); });
      nets.wait_inside(1);
      std::optional<Result<NetPool::Lease>> waiter;
      std::thread recognition([&] { waiter.emplace(pool.acquire(kA)); });
      wait_for_waiters(pool, 1);
      nets.release();
      loader.join();
      recognition.join();
      // OpenCV's own account goes to the log, not into the message.
      const std::string want = throws ? "Linux OCR 执行失败：OpenCV 运算出错，详见程序日志" : "broken 128";
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(first.error(), want);
      ASSERT_FALSE(waiter->ok());
      EXPECT_EQ(waiter->error(), want);
      EXPECT_EQ(nets.calls_of(kA), 2);
      // Once the file is sound again, the key gets its net.
      nets.failing.clear();
      EXPECT_TRUE(pool.acquire(kA).ok());
      EXPECT_EQ(pool.size(), 1u);
    }
  }
}

TEST(NetPool, StopEndsEveryWaitAndTheBackgroundLoads) {
  FakeFactory nets;
  NetPool pool(nets.factory(), NetPoolLimits{1, 0, 0, true});
  std::thread grower([&] { pool.serve_growth(); });
  auto busy = pool.acquire(kA);
  ASSERT_TRUE(busy.ok());
  std::optional<Result<NetPool::Lease>> waiter;
  std::thread recognition([&] { waiter.emplace(pool.acquire(kA)); });
  wait_for_waiters(pool, 1);
  pool.stop();
  recognition.join();
  grower.join();
  ASSERT_FALSE(waiter->ok());
  EXPECT_EQ(waiter->error(), "Linux OCR 执行失败：程序正在退出");
  EXPECT_FALSE(pool.acquire(kB).ok());
}

// While every net of a key is busy, one more is made in the background (up to the
// key's limit) and the caller takes whichever comes first; beyond the limit, callers
// wait for a net to come free.
TEST(NetPool, BusyKeyGrowsInTheBackgroundUpToItsLimit) {
  FakeFactory nets;
  NetPool pool(nets.factory(), NetPoolLimits{2, 0, 0, true});
  std::thread grower([&] { pool.serve_growth(); });
  auto first = pool.acquire(kA);
  ASSERT_TRUE(first.ok());
  auto second = pool.acquire(kA);  // made by the grower
  ASSERT_TRUE(second.ok());
  EXPECT_NE(&first->net(), &second->net());
  std::optional<Result<NetPool::Lease>> third;
  std::thread recognition([&] { third.emplace(pool.acquire(kA)); });
  wait_for_waiters(pool, 1);
  cv::dnn::Net* freed = &first->net();
  *first = NetPool::Lease();
  recognition.join();
  ASSERT_TRUE(third->ok());
  EXPECT_EQ(&(*third)->net(), freed);
  EXPECT_EQ(nets.calls_of(kA), 2);
  EXPECT_EQ(pool.size(), 2u);
  pool.stop();
  grower.join();
}

// At the pool's limit a net of a new key replaces the free net idle longest, a kept
// one last; idling releases only the nets that are neither busy nor kept.
TEST(NetPool, FullPoolMakesRoomFromTheNetIdleLongestKeptOnesLast) {
  FakeFactory nets;
  NetPool pool(nets.factory(), NetPoolLimits{1, 3, 0, true});
  ASSERT_TRUE(pool.keep(kA, 1).ok());
  { ASSERT_TRUE(pool.acquire(kB).ok()); }
  // A net already there is kept without another load.
  ASSERT_TRUE(pool.keep(kB, 1).ok());
  EXPECT_EQ(nets.calls_of(kB), 1);
  { ASSERT_TRUE(pool.acquire(kC).ok()); }
  { ASSERT_TRUE(pool.acquire(kD).ok()); }  // replaces C, the only one not kept
  EXPECT_EQ(pool.size(), 3u);
  { ASSERT_TRUE(pool.acquire(kA).ok()); }
  EXPECT_EQ(nets.calls_of(kA), 1);
  { ASSERT_TRUE(pool.acquire(kC).ok()); }  // replaces D
  EXPECT_EQ(nets.calls_of(kC), 2);
  // A full pool keeps no more: no load for a warm net beyond it.
  ASSERT_TRUE(pool.keep(kD, 1).ok());
  EXPECT_EQ(nets.calls_of(kD), 1);

  auto busy = pool.acquire(kC);
  ASSERT_TRUE(busy.ok());
  EXPECT_FALSE(pool.release_idle());  // C is busy, A and B kept
  *busy = NetPool::Lease();
  EXPECT_TRUE(pool.release_idle());
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.loads(), 5u);
}

// The detection pool's way: a busy size gets its next net from the caller, and when a
// net of a further size is made the free nets of the older sizes go.
TEST(NetPool, OnlyTheSizesUsedLastKeepTheirNets) {
  FakeFactory nets;
  NetPool pool(nets.factory(), NetPoolLimits{2, 0, 2, false});
  const NetKey s1(640, 224), s2(800, 224), s3(640, 480);
  {
    auto a = pool.acquire(s1), b = pool.acquire(s1);
    ASSERT_TRUE(a.ok() && b.ok());
  }
  { ASSERT_TRUE(pool.acquire(s2).ok()); }
  EXPECT_EQ(pool.size(), 3u);
  { ASSERT_TRUE(pool.acquire(s3).ok()); }
  EXPECT_EQ(pool.size(), 2u);  // s1's two nets went
  { ASSERT_TRUE(pool.acquire(s2).ok()); }
  EXPECT_EQ(nets.calls_of(s2), 1);
  { ASSERT_TRUE(pool.acquire(s1).ok()); }
  EXPECT_EQ(nets.calls_of(s1), 3);
}

}  // namespace
}  // namespace lq::ocr
