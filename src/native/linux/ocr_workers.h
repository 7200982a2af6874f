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
class Workers {
 public:
  explicit Workers(int helpers);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void stop();
  // Calls fn(0) ... fn(n - 1), each once, on the caller's thread and the helpers.
  void run(std::size_t n, const std::function<void(std::size_t)>& fn);
  // The threads a batch runs on: the helpers and the caller.
  std::size_t size() const { return helpers_ + 1; }

 private:
  struct Batch;
  static void work(Batch& b);
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch*> queue_;
  bool stopping_ = false;
  const std::size_t helpers_;
  std::vector<std::thread> threads_;
};

}  // namespace lq::ocr
