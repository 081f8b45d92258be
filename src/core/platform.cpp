#include "core/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace router::platform {
namespace {

PublishResult Failure(PublishOutcome outcome, int error_number) {
  return PublishResult{outcome, error_number, ErrorText(error_number)};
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

// What becomes of a temporary that was not published.
enum class Unpublished { Remove, Keep };

PublishResult UnpublishedFailure(const std::filesystem::path& temporary, Unpublished unpublished, int error_number) {
  if (unpublished == Unpublished::Remove) ::unlink(temporary.c_str());
  return Failure(error_number == EEXIST ? PublishOutcome::DestinationExists : PublishOutcome::Failed, error_number);
}

PublishResult LinkAndUnlink(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                            Unpublished unpublished) {
  // link() fails with EEXIST instead of replacing, which is the guarantee.
  if (::link(temporary.c_str(), destination.c_str()) != 0) {
    return UnpublishedFailure(temporary, unpublished, errno);
  }
  ::unlink(temporary.c_str());  // the content is published; a leftover name is harmless
  return PublishResult{PublishOutcome::Published, 0, {}};
}

PublishResult Publish(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                      Unpublished unpublished) {
  if (const int error_number = SyncFile(temporary); error_number != 0) {
    return UnpublishedFailure(temporary, unpublished, error_number);
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishResult{PublishOutcome::Published, 0, {}};
  }
  const int error_number = errno;
  if (error_number == EINVAL || error_number == ENOSYS) return LinkAndUnlink(temporary, destination, unpublished);
  return UnpublishedFailure(temporary, unpublished, error_number);
}

ReadResult ReadFailure(ReadOutcome outcome, int error_number) {
  return ReadResult{outcome, {}, error_number, ErrorText(error_number)};
}

// Reads the open descriptor to its end into `result.bytes`, keeping no more
// than `limit_bytes`; the outcome says how it ended.
void ReadDescriptor(int descriptor, std::uint64_t limit_bytes, ReadResult& result) {
  std::array<char, 1 << 16> chunk{};
  for (;;) {
    const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      result = ReadFailure(ReadOutcome::ReadFailed, errno);
      return;
    }
    if (count == 0) {
      result.outcome = ReadOutcome::Read;
      return;
    }
    // Checked before appending, so the text never grows past the limit.
    if (static_cast<std::uint64_t>(count) > limit_bytes - result.bytes.size()) {
      result = ReadResult{ReadOutcome::TooLarge, {}, 0, {}};
      return;
    }
    result.bytes.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

// Writes all of `bytes`, looping over partial writes and EINTR; 0 or the
// errno of the failing write.
int WriteAll(int descriptor, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t count = ::write(descriptor, next, left);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return EIO;
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace

ReadResult ReadFileUpTo(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return ReadFailure(ReadOutcome::OpenFailed, errno);
  ReadResult result;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    result = ReadFailure(ReadOutcome::OpenFailed, errno);
  } else if (S_ISDIR(status.st_mode)) {
    result = ReadFailure(ReadOutcome::OpenFailed, EISDIR);
  } else if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) > limit_bytes) {
    result = ReadResult{ReadOutcome::TooLarge, {}, 0, {}};
  } else {
    if (status.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(status.st_size));
    ReadDescriptor(descriptor, limit_bytes, result);
  }
  ::close(descriptor);  // read-only: closing cannot lose anything that was read
  return result;
}

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, not necessarily in the buffer.
  return std::string(::strerror_r(error_number, buffer, sizeof buffer));
}

namespace platform_detail {

PublishResult PublishByLink(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  return LinkAndUnlink(temporary, destination, Unpublished::Remove);
}

}  // namespace platform_detail

PublishResult PublishNoReplace(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  return Publish(temporary, destination, Unpublished::Remove);
}

PublishResult PublishNoReplaceKeeping(const std::filesystem::path& temporary,
                                      const std::filesystem::path& destination) {
  return Publish(temporary, destination, Unpublished::Keep);
}

WriteResult WriteNewFile(const std::filesystem::path& path, std::string_view bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  int error_number = WriteAll(descriptor, bytes);
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    ::unlink(path.c_str());
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  return WriteResult{true, 0, {}};
}

