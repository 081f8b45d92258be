/*
 * Gives a test a folder of its own, deleted when the ScratchFolder goes out of scope, and reads
 * and writes whole files in binary so that bytes stay unchanged.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "net/temporary_folder.h"

namespace router::net::test {

// A fresh private folder for one test, removed with everything in it.
struct ScratchFolder {
  ScratchFolder() {
    std::string error;
    path = MakeTemporaryFolder("quorvel-net-test-", &error).value_or(std::filesystem::path());
    // On failure the path stays empty and the test runs on, so the destructor checks for that.
    EXPECT_FALSE(path.empty()) << error;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path path;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace router::net::test
