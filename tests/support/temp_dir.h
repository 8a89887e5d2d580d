// Temporary directories for tests.
//
// TempDir is a fresh directory under the system's temporary directory,
// removed with everything in it when the object ends. ScratchDir is a
// TempDir that is also the process's working directory while it lives (the
// system's containers, key files and configuration are named relative to the
// working directory); the previous working directory comes back at its end.
// Benchmarks use them too (they link gtest for the failure report only).
//
// Threading: the working directory is process-wide, so a ScratchDir belongs
// to tests that run one at a time in their process (gtest's default).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace oak::testing {

class TempDir {
 public:
  // `prefix` names the directory ("<prefix>-XXXXXX"), so that one left
  // behind by a crashed test tells which tests made it.
  explicit TempDir(const std::string& prefix = "oak-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty() && !kept_) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }
  // Leaves the directory and its contents in place at the end, for a look
  // at what a failed test or a benchmark run left behind.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "oak-scratch")
      : previous_(std::filesystem::current_path()), dir_(prefix), path_(dir_.path()) {
    if (!path_.empty()) std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace oak::testing
