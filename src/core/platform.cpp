/*
 * Writes new files under temporary names beside their destinations, flushes them and moves them
 * into place, and wraps the neighbouring Linux calls for bounded reads, folder checks and
 * permissions. A publish goes through WriteThenPublish or WriteSecretBeside, then a sync, then a
 * rename that either refuses or replaces an existing destination. Helpers hand errno values
 * upward, and the public functions turn them into result structs or text. Some calls first ask a
 * process-wide failure hook whether to fail; NewFile and AppendFile each own one descriptor
 * between calls.
 */
#include "core/platform.h"
#include "core/platform_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace router::platform {
namespace {

// --- Test seam: one flag read per call, the hook behind a mutex.
std::atomic<bool> g_failure_hook_set{false};
std::mutex g_failure_hook_mutex;
// Shared ownership keeps a hook alive for a call that is still running it while SetFailureHook
// puts another in its place.
std::shared_ptr<const FailureHook> g_failure_hook;

// 0, or the errno a test asked this call to fail with.
int Injected(SystemCall call, const std::filesystem::path& path) {
  // The acquire pairs with the release store in SetFailureHook. The hook may still be cleared
  // between this read and the copy below, so the copied pointer is tested again before use.
  if (!g_failure_hook_set.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<const FailureHook> hook;
  {
    // Only the copy is made under the lock; the hook runs after it is released, so a hook that
    // calls SetFailureHook does not deadlock.
    std::lock_guard lock(g_failure_hook_mutex);
    hook = g_failure_hook;
  }
  return hook && *hook ? (*hook)(call, path) : 0;
}

// Writes every byte to the open descriptor; 0 or an errno.
int WriteAll(int descriptor, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  // write may take only part of what it is given: if 4 of 10 bytes are taken, `next` moves on by 4
  // and `left` becomes 6. Empty input makes no call and returns 0.
  while (left > 0) {
    const ssize_t count = ::write(descriptor, next, left);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no errno either; without an error of its own here the loop could spin for
    // ever.
    if (count == 0) return EIO;
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return 0;
}

// fsync of an open descriptor, over interruptions; 0 or an errno.
int SyncDescriptor(int descriptor) {
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Takes the number by value, so a cleanup call made earlier by the caller cannot change it, as it
// could change errno itself.
PublishResult Failure(PublishOutcome outcome, int error_number) {
  return PublishResult{outcome, error_number, ErrorText(error_number)};
}

// 0 or the errno of the failing call.
int SyncFile(const std::filesystem::path& path) {
  // A read-only descriptor is enough, since fsync flushes the file's data whichever descriptor
  // wrote it. O_NOFOLLOW makes a symbolic link at the end of the path fail.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return errno;
  int error_number = SyncDescriptor(descriptor);
  // The first failure is the one reported, so a close error counts only after a good sync. EINTR
  // is passed over because Linux has released the descriptor by then, and closing again could hit
  // another file's.
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  return error_number;
}

// What becomes of a temporary that was not published.
enum class Unpublished { Remove, Keep };

// EEXIST alone becomes DestinationExists, so that a caller can tell a taken name from other
// failures; an EEXIST from the failure hook is classed the same way.
PublishResult UnpublishedFailure(const std::filesystem::path& temporary, Unpublished unpublished, int error_number) {
  if (unpublished == Unpublished::Remove) ::unlink(temporary.c_str());
  return Failure(error_number == EEXIST ? PublishOutcome::DestinationExists : PublishOutcome::Failed, error_number);
}

// Stands in where renameat2 cannot refuse to replace. Between the two calls both names lead to the
// same file, so stopping there leaves a name too many, not a missing file. `unpublished` matters
// only when link fails: after a success the old name is unlinked even under Keep.
PublishResult LinkAndUnlink(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                            Unpublished unpublished) {
  // link() fails with EEXIST instead of replacing, which is the guarantee.
  if (::link(temporary.c_str(), destination.c_str()) != 0) {
    return UnpublishedFailure(temporary, unpublished, errno);
  }
  ::unlink(temporary.c_str());  // the content is published; a leftover name is harmless
  return PublishResult{PublishOutcome::Published, 0, {}};
}

// The sync must come before the rename, or a crash could leave the final name on content that
// never reached the disk. The folder entry is not flushed here; PublishNewSecretFile does that
// afterwards with SyncFolderOf.
PublishResult Publish(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                      Unpublished unpublished) {
  if (const int error_number = SyncFile(temporary); error_number != 0) {
    return UnpublishedFailure(temporary, unpublished, error_number);
  }
  if (const int injected = Injected(SystemCall::Rename, destination); injected != 0) {
    return UnpublishedFailure(temporary, unpublished, injected);
  }
  // The kernel tests for the destination and renames in one step, so of two publishers racing for
  // one name only one can succeed.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishResult{PublishOutcome::Published, 0, {}};
  }
  const int error_number = errno;
  // EINVAL is the answer of a filesystem without the flag, ENOSYS that of a kernel without the
  // call.
  if (error_number == EINVAL || error_number == ENOSYS) return LinkAndUnlink(temporary, destination, unpublished);
  return UnpublishedFailure(temporary, unpublished, error_number);
}

// Holds no bytes, so assigning it over a partly filled result drops what was read so far.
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
    // A file of exactly the limit still ends here: with a limit of 100000, reads of 65536 and
    // 34464 bytes both fit, and the next read returns 0.
    if (count == 0) {
      result.outcome = ReadOutcome::Read;
      return;
    }
    // Checked before appending, so the text never grows past the limit.
    if (static_cast<std::uint64_t>(count) > limit_bytes - result.bytes.size()) {
      result = ReadResult{ReadOutcome::TooLarge, {}, 0, {}};
      return;
    }
    // Only a chunk that fits gets here, so the size stays at or below the limit and the
    // subtraction in the check above cannot wrap.
    result.bytes.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

// The size from fstat is an early refusal and a hint for reserve, no more: a file can grow while
// it is read, and pipes or /proc files report 0, so ReadDescriptor applies the limit again to the
// bytes that arrive. Opening a pipe here waits for a writer; ReadRegularFileUpTo refuses one.
ReadResult ReadFileUpTo(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return ReadFailure(ReadOutcome::OpenFailed, errno);
  ReadResult result;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    result = ReadFailure(ReadOutcome::OpenFailed, errno);
  } else if (S_ISDIR(status.st_mode)) {
    // Opening a folder read-only succeeds and only read would fail, so the case is turned into an
    // open failure here.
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

// Tests the type twice, by name before the open and by descriptor after it, because the path may
// come to name something else in between. Links are followed, so a link to a regular file is read.
ReadResult ReadRegularFileUpTo(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  const auto not_regular = [](const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return ReadFailure(ReadOutcome::OpenFailed, EISDIR);
    return ReadResult{ReadOutcome::OpenFailed, {}, EINVAL, "not a regular file"};
  };
  // Looked at before opening: opening a device may itself act on it.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return ReadFailure(ReadOutcome::OpenFailed, errno);
  if (!S_ISREG(named.st_mode)) return not_regular(named);
  // Non-blocking, so that a pipe put in the file's place since cannot hold
  // the open; a regular file reads the same either way.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return ReadFailure(ReadOutcome::OpenFailed, errno);
  ReadResult result;
  struct stat status {};
  // From here on the descriptor decides: fstat describes what was really opened, whatever the path
  // names by now.
  if (::fstat(descriptor, &status) != 0) {
    result = ReadFailure(ReadOutcome::OpenFailed, errno);
  } else if (!S_ISREG(status.st_mode)) {
    result = not_regular(status);
  } else if (static_cast<std::uint64_t>(status.st_size) > limit_bytes) {
    result = ReadResult{ReadOutcome::TooLarge, {}, 0, {}};
  } else {
    result.bytes.reserve(static_cast<std::size_t>(status.st_size));
    ReadDescriptor(descriptor, limit_bytes, result);
  }
  ::close(descriptor);  // read-only: closing cannot lose anything that was read
  return result;
}

// The local buffer keeps concurrent calls apart, where strerror may hand all threads the same one.
std::string ErrorText(int error_number) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, not necessarily in the buffer.
  return std::string(::strerror_r(error_number, buffer, sizeof buffer));
}

namespace platform_detail {

// Reaches the link fallback directly, even where renameat2 works and Publish would not take it. It
// does no sync and asks no failure hook.
PublishResult PublishByLink(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  return LinkAndUnlink(temporary, destination, Unpublished::Remove);
}

}  // namespace platform_detail

// Both paths must be on one filesystem, since neither rename nor link crosses to another. The
// temporary is unlinked on failure, so a caller cannot retry with it.
PublishResult PublishNoReplace(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  return Publish(temporary, destination, Unpublished::Remove);
}

// After a failure the temporary is still the caller's, to retry under another name or to remove.
// After a success its name is given up, as with PublishNoReplace.
PublishResult PublishNoReplaceKeeping(const std::filesystem::path& temporary,
                                      const std::filesystem::path& destination) {
  return Publish(temporary, destination, Unpublished::Keep);
}

namespace {

// O_EXCL means that this call made the file or failed, which is what entitles it to unlink the
// path after a later error. An entry already there, even a dangling link, gives EEXIST and is left
// alone. Nothing is synced here; the publishing functions do that.
WriteResult WriteNewFileWithMode(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  if (const int injected = Injected(SystemCall::Open, path); injected != 0) {
    return WriteResult{false, injected, ErrorText(injected)};
  }
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  // The umask may only take bits away from a private file's mode.
  int error_number = mode == 0600 && ::fchmod(descriptor, 0600) != 0 ? errno : 0;
  if (error_number == 0) error_number = WriteAll(descriptor, bytes);
  // Asked after the real write, so an injected failure exercises the removal of a file that
  // already has its content.
  if (error_number == 0) error_number = Injected(SystemCall::Write, path);
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    ::unlink(path.c_str());
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  return WriteResult{true, 0, {}};
}

}  // namespace

// The umask shapes the final mode: 0666 under a umask of 022 gives 0644.
WriteResult WriteNewFile(const std::filesystem::path& path, std::string_view bytes) {
  return WriteNewFileWithMode(path, bytes, 0666);
}

// Ends at 0600 under any umask; with 0200, open alone would have made the file 0400.
WriteResult WriteNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  return WriteNewFileWithMode(path, bytes, 0600);
}

namespace {

constexpr std::string_view kTemporaryEnd = ".partial";
// Has to agree with the two %08x fields in UniqueTemporary, 8 + 8 = 16 digits, as kTemporaryEnd
// has to with its suffix; otherwise TemporaryWriter would reject the names made there.
constexpr std::size_t kTemporaryHexDigits = 16;

// A temporary's name beside `destination`: its name, this process's id and
// random text (kTemporaryHexDigits of it), ".partial". TemporaryWriter
// reads the id back.
std::filesystem::path UniqueTemporary(const std::filesystem::path& destination, std::random_device& random) {
  // Even a 19-digit id fits: 1 + 19 + 1 + 16 + 8 characters and the terminator make 46.
  char unique[48];
  std::snprintf(unique, sizeof unique, ".%ld.%08x%08x.partial", static_cast<long>(::getpid()), random(), random());
  std::filesystem::path temporary = destination;
  // Appends to the last component without a separator, so data.bin becomes
  // data.bin.1234.0a1b2c3d4e5f6071.partial in the same folder, where a rename stays within one
  // filesystem.
  temporary += unique;
  return temporary;
}

// Writes `bytes` to a new temporary beside `destination` and hands it to
// `publish`. Random text keeps two writers of one process (or one recycled
// pid) apart; a name taken all the same is passed over, never opened.
template <class Publish>
PublishResult WriteThenPublish(const std::filesystem::path& destination, std::string_view bytes, Publish publish,
                               bool own = false) {
  constexpr int kAttempts = 16;
  std::random_device random;
  WriteResult written;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path temporary = UniqueTemporary(destination, random);
    // The mode chosen here is the one the destination ends up with, since a rename moves the file
    // itself.
    written = own ? WriteNewPrivateFile(temporary, bytes) : WriteNewFile(temporary, bytes);
    // From here the outcome is that of `publish`; a destination already taken is no reason to try
    // another temporary name.
    if (written.written) return publish(temporary, destination);
    if (written.error_number != EEXIST) break;
  }
  // Reached after 16 taken names or at the first write error other than EEXIST.
  return PublishResult{PublishOutcome::Failed, written.error_number, written.reason};
}

}  // namespace

std::optional<std::int64_t> TemporaryWriter(std::string_view file, std::string_view name) {
  // Comes first to keep the indexing and subtractions below in range. For the name a.bin, 5 + 1 +
  // 16 + 8 = 30, so a file name of 30 characters or fewer has no room for an id.
  if (file.size() <= name.size() + 1 + kTemporaryHexDigits + kTemporaryEnd.size()) return std::nullopt;
  if (file.substr(0, name.size()) != name || file[name.size()] != '.') return std::nullopt;
  if (file.substr(file.size() - kTemporaryEnd.size()) != kTemporaryEnd) return std::nullopt;
  // For a.bin.1234.0a1b2c3d4e5f6071.partial, 35 characters long, this takes 35 - 5 - 1 - 8 = 21
  // characters from offset 6: 1234.0a1b2c3d4e5f6071.
  const std::string_view middle = file.substr(name.size() + 1, file.size() - name.size() - 1 - kTemporaryEnd.size());
  const std::size_t dot = middle.find('.');
  if (dot == std::string_view::npos || middle.size() - dot - 1 != kTemporaryHexDigits) return std::nullopt;
  const std::string_view hex = middle.substr(dot + 1);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  const std::string_view digits = middle.substr(0, dot);
  // from_chars stops at the first character that is no digit, so `end` must have reached the end
  // of the text. It does accept a minus sign, which the test for pid <= 0 turns away, and a number
  // too large for the type sets `error`.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || pid <= 0) return std::nullopt;
  return pid;
}

// The destination is not looked at beforehand. The final rename decides, so an existing one is
// reported only after the bytes have been written and synced.
PublishResult PublishNewFile(const std::filesystem::path& destination, std::string_view bytes) {
  return WriteThenPublish(destination, bytes, PublishNoReplace);
}

// A plain rename takes over the name in one step, so whoever opens the destination gets the whole
// old file or the whole new one. Each failure path unlinks the temporary.
PublishResult PublishReplacing(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  if (const int error_number = SyncFile(temporary); error_number != 0) {
    return UnpublishedFailure(temporary, Unpublished::Remove, error_number);
  }
  constexpr int kBusyRetries = 10;
  // Asked once, before the loop, so an injected EBUSY is returned at once and not retried.
  if (const int injected = Injected(SystemCall::Rename, destination); injected != 0) {
    ::unlink(temporary.c_str());
    return Failure(PublishOutcome::Failed, injected);
  }
  // Only EBUSY is retried: 11 renames with 10 pauses of 20 ms between them, about 200 ms in all.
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

// The destination becomes a new file, so the old one's mode, owner and hard links are not carried
// over.
PublishResult PublishReplacingFile(const std::filesystem::path& destination, std::string_view bytes) {
  return WriteThenPublish(destination, bytes, PublishReplacing);
}

// The result is 0600 even if the file it replaces could be read by others.
PublishResult PublishReplacingOwnFile(const std::filesystem::path& destination, std::string_view bytes) {
  return WriteThenPublish(destination, bytes, PublishReplacing, true);
}

// An entry that is already gone counts as removed, so a removal may be repeated. That holds for
// the real call's ENOENT only; one from the failure hook is reported. A folder is removed only
// when empty.
RemoveResult RemoveEntry(const std::filesystem::path& path) {
  int error_number = Injected(SystemCall::Remove, path);
  if (error_number == 0 && ::remove(path.c_str()) != 0 && errno != ENOENT) error_number = errno;
  if (error_number != 0) return RemoveResult{false, error_number, ErrorText(error_number)};
  return RemoveResult{true, 0, {}};
}

// Returns empty text if a file could be made, else the reason. Making one shows what permission
// bits alone do not, such as a read-only mount.
std::string FolderRefusesNewFiles(const std::filesystem::path& folder) {
  // The parent of a bare file name is an empty path, which stat would refuse; it means the current
  // folder.
  const std::filesystem::path place = folder.empty() ? std::filesystem::path(".") : folder;
  struct stat status {};
  if (::stat(place.c_str(), &status) != 0) return ErrorText(errno);
  if (!S_ISDIR(status.st_mode)) return ErrorText(ENOTDIR);
  std::random_device random;
  char name[48];
  std::snprintf(name, sizeof name, ".quorvel-probe.%ld.%08x", static_cast<long>(::getpid()), random());
  const std::filesystem::path probe = place / name;
  const WriteResult written = WriteNewFile(probe, {});
  if (!written.written) return written.reason;
  ::unlink(probe.c_str());
  return {};
}

// Does no sync, and leaves `from` in place after any failure, since it is the caller's file and
// not a temporary. A move to another filesystem fails rather than copying, and the link fallback
// cannot move folders.
PublishResult MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int injected = Injected(SystemCall::Rename, to); injected != 0) {
    return UnpublishedFailure(from, Unpublished::Keep, injected);
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishResult{PublishOutcome::Published, 0, {}};
  }
  const int error_number = errno;
  if (error_number == EINVAL || error_number == ENOSYS) return LinkAndUnlink(from, to, Unpublished::Keep);
  return UnpublishedFailure(from, Unpublished::Keep, error_number);
}

