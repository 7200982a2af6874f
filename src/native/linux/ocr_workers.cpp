/*
 * Shares batches among callers and helper threads through a queue of pointers to batches on the
 * callers' stacks. Each thread draws indexes from a batch's atomic counter; run() unlinks its
 * batch, then waits for the last item and helper, so no pointer outlives it.
 */
#include "native/linux/ocr_workers.h"

#include <algorithm>

namespace lq::ocr {

struct Workers::Batch {
  const std::function<void(std::size_t)>& fn;
  std::size_t n;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t done = 0;
  int active = 0;  // helpers inside the batch
};

Workers::Workers(int helpers) : helpers_(std::size_t(std::max(0, helpers))) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() { stop(); }

void Workers::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void Workers::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  Batch batch{fn, n};
  {
    std::lock_guard lk(mu_);
    queue_.push_back(&batch);
  }
  cv_.notify_all();
  work(batch);
  // Once out of the queue no helper can enter the batch; wait for those inside.
  {
    std::lock_guard lk(mu_);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &batch), queue_.end());
  }
  std::unique_lock lk(batch.mu);
  batch.cv.wait(lk, [&] { return batch.done == batch.n && batch.active == 0; });
}

void Workers::work(Batch& b) {
  for (std::size_t i; (i = b.next.fetch_add(1)) < b.n;) {
    b.fn(i);
    std::lock_guard lk(b.mu);
    if (++b.done == b.n) b.cv.notify_all();
  }
}

void Workers::loop() {
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      b = queue_.front();
      // Every index is handed out, though items may still be running; popping the batch lets
      // helpers sleep or move on.
      if (b->next.load() >= b->n) {
        queue_.pop_front();
        continue;
      }
      // Counted in while mu_ is still held, so run() cannot unlink the batch between pick and
      // count. Lock order: mu_, then the batch's mu.
      std::lock_guard blk(b->mu);
      ++b->active;
    }
    work(*b);
    std::lock_guard blk(b->mu);
    --b->active;
    // Notified under the lock, because run() may return and destroy the batch once it is released.
    b->cv.notify_all();
  }
}

}  // namespace lq::ocr
