#pragma once

// What the queue folder's tests look at: the names in a folder, and claims
// and jobs made old by setting their files' times.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace router::cluster::test {

inline std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

inline void Backdate(const std::filesystem::path& path, std::chrono::hours by) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
}

}  // namespace router::cluster::test
