#include "core/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace router::platform {
namespace {

PublishResult Failure(PublishOutcome outcome, int error_number) {
  return PublishResult{outcome, error_number, ErrorText(error_number)};
}

PublishResult RemoveTemporaryAndFail(const std::filesystem::path& temporary, int error_number) {
  ::unlink(temporary.c_str());
  return Failure(error_number == EEXIST ? PublishOutcome::DestinationExists : PublishOutcome::Failed, error_number);
}

// 0 or the errno of the failing call.
int SyncFile(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return errno;
  int error_number = 0;
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) {
      error_number = errno;
      break;
    }
  }
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  return error_number;
}

}  // namespace

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, not necessarily in the buffer.
  return std::string(::strerror_r(error_number, buffer, sizeof buffer));
}

namespace platform_detail {

PublishResult PublishByLink(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  // link() fails with EEXIST instead of replacing, which is the guarantee.
  if (::link(temporary.c_str(), destination.c_str()) != 0) return RemoveTemporaryAndFail(temporary, errno);
  ::unlink(temporary.c_str());  // the content is published; a leftover name is harmless
  return PublishResult{PublishOutcome::Published, 0, {}};
}

}  // namespace platform_detail

PublishResult PublishNoReplace(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  if (const int error_number = SyncFile(temporary); error_number != 0) {
    return RemoveTemporaryAndFail(temporary, error_number);
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishResult{PublishOutcome::Published, 0, {}};
  }
  const int error_number = errno;
  if (error_number == EINVAL || error_number == ENOSYS) return platform_detail::PublishByLink(temporary, destination);
  return RemoveTemporaryAndFail(temporary, error_number);
}

WriteResult WriteNewFile(const std::filesystem::path& path, std::string_view bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  int error_number = 0;
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t count = ::write(descriptor, next, left);
    if (count < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      break;
    }
    if (count == 0) {
      error_number = EIO;
      break;
    }
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    ::unlink(path.c_str());
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  return WriteResult{true, 0, {}};
}

}  // namespace router::platform
