#include "storage/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_error.h"

namespace lq {

namespace {

Error lock_error(const std::filesystem::path& path, int e) { return err(file_error_text("锁定数据目录中的", path, e)); }

int flock_retrying(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<InstanceLock>> join_instances(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kInstanceLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return lock_error(path, errno);
  bool alone = true;
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      const int e = errno;
      ::close(fd);
      return lock_error(path, e);
    }
    alone = false;
  }
  // Shared from here on: the next instance sees this one. Turning the lock from
  // exclusive to shared may let another start in between take it exclusively; this
  // process has no run yet, so such a start repairs nothing of this one's.
  if (flock_retrying(fd, LOCK_SH) != 0) {
    const int e = errno;
    ::close(fd);
    return lock_error(path, e);
  }
  return std::make_shared<InstanceLock>(fd, alone);
}

}  // namespace lq
