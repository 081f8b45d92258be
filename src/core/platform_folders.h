#pragma once

// The platform layer's calls on folders shared between processes: a move
// that never replaces, which claims rest on, and folders that only their
// owner may change. Part of the layer of core/platform.h, whose failure
// hook they answer to (SystemCall::Rename for the move).

#include <filesystem>
#include <string>

#include "core/platform.h"

namespace router::platform {

// Moves the file at `from` to `to` in the same file system without ever
// replacing an entry at `to` and without syncing: renameat2 with
// RENAME_NOREPLACE, or link() + unlink() where the file system lacks it.
// Of several processes moving one file at once exactly one succeeds, which
// is what a claim by move rests on. Unless moved, `from` stays where it is;
// DestinationExists when `to` was taken.
[[nodiscard]] PublishResult MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

enum class FolderTrust {
  Private,         // a folder of this user that nobody else may write
  Missing,         // nothing stands at the path
  NotFolder,       // a file or something else stands there
  OtherOwner,      // owned by another user
  OthersMayWrite,  // its group or everyone may write in it
  Failed,          // it could not be made or examined; see the errno
};

struct FolderCheck {
  FolderTrust trust = FolderTrust::Failed;
  int error_number = 0;  // errno of the failing call, for Failed
  std::string reason;    // the system's text for error_number

  [[nodiscard]] bool Private() const { return trust == FolderTrust::Private; }
};

// Whether only this user can change what `folder` holds: a folder (a link
// to one followed) owned by this process's effective user that neither
// its group nor others may write. Nothing is made or changed.
[[nodiscard]] FolderCheck CheckPrivateFolder(const std::filesystem::path& folder);

// CheckPrivateFolder, after making the folder when it is missing: its
// missing ancestors as the umask allows, the folder itself mode 0700
// whatever the umask. A folder that exists keeps its mode.
[[nodiscard]] FolderCheck MakePrivateFolder(const std::filesystem::path& folder);

// Makes `folder` and each of its missing ancestors mode 0700, whatever the
// umask, for a program's own state (stores, tokens, lease tokens, logs).
// Folders that exist keep their mode. Empty on success, else the system's
// text for why not.
[[nodiscard]] std::string MakeOwnFolders(const std::filesystem::path& folder);

// For a file that must be its owner's alone but that a library creates
// (SQLite's store and the files beside it take its mode): makes it, empty,
// mode 0600 when it is missing, and takes the group's and others' bits off
// a regular file that stands there (a link is never followed). Empty on
// success, else the system's text for why not.
[[nodiscard]] std::string MakeOwnFile(const std::filesystem::path& path);

// Whether a regular file (links followed) may be read by its group or by
// others; false when it cannot be examined.
[[nodiscard]] bool OthersMayRead(const std::filesystem::path& path);

}  // namespace router::platform
