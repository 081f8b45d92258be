// Captures what the library reports on standard error during a test. The
// error counter starts again at 0, so the reporter prints every report.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "scrivel/core.h"

namespace scrivel::testing {

class CapturedReports {
 public:
  CapturedReports() {
    detail::counters().errors.store(0);
    ::testing::internal::CaptureStderr();
  }
  ~CapturedReports() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  // Stops capturing and returns the text.
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace scrivel::testing
