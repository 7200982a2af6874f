// The threads that run a batch: with a limit, the helpers stay off the cores that busy
// threads hold, enter a batch as soon as a core comes free, and never make more threads
// busy than the limit.
#include "ocr/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace lq::ocr {
namespace {

TEST(OcrWorkers, HelpersTakeOnlyTheCoresThatNoBusyThreadHolds) {
  Workers workers(3, 2);
  const Workers::Busy caller(workers);

  // Another thread holds the second core: the whole batch runs on the caller.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread other([&] {
    const Workers::Busy busy(workers);
    std::unique_lock lk(mu);
    holding = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return holding; });
  }
  std::set<std::thread::id> ran;
  workers.run(200, [&](std::size_t) {
    std::lock_guard lk(mu);
    ran.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ran, std::set<std::thread::id>{std::this_thread::get_id()});

  // Once that core is free a helper comes in: each item waits until two threads have
  // run items (failing after a long while rather than hanging), and at no time do more
  // than two threads run items.
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  other.join();
  ran.clear();
  std::atomic<int> inside{0}, most{0};
  bool gave_up = false;  // one long wait in vain is enough
  workers.run(64, [&](std::size_t) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lk(mu);
    ran.insert(std::this_thread::get_id());
    cv.notify_all();
    if (!gave_up && !cv.wait_for(lk, std::chrono::seconds(60), [&] { return ran.size() >= 2; })) gave_up = true;
    --inside;
  });
  EXPECT_FALSE(gave_up) << "no helper entered the batch";
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_LE(most.load(), 2);
}

TEST(OcrWorkers, AfterTheStopTheCallerRunsEveryItemAlone) {
  Workers workers(2, 3);
  workers.stop();
  std::set<std::thread::id> ran;
  std::size_t count = 0;
  workers.run(10, [&](std::size_t) {
    ran.insert(std::this_thread::get_id());
    ++count;
  });
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(ran, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace lq::ocr