namespace {

// A number of 0 marks a verdict on a folder that could be examined, so no system text goes with
// it.
FolderCheck FolderFailure(FolderTrust trust, int error_number) {
  return FolderCheck{trust, error_number, error_number == 0 ? std::string() : ErrorText(error_number)};
}

}  // namespace

// The first test that fails gives the answer. Links are followed, so the folder they lead to is
// judged. Only writing by others counts against it: 0755 passes, while 0775 has the group's write
// bit and gives OthersMayWrite.
FolderCheck CheckPrivateFolder(const std::filesystem::path& folder) {
  const std::filesystem::path place = folder.empty() ? std::filesystem::path(".") : folder;
  struct stat status {};
  if (::stat(place.c_str(), &status) != 0) {
    const int error_number = errno;
    return FolderFailure(error_number == ENOENT ? FolderTrust::Missing : FolderTrust::Failed, error_number);
  }
  if (!S_ISDIR(status.st_mode)) return FolderFailure(FolderTrust::NotFolder, ENOTDIR);
  if (status.st_uid != ::geteuid()) return FolderFailure(FolderTrust::OtherOwner, 0);
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderFailure(FolderTrust::OthersMayWrite, 0);
  return FolderCheck{FolderTrust::Private, 0, {}};
}

// A folder that exists is judged but not changed; only Missing goes on to create one.
FolderCheck MakePrivateFolder(const std::filesystem::path& folder) {
  FolderCheck check = CheckPrivateFolder(folder);
  if (check.trust != FolderTrust::Missing) return check;
  // Dropped because a parent that could not be made causes the mkdir below to fail, and its errno
  // is reported.
  std::error_code ignored;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The mode given to mkdir passes through the umask; the folder must
    // end up exactly 0700, not narrower than its owner needs.
    if (::chmod(folder.c_str(), 0700) != 0) return FolderFailure(FolderTrust::Failed, errno);
  } else if (errno != EEXIST) {
    return FolderFailure(FolderTrust::Failed, errno);
  }
  // Checked again, since EEXIST means that something else took the name first, and that may be a
  // file or another user's folder.
  return CheckPrivateFolder(folder);
}

