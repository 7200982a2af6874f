#include "ocr/workers.h"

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

Workers::Workers(int helpers, int limit) : helpers_(std::size_t(std::max(0, helpers))), limit_(limit) {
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

Workers::Busy::Busy(Workers& w) : w_(w) {
  std::lock_guard lk(w_.mu_);
  ++w_.busy_;
}

Workers::Busy::~Busy() {
  {
    std::lock_guard lk(w_.mu_);
    --w_.busy_;
  }
  // A core came free: a helper that waits for one may enter a batch now.
  if (w_.limit_ > 0) w_.cv_.notify_one();
}

void Workers::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  Batch batch{fn, n};
  std::size_t wake = helpers_;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(&batch);
    // With a limit, only as many helpers as there are idle cores: waking the others
    // for nothing costs more than the work of a small batch.
    if (limit_ > 0) wake = std::size_t(std::max(0, limit_ - busy_));
  }
  wake = std::min(wake, n - 1);
  if (wake >= helpers_) {
    cv_.notify_all();
  } else {
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
  }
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
      cv_.wait(lk, [&] { return stopping_ || (!queue_.empty() && (limit_ <= 0 || busy_ < limit_)); });
      if (stopping_) return;
      b = queue_.front();
      if (b->next.load() >= b->n) {
        queue_.pop_front();
        continue;
      }
      if (limit_ > 0) ++busy_;
      std::lock_guard blk(b->mu);
      ++b->active;
    }
    work(*b);
    if (limit_ > 0) {
      std::lock_guard lk(mu_);
      --busy_;
    }
    std::lock_guard blk(b->mu);
    --b->active;
    b->cv.notify_all();
  }
}

}  // namespace lq::ocr
