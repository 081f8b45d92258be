#pragma once

// The tools folder: one per process in the system's temporary folder, where
// the command-line tools get their working copies of the open board. Its
// name carries the process's id ("pellmark-tools-<pid>-" and six random
// characters), so that a later start can tell the folders of processes that
// ended without removing theirs (a kill) from those of instances that run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace router::gui {

// Makes this process's tools folder, readable by this user alone; nothing,
// with `error` set, when it cannot be made.
[[nodiscard]] std::optional<std::filesystem::path> MakeToolsFolder(std::string& error);

// Removes from `temporary_root` every tools folder of this user whose
// process no longer runs, with what it holds; never a running instance's,
// another user's or a folder of another name. The folders removed.
std::vector<std::filesystem::path> RemoveLeftToolsFolders(const std::filesystem::path& temporary_root);

}  // namespace router::gui