// Makes each missing level 0700, where MakePrivateFolder leaves the parents to the umask. Folders
// already there are neither checked nor changed. Empty text means success.
std::string MakeOwnFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::vector<std::filesystem::path> missing;
  // Climbs to the nearest level that exists: for /a/b/c with only /a present, `missing` holds
  // /a/b/c and then /a/b. Any stat failure counts as missing, and mkdir then gives the reason.
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) break;
    missing.push_back(at);
    // The root is its own parent, so without this the climb would not end if stat failed there.
    if (at == at.parent_path()) break;
  }
  // Backwards, so that each parent is made before its child. A trailing slash lists the same
  // folder twice, and its second mkdir is passed over as EEXIST.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by another process a moment ago
      return ErrorText(errno);
    }
    // mkdir's mode passes through the umask; chmod sets it exactly.
    if (::chmod(it->c_str(), 0700) != 0) return ErrorText(errno);
  }
  return {};
}

std::string MakeOwnFile(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0 && errno == EEXIST) {
    // The file is there already: it is opened without truncation and keeps its content. A link
    // fails the open, and a pipe cannot hold it.
    descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (descriptor < 0) return ErrorText(errno);
  std::string reason;
  struct stat status {};
  // Bits are only taken away: 0644 & 07700 leaves 0600, while 0400 has none to lose and is not
  // touched. Working on the descriptor ties the check and the change to one file.
  if (::fstat(descriptor, &status) != 0) {
    reason = ErrorText(errno);
  } else if (S_ISREG(status.st_mode) && (status.st_mode & 077) != 0 &&
             ::fchmod(descriptor, status.st_mode & 07700) != 0) {
    reason = ErrorText(errno);
  }
  ::close(descriptor);
  return reason;
}

