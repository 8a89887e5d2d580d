// Captures what the code under test writes to standard output (the log).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace oak::testing {

class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
  }
  ~CapturedOutput() {
    if (!taken_) ::testing::internal::GetCapturedStdout();
  }
  // Everything written since construction; ends the capture.
  std::string text() {
    if (!taken_) {
      std::fflush(stdout);
      text_ = ::testing::internal::GetCapturedStdout();
      taken_ = true;
    }
    return text_;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

}  // namespace oak::testing

using oak::testing::CapturedOutput;
