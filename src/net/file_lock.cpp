#include "net/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace router::net {

FileLock::FileLock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // flock, not fcntl locks: those never conflict inside one process, and one
  // process may run several workers that must exclude each other.
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    (void)::close(fd);
    return;
  }
  handle = fd;
}

FileLock::~FileLock() {
  if (Held()) (void)::close(handle);
}

}  // namespace router::net
