// A pool of OpenCV nets, each serving one input size (its key) and one thread at a time.
//
// OpenCV 4.6 fixes a net's layer shapes at its first forward, and a net holds buffers
// for them that grow with its input, so a net serves one size. The pool hands out free
// nets of a size as leases, makes new ones with its factory, keeps at most `per_key`
// of one size and `total` in all, within a memory budget (at a limit the free net idle
// longest makes room, a kept one last) and releases the nets that are neither busy nor
// kept on request.
//
// When every net of a size is busy the caller waits for the next one to come free;
// if the pool has room, a further net is made meanwhile: by the caller itself, or, with
// `grow_in_background`, by the thread that runs `serve_growth`, so that the caller
// takes whichever comes first. A size without any net is always made by the caller.
// Every end of a load, whether it succeeded or failed, wakes the waiters, so none
// sleeps on a load that will not come. After `stop` every wait ends with an error.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"

namespace lq::ocr {

// The input size a net serves: width and height of its input image.
using NetKey = cv::Size;

// Makes a net for inputs of one size, ready for its first forward (or the error text).
// Called without the pool's lock, on any thread, possibly on several at once.
using NetFactory = std::function<Result<cv::dnn::Net>(NetKey)>;

struct NetPoolLimits {
  std::size_t per_key = 1;
  std::size_t total = 0;  // 0: no limit
  // When a net of a further size is made, the free nets of all but the `keys_kept`
  // sizes used last are released; 0: never.
  std::size_t keys_kept = 0;
  bool grow_in_background = false;
  // Memory: the nets held and being made stay within `budget_mb` by `cost_mb` of their
  // keys, as `total` bounds their number (a key without any net is made all the same);
  // 0 or no cost: no bound.
  std::size_t budget_mb = 0;
  std::function<std::size_t(NetKey)> cost_mb;
};

class NetPool {
  struct Slot;

 public:
  // A net taken from the pool; given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    cv::dnn::Net& net() const;
    NetKey key() const;

   private:
    friend class NetPool;
    Lease(NetPool* pool, Slot* slot) : pool_(pool), slot_(slot) {}
    void give_back();
    NetPool* pool_ = nullptr;
    Slot* slot_ = nullptr;
  };

  NetPool(NetFactory factory, NetPoolLimits limits);
  ~NetPool();
  NetPool(const NetPool&) = delete;
  NetPool& operator=(const NetPool&) = delete;

  // A free net of `key`, as described above; fails with the factory's error when a net
  // it needed could not be made, and after `stop`.
  Result<Lease> acquire(NetKey key);

  // Makes sure that `count` nets of `key` are kept (never released for idling): free
  // nets of the key already held become kept first, then one more is made if the pool
  // has room. Fails with the factory's error.
  Status keep(NetKey key, std::size_t count);

  // Makes nets of `key` on the caller's thread until `count` of them are held (or are
  // being made), as far as `per_key` and `total` allow. Fails with the factory's error.
  Status grow_to(NetKey key, std::size_t count);

  // Makes the nets asked for in the background until `stop`.
  void serve_growth();

  // Waits until no net is being made or asked for in the background (or `stop`).
  void wait_for_loads();

  // Ends every wait and `serve_growth`; later acquisitions fail. Loads under way end
  // on their own.
  void stop();

  // Releases the free nets that are not kept; true when one was released.
  bool release_idle();

  std::size_t size() const;            // nets held now
  std::size_t held(NetKey key) const;  // nets of `key` held now
  std::size_t loads() const;           // nets made so far
  std::size_t waiting() const;         // callers waiting for a net now

 private:
  // Makes one net of `key` with `lk` (the pool's lock) released meanwhile; counted as
  // loading until it is in the pool, and the waiters are woken either way.
  Result<Slot*> load(NetKey key, std::unique_lock<std::mutex>& lk, bool busy, bool kept);
  void give_back(Slot* slot);
  std::size_t count(NetKey key) const;  // held and loading
  std::size_t occupied() const;         // held and loading, every key
  bool has_room(NetKey key) const;      // for one more net of `key`, by `total` and `budget_mb`
  bool evict_one(std::unique_lock<std::mutex>& lk);
  void release_old_keys(std::vector<std::unique_ptr<Slot>>& gone);

  const NetFactory factory_;
  const NetPoolLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable freed_;  // a net came free, a load ended, or stop
  std::condition_variable asked_;  // a background load was asked for, or stop
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::pair<NetKey, std::size_t>> loading_;
  std::deque<NetKey> asked_for_;
  std::uint64_t tick_ = 0;
  std::size_t loads_ = 0;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace lq::ocr
