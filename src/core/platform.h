#pragma once

// The Linux system calls behind reading and publishing files, kept in one
// place. Every operation reports failure as a value carrying the errno and
// the system's text for it; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace router::platform {

enum class PublishOutcome {
  Published,          // the destination now holds the temporary's content
  DestinationExists,  // something was already there; it is untouched
  Failed,             // any other error; the destination is untouched
};

struct PublishResult {
  PublishOutcome outcome = PublishOutcome::Failed;
  int error_number = 0;  // errno of the failing call, 0 when published
  std::string reason;    // the system's text for error_number, empty when published

  [[nodiscard]] bool Published() const { return outcome == PublishOutcome::Published; }
};

// Moves `temporary` to `destination` without ever replacing an entry there,
// even one that appeared a moment earlier: fsyncs the temporary, then
// renameat2(RENAME_NOREPLACE), or link() + unlink() on a file system without
// it. Unless published, the temporary is removed.
[[nodiscard]] PublishResult PublishNoReplace(const std::filesystem::path& temporary,
                                             const std::filesystem::path& destination);

// PublishNoReplace for a caller that keeps what it could not publish (a
// finished file handed to the user as salvage): unless published, the
// temporary stays where it is.
[[nodiscard]] PublishResult PublishNoReplaceKeeping(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& destination);

struct WriteResult {
  bool written = false;
  int error_number = 0;
  std::string reason;
};

// Creates `path` (O_EXCL, O_NOFOLLOW: an existing entry or link is never
// opened) and writes all of `bytes`, looping over partial writes and EINTR.
// On failure a file this call created is removed again.
[[nodiscard]] WriteResult WriteNewFile(const std::filesystem::path& path, std::string_view bytes);
// WriteNewFile for a file only its owner may read: mode 0600 whatever the umask.
[[nodiscard]] WriteResult WriteNewPrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new temporary beside `destination` (its name: the
// destination's, this process's id and random text, ".partial"; created
// O_EXCL | O_NOFOLLOW) and publishes it with PublishNoReplace. The
// destination is never replaced and never seen half written; nothing is left
// behind on failure. A destination that exists is DestinationExists.
[[nodiscard]] PublishResult PublishNewFile(const std::filesystem::path& destination, std::string_view bytes);

// Moves `temporary` over `destination`, replacing whatever file is there,
// for files that are written again and again (settings, configuration):
// fsyncs the temporary, then rename(2), retried while the destination is
// busy (EBUSY, 10 times 20 ms). Readers see the old file or the new one,
// never a mixture. Unless published, the temporary is removed.
[[nodiscard]] PublishResult PublishReplacing(const std::filesystem::path& temporary,
                                             const std::filesystem::path& destination);

// PublishNewFile for a file that is written again: the temporary (named as
// there) replaces `destination` through PublishReplacing. Nothing is left
// behind on failure and the old file stays as it was.
[[nodiscard]] PublishResult PublishReplacingFile(const std::filesystem::path& destination, std::string_view bytes);
// PublishReplacingFile for a file only its owner may read (mode 0600
// whatever the umask), written often: a worker's pending results.
[[nodiscard]] PublishResult PublishReplacingOwnFile(const std::filesystem::path& destination, std::string_view bytes);

// The id of the process that named `file` as its temporary for a file
// called `name` (the name these writers give it: "<name>.<pid>.<16 hex
// digits>.partial"), so that what a process killed before its rename left
// can be told from a running one's; none for any other name.
[[nodiscard]] std::optional<std::int64_t> TemporaryWriter(std::string_view file, std::string_view name);

// How a secret file (a token, a key) was written, and where it failed.
enum class SecretStage {
  Published,  // the destination holds the new bytes
  Write,      // creating, writing, checking or syncing the temporary failed
  Replace,    // the temporary could not be moved onto the destination
};

struct SecretWriteResult {
  SecretStage stage = SecretStage::Write;
  std::filesystem::path temporary;  // the temporary's path, for messages
  int error_number = 0;
  std::string reason;

  [[nodiscard]] bool Published() const { return stage == SecretStage::Published; }
};

// Writes a file that only its owner may read and that is written again and
// again: the bytes go to a new temporary beside `destination` (named as
// PublishNewFile names it, created O_EXCL | O_NOFOLLOW), made mode 0600
// whatever the umask and checked to be so, fsynced and renamed over the
// destination; the folder is fsynced after. On failure the temporary is
// removed and the destination keeps its old content: no copy of the secret
// is left under another name.
[[nodiscard]] SecretWriteResult ReplaceSecretFile(const std::filesystem::path& destination, std::string_view bytes);

// A secret file that is written once and never replaced (a signing key):
// the temporary is made as for ReplaceSecretFile (0600 whatever the umask,
// checked, fsynced) and published with PublishNoReplace, so an entry that
// stands at `destination`, even one that appeared a moment ago, is
// DestinationExists and untouched. Nothing is left behind unless published.
[[nodiscard]] PublishResult PublishNewSecretFile(const std::filesystem::path& destination, std::string_view bytes);

// A file written piece by piece that nobody else has open: created with
// O_EXCL and O_NOFOLLOW (an existing entry or a planted link is never
// opened), mode 0600 whatever the umask, so that bytes not yet checked are
// neither readable by others nor executable. Move-only; destroying it closes
// the descriptor without syncing.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file; a result that is not written carries the errno.
  [[nodiscard]] WriteResult Create(const std::filesystem::path& path);
  // Appends all of `bytes`, looping over partial writes and EINTR; false
  // once any write failed (the errno is kept for Finish).
  [[nodiscard]] bool Append(std::string_view bytes);
  // fsyncs and closes: written only when every append, the sync and the
  // close succeeded.
  [[nodiscard]] WriteResult Finish();

 private:
  int descriptor_ = -1;
  int error_number_ = 0;  // the first failure of an append
};

