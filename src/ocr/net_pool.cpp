/*
 * Lends nets by input size and decides when to make, reuse or destroy one. `acquire` takes a free
 * slot, loads a net or waits on `freed_`; the lease it returns frees the slot when it ends and
 * wakes the waiters. `mu_` guards the slots, the loading counts and the request queue, but `load`
 * and `evict_one` release it while they work, so their callers must look at the pool anew. With
 * background growth, `acquire` only queues the key and `serve_growth` makes the net on its own
 * thread.
 */
#include "ocr/net_pool.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "ocr/models.h"

namespace lq::ocr {

// One net with its state, guarded by the pool's mutex. Eviction and release skip busy slots, so a
// lease can use its net without the lock; the pool holds slots by pointer, so their addresses
// survive changes to the vector.
struct NetPool::Slot {
  NetKey key;
  cv::dnn::Net net;
  bool busy = false;
  bool kept = false;
  std::uint64_t last_used = 0;
};

NetPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}

NetPool::Lease& NetPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

NetPool::Lease::~Lease() { give_back(); }

void NetPool::Lease::give_back() {
  if (pool_ != nullptr) pool_->give_back(slot_);
  pool_ = nullptr;
  slot_ = nullptr;
}

cv::dnn::Net& NetPool::Lease::net() const { return slot_->net; }
NetKey NetPool::Lease::key() const { return slot_->key; }

NetPool::NetPool(NetFactory factory, NetPoolLimits limits) : factory_(std::move(factory)), limits_(limits) {}

// `stop` wakes the waiters but joins no thread, so leases, waiting callers and `serve_growth` must
// have ended before the pool is destroyed.
NetPool::~NetPool() { stop(); }

std::size_t NetPool::count(NetKey key) const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s->key == key;
  for (const auto& [k, loading] : loading_) n += k == key ? loading : 0;
  return n;
}

std::size_t NetPool::occupied() const {
  std::size_t n = slots_.size();
  for (const auto& [k, loading] : loading_) n += loading;
  return n;
}

bool NetPool::has_room(NetKey key) const {
  if (limits_.total > 0 && occupied() >= limits_.total) return false;
  if (limits_.budget_mb == 0 || !limits_.cost_mb) return true;
  // Starts with the net to be made: with a budget of 100 and a cost of 40 each, two nets held give
  // 120, so a third has no room.
  std::size_t mb = limits_.cost_mb(key);
  for (const auto& s : slots_) mb += limits_.cost_mb(s->key);
  for (const auto& [k, loading] : loading_) mb += loading * limits_.cost_mb(k);
  return mb <= limits_.budget_mb;
}

namespace {

void add_loading(std::vector<std::pair<NetKey, std::size_t>>& loading, NetKey key, bool more) {
  auto it = std::find_if(loading.begin(), loading.end(), [&](const auto& l) { return l.first == key; });
  if (it == loading.end()) it = loading.insert(loading.end(), {key, 0});
  // A decrement must match an earlier increment, or the unsigned count would wrap round. Entries
  // at zero are erased, so an empty list means nothing is loading, which `wait_for_loads` relies
  // on.
  it->second = more ? it->second + 1 : it->second - 1;
  if (it->second == 0) loading.erase(it);
}

}  // namespace

Result<NetPool::Slot*> NetPool::load(NetKey key, std::unique_lock<std::mutex>& lk, bool busy, bool kept) {
  add_loading(loading_, key, true);
  lk.unlock();
  std::optional<Result<cv::dnn::Net>> made;
  try {
    made.emplace(factory_(key));
  } catch (const std::exception& e) {
    made.emplace(err(failure_text(e)));
  }
  lk.lock();
  add_loading(loading_, key, false);
  // The waiters cannot go on before the lock is released, so they find the new slot or, after a
  // failure, the lowered count.
  freed_.notify_all();
  LQ_RETURN_IF_ERROR(*made);
  auto slot = std::make_unique<Slot>();
  slot->key = key;
  slot->net = std::move(**made);
  slot->busy = busy;
  slot->kept = kept;
  slot->last_used = ++tick_;
  ++loads_;
  Slot* s = slot.get();
  slots_.push_back(std::move(slot));
  if (limits_.keys_kept > 0) {
    std::vector<std::unique_ptr<Slot>> gone;
    release_old_keys(gone);
    if (!gone.empty()) {
      // The old nets are destroyed with the lock released. The new slot is not among them, because
      // its key is the one used last.
      lk.unlock();
      gone.clear();
      lk.lock();
    }
  }
  return s;
}

void NetPool::release_old_keys(std::vector<std::unique_ptr<Slot>>& gone) {
  // Keys by their last use, latest first.
  std::vector<std::pair<std::uint64_t, NetKey>> keys;
  for (const auto& s : slots_) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.second == s->key; });
    if (it == keys.end()) {
      keys.emplace_back(s->last_used, s->key);
    } else {
      it->first = std::max(it->first, s->last_used);
    }
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = limits_.keys_kept; i < keys.size(); ++i) {
    for (auto& s : slots_) {
      if (s && s->key == keys[i].second && !s->busy) gone.push_back(std::move(s));
    }
  }
  slots_.erase(std::remove(slots_.begin(), slots_.end(), nullptr), slots_.end());
}

