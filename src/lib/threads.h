// A set of threads that the process waits for before it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "base/result.h"

namespace lq {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Joins every thread; call wait_all with a timeout first where a thread may hang.
  ~ThreadGroup();

  // Starts `fn` on a new thread (an exception escaping `fn` is swallowed). Fails
  // with the system's text when no thread can be started.
  Status spawn(std::function<void()> fn);

  // Waits until every thread started so far has ended, at most `timeout`, and joins
  // the ended ones. True when none is left.
  bool wait_all(std::chrono::milliseconds timeout);

  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void join_done_locked();

  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::list<Entry> entries_;
};

}  // namespace lq
