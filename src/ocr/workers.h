// A few threads that run the items of a batch, the caller's thread among them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lq::ocr {

// `run` returns once every item of its batch has run; batches of several callers share
// the helpers. After `stop` (also by the destructor) the callers run their items alone.
// With a `limit` (> 0), a helper enters a batch only while fewer than `limit` threads are
// busy: the helpers inside batches and the threads that hold a `Busy` of these workers.
// Helpers that lend idle cores to threads with work of their own stay off the cores
// those threads keep busy.
class Workers {
 public:
  explicit Workers(int helpers, int limit = 0);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void stop();
  // Calls fn(0) ... fn(n - 1), each once, on the caller's thread and the helpers.
  void run(std::size_t n, const std::function<void(std::size_t)>& fn);
  // The threads a batch runs on: the helpers and the caller.
  std::size_t size() const { return helpers_ + 1; }

  // The calling thread counts as busy while one lives.
  class Busy {
   public:
    explicit Busy(Workers& w);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    Workers& w_;
  };

 private:
  struct Batch;
  static void work(Batch& b);
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch*> queue_;
  bool stopping_ = false;
  const std::size_t helpers_;
  const int limit_;
  int busy_ = 0;  // under mu_: holders of a Busy and, with a limit, helpers inside batches
  std::vector<std::thread> threads_;
};

}  // namespace lq::ocr