// A file kept open to append records to that must outlive the process
// (written with write(2), not synced: a crash of the program keeps them, a
// crash of the machine may not). Created mode 0600 when missing; a link at
// the path is refused, never followed. Move-only; closed when destroyed.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  [[nodiscard]] WriteResult Open(const std::filesystem::path& path);
  // All of `bytes` at the end of the file, looping over partial writes and EINTR.
  [[nodiscard]] WriteResult Append(std::string_view bytes);
  [[nodiscard]] bool IsOpen() const { return descriptor_ >= 0; }
  void Close();

 private:
  int descriptor_ = -1;
};

// Sets the permission bits of the regular file at `path` (a program made
// executable once its digest is verified). A link at `path` is refused
// (ELOOP), never followed to change another file's bits.
[[nodiscard]] WriteResult SetFileMode(const std::filesystem::path& path, unsigned mode);

// Two names of one file: the same entry on disk (hard or symbolic link), or
// the same path once made absolute and normalised ("./a", "d/../a"). Every
// output is checked against its inputs with this, so no verb writes over
// what it reads.
[[nodiscard]] bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);

// fsync of the folder that holds `path`, so that a rename into it (a file
// just published there) survives a power cut; failures are not reported,
// the file itself being safe already.
void SyncFolderOf(const std::filesystem::path& path);

// Whether anything (a file, a folder, a dangling link) stands at `path`; a
// query that fails for another reason than "not found" counts as nothing.
[[nodiscard]] bool EntryExists(const std::filesystem::path& path);

enum class ReadOutcome {
  Read,        // bytes holds the whole file
  OpenFailed,  // the path names nothing readable as a file (a folder among them)
  ReadFailed,  // opened, but reading it failed part-way
  TooLarge,    // more than the caller's limit; nothing of it is kept
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::OpenFailed;
  std::string bytes;
  int error_number = 0;  // errno of the failing call; 0 when read or too large
  std::string reason;    // the system's text for error_number, empty otherwise

  [[nodiscard]] bool Read() const { return outcome == ReadOutcome::Read; }
};

// Every byte of the file at `path`, at most `limit_bytes` of them. A folder
// fails to open with EISDIR. A file whose size exceeds the limit is refused
// before it is read; devices and pipes report no size, so the bytes actually
// read are bounded too and reading stops at the first byte past the limit.
[[nodiscard]] ReadResult ReadFileUpTo(const std::filesystem::path& path, std::uint64_t limit_bytes);

// As ReadFileUpTo, for input that must be a regular file (links followed):
// anything else fails to open before a byte is read, a folder with EISDIR
// and a pipe, device or socket with EINVAL and the reason "not a regular
// file". A pipe without a writer would block its reader, and a device such
// as /dev/zero never ends.
[[nodiscard]] ReadResult ReadRegularFileUpTo(const std::filesystem::path& path, std::uint64_t limit_bytes);

// The system's text for an errno value.
[[nodiscard]] std::string ErrorText(int error_number);

struct RemoveResult {
  bool removed = false;  // true also when nothing was there
  int error_number = 0;
  std::string reason;
};

// Removes the file (or empty folder, or link) at `path`; an entry that is
// not there counts as removed.
[[nodiscard]] RemoveResult RemoveEntry(const std::filesystem::path& path);

// Whether a new file can be made in `folder`: a probe file is created there
// (O_EXCL) and removed again. Empty when it can; otherwise the system's text
// for why not ("No such file or directory", "Read-only file system", ...).
// A missing folder, a file in its place and a folder that refuses writing
// are told apart by that text.
[[nodiscard]] std::string FolderRefusesNewFiles(const std::filesystem::path& folder);

// Failures a test can inject into the calls above, since a test that runs
// as root cannot make a folder refuse it by its permissions.
enum class SystemCall : std::uint8_t {
  Open,    // creating a file: WriteNewFile, the temporaries of every publisher
  Write,   // writing into a file just created
  Rename,  // moving a temporary into place
  Remove,  // RemoveEntry
};

// Asked at each such call (ReplaceSecretFile's steps included) with the
// path it touches; a non-zero errno makes the call fail with that error as
// the system would. The write step is asked once the bytes are written, so
// a hook may also shorten the file; the others before the call is tried. Empty (the start state, and what every program keeps)
// tries every call. Not for production use.
using FailureHook = std::function<int(SystemCall call, const std::filesystem::path& path)>;
void SetFailureHook(FailureHook hook);

// Sets the hook for the life of the object.
struct ScopedFailureHook {
  explicit ScopedFailureHook(FailureHook hook) { SetFailureHook(std::move(hook)); }
  ~ScopedFailureHook() { SetFailureHook({}); }
  ScopedFailureHook(const ScopedFailureHook&) = delete;
  ScopedFailureHook& operator=(const ScopedFailureHook&) = delete;
};

namespace platform_detail {
// The link() + unlink() form of PublishNoReplace without the fsync, open so
// that tests reach it on file systems that support RENAME_NOREPLACE.
[[nodiscard]] PublishResult PublishByLink(const std::filesystem::path& temporary,
                                          const std::filesystem::path& destination);
}  // namespace platform_detail

}  // namespace router::platform
