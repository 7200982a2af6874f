// Which processes use one application data directory. Several instances of the program
// may run on one data directory at once; each holds a shared advisory lock (flock) on
// the file `lanternquill.lock` there for the whole life of its process. Start-up
// repairs the tasks an earlier exit left unfinished only when no other process holds
// the lock: a task another live instance is running is that instance's, not a leftover.
// The kernel drops the lock when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace lq {

inline constexpr const char* kInstanceLockFile = "lanternquill.lock";

class InstanceLock {
 public:
  explicit InstanceLock(int fd, bool alone) : fd_(fd), alone_(alone) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // No other process held the lock when this one joined.
  bool alone() const { return alone_; }

 private:
  int fd_;
  bool alone_;
};

// Opens (creating it) `data_dir`/lanternquill.lock and takes the lock: exclusive at
// first, without waiting, to learn whether any other instance is alive, then shared for
// the life of the returned object. Fails with "无法锁定数据目录中的 <path>：<cause>。<what
// to do>。" (base/file_error.h) when the file cannot be opened or locked.
Result<std::shared_ptr<InstanceLock>> join_instances(const std::filesystem::path& data_dir);

}  // namespace lq