// False is also the answer for a missing path and for anything but a regular file, so it does not
// show that a file exists. Either read bit is enough: 0640 gives true.
bool OthersMayRead(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void SetFailureHook(FailureHook hook) {
  std::lock_guard lock(g_failure_hook_mutex);
  // Noted before the move, after which the state of `hook` is unspecified. An empty hook clears
  // the one in place. A call that copied the old hook earlier may still run it after this returns.
  const bool set = static_cast<bool>(hook);
  g_failure_hook = set ? std::make_shared<const FailureHook>(std::move(hook)) : nullptr;
  g_failure_hook_set.store(set, std::memory_order_release);
}

// Closes without a sync or an error report, and leaves the file on disk; Finish is what confirms
// the content.
NewFile::~NewFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// The source is left with -1, so that its destructor does not close the descriptor now owned here.
NewFile::NewFile(NewFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), error_number_(other.error_number_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // Without this test, assigning a file to itself would close its descriptor and lose it.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    error_number_ = other.error_number_;
  }
  return *this;
}

// A failed fchmod does not fail Create. It is kept in error_number_, so that Append refuses to
// write and Finish reports it. A file still open from an earlier Create is closed without a sync.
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

// The first error sticks and later calls write nothing, so no bytes can follow a gap. A caller may
// append many times and look only at what Finish returns.
bool NewFile::Append(std::string_view bytes) {
  if (descriptor_ < 0) error_number_ = error_number_ != 0 ? error_number_ : EBADF;
  if (error_number_ != 0) return false;
  error_number_ = WriteAll(descriptor_, bytes);
  return error_number_ == 0;
}

