#include "lib/threads.h"

#include <system_error>

namespace lq {

ThreadGroup::~ThreadGroup() {
  std::unique_lock lk(mu_);
  ended_.wait(lk, [&] {
    for (const auto& e : entries_)
      if (!e.done) return false;
    return true;
  });
  join_done_locked();
}

Status ThreadGroup::spawn(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  join_done_locked();
  auto it = entries_.emplace(entries_.end());
  try {
    // The new thread marks itself done under the lock, which it cannot take before
    // this function has stored its handle.
    it->thread = std::thread([this, it, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      std::lock_guard done_lk(mu_);
      it->done = true;
      ended_.notify_all();
    });
  } catch (const std::system_error& e) {
    entries_.erase(it);
    return err(e.what());
  }
  return {};
}

bool ThreadGroup::wait_all(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  const bool all = ended_.wait_for(lk, timeout, [&] {
    for (const auto& e : entries_)
      if (!e.done) return false;
    return true;
  });
  join_done_locked();
  return all;
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.done ? 0 : 1;
  return n;
}

void ThreadGroup::join_done_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      // The thread has nothing left to do but return.
      if (it->thread.joinable()) it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace lq
