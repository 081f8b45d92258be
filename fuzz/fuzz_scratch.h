#pragma once

// A folder of one fuzz run's own for the files a target must write: made
// fresh (mkdtemp, 0700) in /dev/shm where it can be, so that writes and
// syncs cost memory rather than disk, else in the temporary folder; removed
// with everything in it when the run exits. Two runs on one machine never
// share one.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace router::fuzz {

inline const std::filesystem::path& ScratchFolder(std::string_view target) {
  // Never destroyed, so that the removal at exit finds it whatever else
  // exit has already taken down.
  static const std::filesystem::path* const folder = [target] {
    auto* made = new std::filesystem::path;
    for (const std::filesystem::path& base : {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
      if (::access(base.c_str(), W_OK) != 0) continue;
      std::string pattern = (base / ("quorvel-fuzz-" + std::string(target) + "-XXXXXX")).string();
      if (::mkdtemp(pattern.data()) != nullptr) {
        *made = pattern;
        break;
      }
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder({}), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace router::fuzz