// The descriptor is closed even after an earlier error, but synced only without one. It becomes -1
// whatever close returns, so it is not closed twice and a second Finish gives EBADF. A failure
// leaves the file on disk.
WriteResult NewFile::Finish() {
  if (descriptor_ < 0) return WriteResult{false, EBADF, ErrorText(EBADF)};
  int error_number = error_number_;
  if (error_number == 0) error_number = SyncDescriptor(descriptor_);
  if (::close(descriptor_) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  descriptor_ = -1;
  if (error_number != 0) return WriteResult{false, error_number, ErrorText(error_number)};
  return WriteResult{true, 0, {}};
}

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// Closes the file held before anything can fail, so a failed Open leaves the object closed. An
// existing file keeps its content and mode; 0600 applies only to one made here.
WriteResult AppendFile::Open(const std::filesystem::path& path) {
  Close();
  if (const int injected = Injected(SystemCall::Open, path); injected != 0) {
    return WriteResult{false, injected, ErrorText(injected)};
  }
  // O_APPEND moves each write to the file's current end, so two descriptors on one file do not
  // write over each other's bytes.
  descriptor_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor_ < 0) {
    const int error_number = errno;
    return WriteResult{false, error_number, ErrorText(error_number)};
  }
  return WriteResult{true, 0, {}};
}

