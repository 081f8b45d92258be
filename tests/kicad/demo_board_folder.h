#pragma once

// The fixture of the tests that route KiCad's demo boards: skipped where
// KiCad or its demo boards are absent, a fresh folder per test suite and
// process for the stripped, routed and judged boards, and the stripping of a
// demo board's copper into it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "kicad_judge.h"

namespace router::test_support {

class DemoBoardFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto absent = KicadJudgeAbsent(true)) GTEST_SKIP() << *absent;
    const std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    folder_ = std::filesystem::temp_directory_path() / ("quorvel-" + suite + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // QUORVEL_KEEP_DEMO_ROUTING keeps the stripped, routed and judged boards
    // for a look in KiCad.
    if (std::getenv("QUORVEL_KEEP_DEMO_ROUTING") != nullptr) {
      std::cout << "kept " << folder_.string() << "\n";
    } else if (!folder_.empty()) {
      std::filesystem::remove_all(folder_);
    }
  }

  // The demo board `name` of the demo folder `demo` with its copper
  // stripped, in the test's folder; empty when stripping failed (the
  // failure is recorded).
  std::filesystem::path StrippedDemo(const std::string& demo, const std::string& name) {
    const std::filesystem::path source = std::filesystem::path(kKicadDemos) / demo / (name + ".kicad_pcb");
    EXPECT_TRUE(std::filesystem::exists(source)) << source;
    const std::filesystem::path stripped = folder_ / (name + "-stripped.kicad_pcb");
    const RunResult run = RunKicadScript("strip_copper.py", {source.string(), stripped.string()});
    EXPECT_EQ(run.exit_code, 0) << FailureOf(run);
    return run.exit_code == 0 ? stripped : std::filesystem::path();
  }

  std::filesystem::path folder_;
};

}  // namespace router::test_support