namespace {

// Writes `bytes` to a new temporary beside `destination` and hands it to
// `publish`. Random text keeps two writers of one process (or one recycled
// pid) apart; a name taken all the same is passed over, never opened.
template <class Publish>
PublishResult WriteThenPublish(const std::filesystem::path& destination, std::string_view bytes, Publish publish) {
  constexpr int kAttempts = 16;
  std::random_device random;
  WriteResult written;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char unique[48];
    std::snprintf(unique, sizeof unique, ".%ld.%08x%08x.partial", static_cast<long>(::getpid()), random(), random());
    std::filesystem::path temporary = destination;
    temporary += unique;
    written = WriteNewFile(temporary, bytes);
    if (written.written) return publish(temporary, destination);
    if (written.error_number != EEXIST) break;
  }
  return PublishResult{PublishOutcome::Failed, written.error_number, written.reason};
}

}  // namespace

PublishResult PublishNewFile(const std::filesystem::path& destination, std::string_view bytes) {
  return WriteThenPublish(destination, bytes, PublishNoReplace);
}

PublishResult PublishReplacing(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  if (const int error_number = SyncFile(temporary); error_number != 0) {
    return UnpublishedFailure(temporary, Unpublished::Remove, error_number);
  }
  constexpr int kBusyRetries = 10;
  for (int attempt = 0;; ++attempt) {
    if (::rename(temporary.c_str(), destination.c_str()) == 0) return PublishResult{PublishOutcome::Published, 0, {}};
    const int error_number = errno;
    if (error_number != EBUSY || attempt == kBusyRetries) {
      ::unlink(temporary.c_str());
      return Failure(PublishOutcome::Failed, error_number);
    }
    ::usleep(20000);
  }
}

PublishResult PublishReplacingFile(const std::filesystem::path& destination, std::string_view bytes) {
  return WriteThenPublish(destination, bytes, PublishReplacing);
}

NewFile::~NewFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

NewFile::NewFile(NewFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), error_number_(other.error_number_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_number_ = other.error_number_;
  }
  return *this;
}

WriteResult NewFile::Create(const std::filesystem::path& path) {
  if (descriptor_ >= 0) ::close(descriptor_);
  error_number_ = 0;
  descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor_ < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  // The umask may only take bits away; fchmod makes sure none were added.
  if (::fchmod(descriptor_, 0600) != 0) error_number_ = errno;
  return WriteResult{true, 0, {}};
}

bool NewFile::Append(std::string_view bytes) {
  if (descriptor_ < 0) error_number_ = error_number_ != 0 ? error_number_ : EBADF;
  if (error_number_ != 0) return false;
  error_number_ = WriteAll(descriptor_, bytes);
  return error_number_ == 0;
}

WriteResult NewFile::Finish() {
  if (descriptor_ < 0) return WriteResult{false, EBADF, ErrorText(EBADF)};
  int error_number = error_number_;
  while (error_number == 0 && ::fsync(descriptor_) != 0) {
    if (errno != EINTR) error_number = errno;
  }
  if (::close(descriptor_) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  descriptor_ = -1;
  if (error_number != 0) return WriteResult{false, error_number, ErrorText(error_number)};
  return WriteResult{true, 0, {}};
}

WriteResult SetFileMode(const std::filesystem::path& path, unsigned mode) {
  // Non-blocking, so that a pipe planted at the path cannot hold the open.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  int error_number = 0;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    error_number = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error_number = EINVAL;
  } else if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
    error_number = errno;
  }
  ::close(descriptor);
  if (error_number != 0) return WriteResult{false, error_number, ErrorText(error_number)};
  return WriteResult{true, 0, {}};
}

bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  const std::filesystem::path absolute_a = std::filesystem::absolute(a, error);
  if (error) return false;
  const std::filesystem::path absolute_b = std::filesystem::absolute(b, error);
  if (error) return false;
  return absolute_a.lexically_normal() == absolute_b.lexically_normal();
}

bool EntryExists(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace router::platform