// Unlike NewFile, keeps no error: the next call tries again, and a failed one may have left part
// of its bytes in the file.
WriteResult AppendFile::Append(std::string_view bytes) {
  if (descriptor_ < 0) return WriteResult{false, EBADF, ErrorText(EBADF)};
  const int error_number = WriteAll(descriptor_, bytes);
  if (error_number != 0) return WriteResult{false, error_number, ErrorText(error_number)};
  return WriteResult{true, 0, {}};
}

// Resetting to -1 makes a repeated Close do nothing, the destructor's included.
void AppendFile::Close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

// Checks and changes the file through one descriptor, so a path repointed in between cannot send
// the mode elsewhere. The open asks for reading, so an owner without read permission gets EACCES,
// unless privileged.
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
  // Compares the files themselves, so a link and its target are the same. It can say so only of
  // files that exist; other paths go on to the comparison by text.
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  const std::filesystem::path absolute_a = std::filesystem::absolute(a, error);
  if (error) return false;
  const std::filesystem::path absolute_b = std::filesystem::absolute(b, error);
  if (error) return false;
  // By text alone, /w/a/../f and /w/f are the same, with no look at whether /w/a is a link.
  return absolute_a.lexically_normal() == absolute_b.lexically_normal();
}

// A rename changes the folder, so the file's own fsync does not make the new name last through a
// crash. Failures are dropped: by then the rename is done.
void SyncFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  (void)SyncDescriptor(descriptor);
  ::close(descriptor);
}