Result<NetPool::Lease> NetPool::acquire(NetKey key) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (stopping_) return err(exiting_text());
    for (auto& s : slots_) {
      if (s->key == key && !s->busy) {
        s->busy = true;
        s->last_used = ++tick_;
        return Lease(this, s.get());
      }
    }
    if (const std::size_t n = count(key); n > 0) {
      const bool room = n < limits_.per_key && has_room(key);
      if (room && !limits_.grow_in_background) {
        LQ_ASSIGN_OR_RETURN(auto made, load(key, lk, true, false));
        return Lease(this, made);
      }
      if (room && std::find(asked_for_.begin(), asked_for_.end(), key) == asked_for_.end()) {
        asked_for_.push_back(key);
        // The request counts as loading from now on, so other callers see its place as taken
        // before the background thread starts on it.
        add_loading(loading_, key, true);
        asked_.notify_one();
      }
      ++waiting_;
      // No predicate is needed: any wake-up, even a spurious one, goes back to the top, where
      // `stopping_` and the slots are checked again.
      freed_.wait(lk);
      --waiting_;
      continue;
    }
    // After an eviction the loop starts over, since the lock was released and another thread may
    // have loaded this key. When no net is free to evict, the load goes ahead beyond the limit.
    if (!has_room(key) && evict_one(lk)) continue;
    LQ_ASSIGN_OR_RETURN(auto made, load(key, lk, true, false));
    return Lease(this, made);
  }
}

Status NetPool::keep(NetKey key, std::size_t count) {
  std::unique_lock lk(mu_);
  std::size_t kept = 0;
  for (auto& s : slots_) {
    if (s->key != key) continue;
    if (kept < count) s->kept = true;
    kept += s->kept;
  }
  // Lack of room is no error: the call then succeeds with fewer nets kept.
  if (kept >= count || !has_room(key)) return {};
  auto made = load(key, lk, false, true);
  LQ_RETURN_IF_ERROR(made);
  return {};
}

Status NetPool::grow_to(NetKey key, std::size_t wanted) {
  std::unique_lock lk(mu_);
  wanted = std::min(wanted, limits_.per_key);
  while (!stopping_ && count(key) < wanted && has_room(key)) {
    auto made = load(key, lk, false, false);
    LQ_RETURN_IF_ERROR(made);
  }
  return {};
}

void NetPool::serve_growth() {
  std::unique_lock lk(mu_);
  for (;;) {
    asked_.wait(lk, [&] { return stopping_ || !asked_for_.empty(); });
    if (stopping_) return;
    const NetKey key = asked_for_.front();
    asked_for_.pop_front();
    // The request's count passes to `load`, which adds its own; the lock is held across both, so
    // no thread sees a gap.
    add_loading(loading_, key, false);
    // A failure is the caller's to report, when it makes the net itself.
    (void)load(key, lk, false, false);
  }
}

void NetPool::wait_for_loads() {
  std::unique_lock lk(mu_);
  freed_.wait(lk, [&] { return stopping_ || (loading_.empty() && asked_for_.empty()); });
}

void NetPool::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (const NetKey& key : asked_for_) add_loading(loading_, key, false);
    asked_for_.clear();
  }
  freed_.notify_all();
  asked_.notify_all();
}

bool NetPool::evict_one(std::unique_lock<std::mutex>& lk) {
  auto victim = slots_.end();
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if ((*it)->busy) continue;
    // Pairs compare `kept` first: an unkept net used at tick 9 goes before a kept one used at tick
    // 3.
    if (victim == slots_.end() ||
        std::pair((*it)->kept, (*it)->last_used) < std::pair((*victim)->kept, (*victim)->last_used)) {
      victim = it;
    }
  }
  if (victim == slots_.end()) return false;
  std::unique_ptr<Slot> gone = std::move(*victim);
  slots_.erase(victim);
  lk.unlock();
  gone.reset();
  lk.lock();
  return true;
}

void NetPool::give_back(Slot* slot) {
  {
    std::lock_guard lk(mu_);
    slot->busy = false;
    slot->last_used = ++tick_;
  }
  freed_.notify_all();
}

bool NetPool::release_idle() {
  // Declared outside the locked block, so the nets are destroyed after the mutex is released.
  std::vector<std::unique_ptr<Slot>> gone;
  {
    std::lock_guard lk(mu_);
    for (auto& s : slots_) {
      if (!s->busy && !s->kept) gone.push_back(std::move(s));
    }
    slots_.erase(std::remove(slots_.begin(), slots_.end(), nullptr), slots_.end());
  }
  return !gone.empty();
}

std::size_t NetPool::size() const {
  std::lock_guard lk(mu_);
  return slots_.size();
}

std::size_t NetPool::held(NetKey key) const {
  std::lock_guard lk(mu_);
  // Unlike `count`, this leaves out nets still loading.
  return std::size_t(std::count_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->key == key; }));
}

std::size_t NetPool::loads() const {
  std::lock_guard lk(mu_);
  return loads_;
}

std::size_t NetPool::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

}  // namespace lq::ocr
