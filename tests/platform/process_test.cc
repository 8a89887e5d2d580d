// Starting programs: the words of the argument vector arrive unchanged
// (blanks and shell characters included), in the given working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "temp_dir.h"

using namespace oak::platform;

namespace {

// Polls every 10 ms, 500 times at most, because the started program writes the file in its own
// time. If it never appears, the stream does not open and the vector comes back empty, so the
// caller's comparison fails after about five seconds instead of hanging.
std::vector<std::string> waitForLines(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(StartProgram, PassesTheArgumentVectorWithoutAShell) {
  oak::testing::TempDir dir;
  // A shell would split "b c", expand $HOME and *, and end the command at the semicolon.
  const std::vector<std::string> words = {"a", "b c", "$HOME", "x;y", "*"};
  ASSERT_GT(startProgram(OAK_ARGV_DUMP, words, dir.path()), 0);
  EXPECT_EQ(waitForLines(dir.file("argv.txt")), words);
}

TEST(StartProgram, FindsProgramsAndReportsMissingOnes) {
  oak::testing::TempDir dir;
  std::filesystem::copy_file(OAK_ARGV_DUMP, dir.file("Designer"));
  EXPECT_EQ(findExecutable("Designer", dir.path()), dir.file("Designer"));
  EXPECT_EQ(findExecutable("sh", dir.path()).empty(), false);  // along PATH
  EXPECT_EQ(findExecutable("no-such-program-here", dir.path()), "");
  // A lookup that dropped "sub/" and searched for the bare name would wrongly find the copy made
  // above.
  EXPECT_EQ(findExecutable("sub/Designer", dir.path()), "");
  EXPECT_EQ(startProgram(dir.file("missing"), {}, dir.path()), -1);
}