// Does not follow links, so a dangling one exists. A path that cannot be examined gives false, as
// a missing one does.
bool EntryExists(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

namespace {

// Writes the secret's temporary; 0 or an errno. The file is made 0600 with
// fchmod, since the mode given to open passes through the umask, and read
// back to be sure: a secret that others could read is not written at all.
int WriteSecretTemporary(const std::filesystem::path& temporary, std::string_view bytes) {
  // Returns before any file is made, so there is nothing to unlink.
  if (const int fault = Injected(SystemCall::Open, temporary); fault != 0) return fault;
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return errno;
  int error_number = 0;
  struct stat status {};
  if (::fchmod(descriptor, 0600) != 0 || ::fstat(descriptor, &status) != 0) {
    error_number = errno;
  } else if (!S_ISREG(status.st_mode) || (status.st_mode & 07777) != 0600) {
    // For a filesystem that accepts fchmod yet keeps a mode of its own; it is caught before the
    // first byte is written.
    error_number = EPERM;
  }
  if (error_number == 0) error_number = Injected(SystemCall::Write, temporary);
  if (error_number == 0) error_number = WriteAll(descriptor, bytes);
  // Synced here, so ReplaceSecretFile can rename without a sync of its own.
  if (error_number == 0) error_number = SyncDescriptor(descriptor);
  if (::close(descriptor) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  // Removed here, where it is known to be this call's own file.
  if (error_number != 0) ::unlink(temporary.c_str());
  return error_number;
}

SecretWriteResult SecretFailure(SecretStage stage, std::filesystem::path temporary, int error_number) {
  return SecretWriteResult{stage, std::move(temporary), error_number, ErrorText(error_number)};
}

// Writes the secret to a fresh temporary beside `destination`; 0 or an
// errno, with `temporary` naming the file either way.
int WriteSecretBeside(const std::filesystem::path& destination, std::string_view bytes,
                      std::filesystem::path& temporary) {
  constexpr int kAttempts = 16;
  std::random_device random;
  int error_number = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary = UniqueTemporary(destination, random);
    error_number = WriteSecretTemporary(temporary, bytes);
    // A name taken by someone else is passed over, never opened or removed.
    if (error_number != EEXIST) break;
  }
  // Gives 0, the first error other than EEXIST, or EEXIST once 16 names were taken.
  return error_number;
}

}  // namespace

// A failure at either stage leaves the destination as it was: the Write stage does not touch it,
// and a rename that fails changes nothing.
SecretWriteResult ReplaceSecretFile(const std::filesystem::path& destination, std::string_view bytes) {
  std::filesystem::path temporary;
  int error_number = WriteSecretBeside(destination, bytes, temporary);
  if (error_number != 0) return SecretFailure(SecretStage::Write, temporary, error_number);
  constexpr int kBusyRetries = 10;
  for (int attempt = 0;; ++attempt) {
    // Asked on every attempt, unlike in PublishReplacing and with the temporary's path, so a hook
    // that answers EBUSY a few times exercises the retry. The real rename is skipped on those
    // rounds.
    error_number = Injected(SystemCall::Rename, temporary);
    if (error_number == 0 && ::rename(temporary.c_str(), destination.c_str()) == 0) break;
    if (error_number == 0) error_number = errno;
    if (error_number != EBUSY || attempt == kBusyRetries) {
      ::unlink(temporary.c_str());
      return SecretFailure(SecretStage::Replace, temporary, error_number);
    }
    ::usleep(20000);
  }
  SyncFolderOf(destination);
  // The name returned no longer exists; the rename gave that file the destination's name.
  return SecretWriteResult{SecretStage::Published, temporary, 0, {}};
}

PublishResult PublishNewSecretFile(const std::filesystem::path& destination, std::string_view bytes) {
  std::filesystem::path temporary;
  if (const int error_number = WriteSecretBeside(destination, bytes, temporary); error_number != 0) {
    // An EEXIST here means that the temporary names ran out, not that the destination exists,
    // hence Failed.
    return PublishResult{PublishOutcome::Failed, error_number, ErrorText(error_number)};
  }
  PublishResult published = PublishNoReplace(temporary, destination);
  if (published.Published()) SyncFolderOf(destination);
  return published;
}

}  // namespace router::platform
