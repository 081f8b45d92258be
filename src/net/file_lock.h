#pragma once

#include <filesystem>

namespace router::net {

// An exclusive lock on one file, held from a successful construction until
// destruction (or the end of the process). It excludes every other holder of
// a lock on that file, in this process or another. The file is created when
// missing, never read or written, and stays on disk afterwards.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  [[nodiscard]] bool Held() const { return handle != kNoHandle; }

  static constexpr int kNoHandle = -1;
  int handle = kNoHandle;  // the open, locked file; kNoHandle when the lock was not taken
};

}  // namespace router::net
