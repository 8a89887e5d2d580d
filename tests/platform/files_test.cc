// Copying files: content and permissions arrive, an existing target is kept
// or replaced as asked, and a missing source fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "temp_dir.h"

using namespace oak::platform;

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(CopyFile, CopiesAndRespectsFailIfExists) {
  oak::testing::TempDir dir;
  const std::string big(200000, 'x');
  write(dir.file("a.oci"), big + "end");
  ::chmod(dir.file("a.oci").c_str(), 0640);

  EXPECT_TRUE(copyFile(dir.file("a.oci").c_str(), dir.file("b.oci").c_str(), true));
  EXPECT_EQ(read(dir.file("b.oci")), big + "end");
  struct stat st {};
  ::stat(dir.file("b.oci").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // copies are the owner's alone

  write(dir.file("c.oci"), "old");
  EXPECT_FALSE(copyFile(dir.file("a.oci").c_str(), dir.file("c.oci").c_str(), true));
  EXPECT_EQ(read(dir.file("c.oci")), "old");
  EXPECT_TRUE(copyFile(dir.file("a.oci").c_str(), dir.file("c.oci").c_str(), false));
  EXPECT_EQ(read(dir.file("c.oci")), big + "end");

  EXPECT_FALSE(copyFile(dir.file("missing").c_str(), dir.file("d").c_str(), false));
  EXPECT_FALSE(copyFile(dir.path().c_str(), dir.file("e").c_str(), false));  // a directory is no file
  // Nothing half-written is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3);
}
