// "Open log folder": the desktop's own opener, xdg-open, started with an
// argument list (never through a shell, so no folder name can become a
// command) on a thread of its own, since an opener may take its time.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "net/child_process.h"

namespace router::gui {

namespace {

// The first executable "xdg-open" along PATH; empty when there is none.
std::filesystem::path FindOpener() {
  const char* variable = std::getenv("PATH");
  const std::string_view path = variable != nullptr ? variable : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string_view folder = path.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / "xdg-open";
      std::error_code error;
      const std::filesystem::file_status status = std::filesystem::status(candidate, error);
      const auto executable = std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                              std::filesystem::perms::others_exec;
      if (!error && std::filesystem::is_regular_file(status) &&
          (status.permissions() & executable) != std::filesystem::perms::none) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

// Why the folder did not open; empty when it did.
std::string OpenFolder(const std::filesystem::path& folder) {
  const std::filesystem::path opener = FindOpener();
  if (opener.empty()) return "xdg-open was not found on the PATH";
  const std::int32_t code = net::RunProcess(opener, {folder.string()});
  if (code == 0) return {};
  if (code == net::kNotStarted) return "xdg-open could not be started";
  return "xdg-open ended with exit code " + std::to_string(code);
}

}  // namespace

void BoardCanvas::OpenLogFolder() {
  if (folder_open_running.load()) return;
  if (folder_open_thread.joinable()) folder_open_thread.join();
  folder_open_running.store(true);
  const std::filesystem::path folder = log_folder;
  folder_open_thread = std::thread([this, folder] {
    const GuardedOutcome outcome = RunGuarded([&] {
      std::string failure = OpenFolder(folder);
      const std::lock_guard<std::mutex> lock(folder_open_mutex);
      if (!failure.empty()) folder_open_failure = std::move(failure);
    });
    if (outcome.failed) {
      const std::lock_guard<std::mutex> lock(folder_open_mutex);
      folder_open_failure = outcome.message;
    }
    folder_open_running.store(false);
  });
}

void BoardCanvas::PollLogFolder() {
  std::optional<std::string> failure;
  {
    const std::lock_guard<std::mutex> lock(folder_open_mutex);
    failure.swap(folder_open_failure);
  }
  if (!failure) return;
  message = "The log folder could not be opened: " + *failure + ".";
  app::LogWarning("log folder not opened: " + *failure);
}

}  // namespace router::gui
