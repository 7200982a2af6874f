#include "base/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lq {
namespace {

void throw_while_holding(PoisonableMutex& m) {
  std::thread t([&] {
    try {
      auto g = m.lock();
      throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
  });
  t.join();
}

TEST(PoisonableMutex, ExceptionWhileHeldPoisonsForGood) {
  PoisonableMutex m;
  {
    auto g = m.lock_checked();
    ASSERT_TRUE(g.ok());
  }
  EXPECT_FALSE(m.poisoned());

  throw_while_holding(m);
  EXPECT_TRUE(m.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto g = m.lock_checked();
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
  }
  // The lock itself is free again and can still be taken to read the mark.
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
}

TEST(PoisonableMutex, ExceptionCaughtInsideOrTakenBeforeLockingDoesNotPoison) {
  PoisonableMutex m;
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.poisoned());

  // A guard taken while another exception is already unwinding (a destructor that
  // locks) poisons only if a new exception leaves its region.
  struct LocksInDestructor {
    PoisonableMutex& m;
    ~LocksInDestructor() { auto g = m.lock(); }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonableMutex, GuardWaitsOnConditionVariable) {
  PoisonableMutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    auto g = m.lock();
    done = true;
    cv.notify_all();
  });
  {
    auto g = m.lock();
    EXPECT_TRUE(cv.wait_for(g.unique_lock(), std::chrono::seconds(10), [&] { return done; }));
    EXPECT_TRUE(g.unique_lock().owns_lock());
    EXPECT_FALSE(g.poisoned());
  }
  t.join();
}

}  // namespace
}  // namespace lq
