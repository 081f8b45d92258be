/*
 * Makes this process's tools folder and deletes those that ended processes left behind.
 * MakeToolsFolder writes the name format that FolderOwner parses, so the prefix, the dash and the
 * length of the random part must change in both together. A folder is deleted only after its name,
 * its process and its privacy have all been checked.
 */
#include "gui/tools_folders.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "core/platform_folders.h"
#include "net/child_process.h"
#include "net/temporary_folder.h"

namespace router::gui {

namespace {

constexpr std::string_view kPrefix = "pellmark-tools-";
constexpr std::size_t kRandomCharacters = 6;

// The process id in a tools folder's name; none for another name.
std::optional<std::int64_t> FolderOwner(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dash = rest.find('-');
  // For "pellmark-tools-412-ab12cd" the rest is "412-ab12cd": the dash is at 3 and 10 - 3 - 1
  // leaves 6 characters.
  if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != kRandomCharacters) return std::nullopt;
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // The digits must reach right up to the dash: "41x" stops early, and a number too large for 64
  // bits gives an error.
  if (error != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::filesystem::path> MakeToolsFolder(std::string& error) {
  const std::string prefix = std::string(kPrefix) + std::to_string(net::CurrentProcessId()) + "-";
  std::string reason;
  std::optional<std::filesystem::path> made = net::MakeTemporaryFolder(prefix, &reason);
  if (!made) error = "the tools folder could not be made: " + reason;
  return made;
}

std::vector<std::filesystem::path> RemoveLeftToolsFolders(const std::filesystem::path& temporary_root) {
  std::vector<std::filesystem::path> left;
  std::error_code error;
  std::filesystem::directory_iterator entries(temporary_root, error);
  if (error) return {};
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::optional<std::int64_t> owner = FolderOwner(entry.path().filename().string());
    // An id since given to another process counts as alive, so that folder is left.
    if (!owner || net::ProcessAlive(*owner)) continue;
    // Ours alone (made 0700 by this user): a folder of that name that
    // another user made is none of this program's business.
    if (!platform::CheckPrivateFolder(entry.path()).Private()) continue;
    left.push_back(entry.path());
  }
  // Deletion waits until the walk is over, so the directory does not change under its iterator;
  // sorting makes the order of the result independent of the file system.
  std::sort(left.begin(), left.end());
  std::vector<std::filesystem::path> removed;
  for (const std::filesystem::path& folder : left) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!std::filesystem::exists(folder, ignored)) removed.push_back(folder);
  }
  return removed;
}

}  // namespace router::gui
