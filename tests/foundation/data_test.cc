// Byte buffers and the file manager: capacity doubling, ranges cut at the
// end, scrambling, reading and (atomically) writing real files in a fresh
// temporary directory, failures of the file layer underneath, the archive
// body, and directory listings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "tests/foundation/capture.h"
#include "tests/persistence/test_file_systems.h"
#include "tests/support/ns_string.h"
#include "tests/support/temp_dir.h"

using namespace oak;
using oak::testing::str;

namespace {

// A null object becomes the text "<null>", so an unexpected null shows up as a failed comparison
// instead of a crash. The string is built with an explicit length because the buffers may hold
// zero bytes.
std::string bytesOf(NSData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->constBytes()), d->length()) : std::string("<null>");
}

// The callers do not adopt the result, so an autorelease pool has to be open while it is in use.
NSData* dataOf(const std::string& s) { return NSData::dataWithBytes_length(s.data(), static_cast<uint32_t>(s.size())); }

// Test bytes that differ from one block to the next. i * 7 alone would repeat every 256 bytes; the
// slowly growing i / 251 shifts each repeat, so index 0 gives 0, index 256 gives 1 and index 65536
// gives 5. A block that is dropped, doubled or swapped therefore changes the result.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// ---- buffers ----------------------------------------------------------------

TEST(DataTest, CapacityStartsAt1024AndDoubles) {
  AutoreleasePool pool;
  NSMutableData* d = NSMutableData::data();
  EXPECT_EQ(d->length(), 0u);
  EXPECT_EQ(d->capacity(), 1024u);
  // Exactly the initial capacity: filling the buffer to the brim must not grow it, only the byte
  // after that does.
  std::string chunk = pattern(1024);
  d->appendBytes_length(chunk.data(), 1024);
  EXPECT_EQ(d->capacity(), 1024u);
  d->appendBytes_length("x", 1);
  EXPECT_EQ(d->capacity(), 2048u);
  // 5000 bytes need three doublings: 1024, 2048, 4096, 8192.
  EXPECT_EQ(dataOf(pattern(5000))->capacity(), 8192u);

  // Appending a data object to itself copies its bytes before they move.
  NSMutableData* twice = NSMutableData::dataWithData(dataOf(chunk));
  twice->appendData(twice);
  twice->appendData(twice);
  EXPECT_EQ(twice->length(), 4096u);
  EXPECT_EQ(bytesOf(twice), chunk + chunk + chunk + chunk);
  // 1024 bytes doubled twice fill 4096 exactly, so no further doubling is due.
  EXPECT_EQ(twice->capacity(), 4096u);
}

TEST(DataTest, BytesIsAnOwnedCopy) {
  AutoreleasePool pool;
  NSData* d = dataOf("abc");
  // bytes() hands over a heap buffer that the caller must release with free, whereas constBytes()
  // lends the object's own storage. Changing the copy below must not show in the data.
  auto* copy = static_cast<char*>(d->bytes());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, 3), "abc");
  copy[0] = 'z';
  std::free(copy);
  EXPECT_EQ(bytesOf(d), "abc");
  void* none = NSData::data()->bytes();  // empty data still gives a buffer to free
  EXPECT_NE(none, nullptr);
  std::free(none);
}

TEST(DataTest, RangesAreCutAtTheEnd) {
  AutoreleasePool pool;
  NSData* d = dataOf("abcdef");
  // The ranges cover a start inside, exactly at and beyond the end of the six bytes. The last two
  // would wrap if location and length were added in 32 bits: 2 + 0xFFFFFFFF gives 1, which looks
  // like a range that ends before it starts.
  const struct {
    NSRange range;
    const char* expected;
  } cases[] = {
      {{1, 2}, "bc"},
      {{0, 6}, "abcdef"},
      {{4, 10}, "ef"},
      {{6, 1}, ""},
      {{10, 2}, ""},
      {{2, 0xFFFFFFFFu}, "cdef"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytesOf(d->subdataWithRange(c.range)), c.expected) << c.range.location << "+" << c.range.length;
    char out[8];
    // Dots mark the untouched bytes. The buffer is longer than the data, so a copy running past
    // the cut range would overwrite some of them.
    std::memset(out, '.', sizeof out);
    d->getBytes_range(out, c.range);
    std::string expected = c.expected;
    // For {4, 10} this turns "ef" into "ef......", the two bytes copied and the six left alone.
    expected.resize(sizeof out, '.');  // bytes beyond what was copied stay as they were
    EXPECT_EQ(std::string(out, sizeof out), expected) << c.range.location << "+" << c.range.length;
  }
}

TEST(DataTest, CopiesAreIndependentAndMutable) {
  AutoreleasePool pool;
  NSData* fixed = dataOf("abc");
  // copy() returns an owned reference, hence adopt. Immutable data can answer with itself because
  // nobody can change it through either reference.
  Ref<NSObject> same = adopt(fixed->copy());
  EXPECT_EQ(same.get(), fixed);  // immutable data is shared

  Ref<NSMutableData> grown = adopt(cast<NSMutableData>(fixed->mutableCopy()));
  ASSERT_TRUE(grown);
  grown->appendBytes_length("d", 1);
  EXPECT_EQ(bytesOf(grown), "abcd");
  EXPECT_EQ(bytesOf(fixed), "abc");

  // Copying mutable data has to give a separate, still mutable object; sharing would let the
  // append below reach the original.
  Ref<NSMutableData> again = adopt(cast<NSMutableData>(grown->copy()));
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), grown.get());
  again->appendBytes_length("e", 1);
  EXPECT_EQ(bytesOf(grown), "abcd");
  EXPECT_EQ(bytesOf(again), "abcde");
}

// ---- scrambling -------------------------------------------------------------

TEST(DataTest, ScramblingXorsWithTheInvertedLowByteOfEachKeyUnit) {
  AutoreleasePool pool;
  // Each byte is XORed with the complement of the low byte of one key unit: "a" is 0x61, so its
  // mask is 0x9E, and "b" gives 0x9D. Zero input bytes show the masks themselves. Those inputs are
  // built with a count because a plain literal would end at its first zero byte.
  const struct {
    std::string in;
    const char* key;  // UTF-8
    std::string out;
  } cases[] = {
      {"AB", "a", "\xDF\xDC"},                               // 0x41 ^ 0x9E, 0x42 ^ 0x9E
      {std::string(5, '\0'), "ab", "\x9E\x9D\x9E\x9D\x9E"},  // the key repeats
      {std::string(3, '\0'), "abcdefgh", "\x9E\x9D\x9C"},    // a longer key: only its first units
      {"\x12\xAB", "\xC3\xBF", "\x12\xAB"},                  // U+00FF: low byte 0xFF, unchanged
      {"\x12\xAB", "\xC7\xBF", "\x12\xAB"},                  // U+01FF: only the low byte counts
      {"\x12\xAB", "\xC4\x80", "\xED\x54"},                  // U+0100: low byte 0x00, inverted
      {"\x12\xAB", "", "\x12\xAB"},                          // empty key: nothing to do
  };
  for (const auto& c : cases) {
    NSMutableData* d = NSMutableData::dataWithData(dataOf(c.in));
    d->encryptWithKey(str(c.key));
    EXPECT_EQ(bytesOf(d), c.out) << "key " << c.key;
  }
  NSMutableData* d = NSMutableData::dataWithData(dataOf("abc"));
  // A null key leaves the bytes as they are.
  d->encryptWithKey(nullptr);
  EXPECT_EQ(bytesOf(d), "abc");
}

TEST(DataTest, ScramblingTwiceRestoresTheBytes) {
  AutoreleasePool pool;
  const std::string original = pattern(3000);
  NSMutableData* d = NSMutableData::dataWithData(dataOf(original));
  d->encryptWithKey(str("k7Qp2x"));
  // Without this check the test would also pass if both calls did nothing.
  EXPECT_NE(bytesOf(d), original);
  EXPECT_EQ(d->length(), original.size());
  d->decryptWithKey(str("k7Qp2x"));
  EXPECT_EQ(bytesOf(d), original);
}

// ---- files ------------------------------------------------------------------

// A fresh temporary directory per test, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. With an empty directory name,
    // path("x") would become "/x" and the tests would write to the root of the file system.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, so the file is closed and its bytes are written out by the end of
    // the statement. An existing file is truncated; missing parent directories are not created.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as "", just like an empty one, so tests that care about the
  // difference also ask exists().
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Tests presence alone, whatever the kind, so it is true for directories too.
  bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

  AutoreleasePool pool_;
  oak::testing::TempDir temp_{"oak-data"};
  std::string dir_;
};

TEST_F(FileTest, ReadsWholeFilesAndAMissingFileAsEmptyData) {
  const std::string big = pattern(3 * 4096 + 17);
  put("big", big);
  put("empty", "");
  NSData* d = NSData::dataWithContentsOfFile(str(path("big")));
  EXPECT_EQ(bytesOf(d), big);
  // 12305 bytes were read, and doubling from 1024 first holds that many at 16384.
  EXPECT_EQ(d->capacity(), 16384u);

  // Reading into a data object never reports a missing file as null; it looks the same as an empty
  // file. NSFileManager::contentsAtPath does return null for one.
  NSData* missing = NSData::dataWithContentsOfFile(str(path("missing")));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->length(), 0u);
  EXPECT_EQ(NSData::dataWithContentsOfFile(str(path("empty")))->length(), 0u);
  EXPECT_EQ(NSData::dataWithContentsOfFile(nullptr)->length(), 0u);
  EXPECT_EQ(bytesOf(NSMutableData::dataWithContentsOfFile(str(path("big")))), big);
}

TEST_F(FileTest, WritesDirectlyOrAtomicallyOverAnExistingFile) {
  EXPECT_TRUE(dataOf("direct")->writeToFile_atomically(str(path("plain")), false));
  EXPECT_EQ(get("plain"), "direct");

  put("target", "the old, longer contents");
  // The new contents are shorter than the old, so a tail left over from the old file would show.
  EXPECT_TRUE(dataOf("new")->writeToFile_atomically(str(path("target")), true));
  EXPECT_EQ(get("target"), "new");
  // The temporary file sits beside the target under the added suffix and is gone once it has been
  // renamed into place.
  EXPECT_FALSE(exists("target.tmp"));

  EXPECT_TRUE(NSData::data()->writeToFile_atomically(str(path("nothing")), true));
  EXPECT_TRUE(exists("nothing"));
  EXPECT_EQ(get("nothing"), "");

  // Neither way of writing creates missing parent directories.
  EXPECT_FALSE(dataOf("x")->writeToFile_atomically(str(path("no/such/dir")), true));
  EXPECT_FALSE(dataOf("x")->writeToFile_atomically(str(path("no/such/dir")), false));
  EXPECT_FALSE(dataOf("x")->writeToFile_atomically(nullptr, true));
}

// Lowers the file size limit so that writes past it fail (EFBIG instead of
// the SIGXFSZ signal), restoring both afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The signal is ignored before the limit drops, since its default action would end the
    // process.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Starting from a copy keeps the hard limit unchanged. Lowering that too would stop an
    // unprivileged process from raising the limit again in the destructor.
    struct rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
};

TEST_F(FileTest, ShortAtomicWriteLeavesTheOldFileAndTheTmp) {
  put("target", "old");
  const std::string big = pattern(8192);
  bool written;
  {
    // The limit applies to the whole process, so the scope holds just the write; the checks and
    // any output they cause come after it is lifted.
    FileSizeLimit limit(1000);
    written = dataOf(big)->writeToFile_atomically(str(path("target")), true);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(get("target"), "old");
  ASSERT_TRUE(exists("target.tmp"));
  // The bytes up to the limit reach the temporary file before the write fails. The rename is then
  // skipped, which is why the target still holds "old".
  EXPECT_EQ(get("target.tmp"), big.substr(0, 1000));
}

// Every fault the file layer can raise under a write fails it, and the old
// file is still there with its old bytes.
TEST_F(FileTest, FileLayerFaultsFailTheWriteAndKeepTheOldFile) {
  using Kind = oak::testing::FaultFileSystem::Kind;
  const struct {
    Kind kind;
    bool atomically;
  } cases[] = {{Kind::Open, true},   {Kind::Write, true}, {Kind::Flush, true},
               {Kind::Rename, true}, {Kind::Open, false}, {Kind::Write, false}};
  oak::testing::FaultFileSystem fs(LXFileSystem::standard());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(oak::testing::FaultFileSystem::nameOf(c.kind)) + (c.atomically ? ", atomically" : ""));
    put("target", "old");
    // The second argument picks which operation of that kind fails, here the first.
    fs.arm(c.kind, 1, false);
    EXPECT_FALSE(dataOf("new")->writeToFile_atomically_fileSystem(str(path("target")), c.atomically, &fs));
    // Shows that the write failed because of the armed fault and not for some unrelated reason,
    // such as a bad path.
    EXPECT_EQ(fs.takeFired(), 1);
    // A direct write works on the target itself, so its old contents are promised only for the
    // atomic cases.
    if (c.atomically) {
      EXPECT_EQ(get("target"), "old");
    }
    fs.disarm();
    // The same write must succeed once the fault is gone, whatever the failed attempt left behind.
    EXPECT_TRUE(dataOf("new")->writeToFile_atomically_fileSystem(str(path("target")), c.atomically, &fs));
    EXPECT_EQ(get("target"), "new");
  }
  // A directory that cannot be flushed after the rename leaves the new
  // bytes in place: the write counts as done.
  put("target", "old");
  // The first flush of an atomic write is for the file's own bytes, the second for its directory.
  fs.arm(Kind::Flush, 2, false);
  EXPECT_TRUE(dataOf("new")->writeToFile_atomically_fileSystem(str(path("target")), true, &fs));
  EXPECT_TRUE(fs.lastFaultWasDirectoryFlush());
  EXPECT_EQ(get("target"), "new");
}

// Reading and copying through a failing file layer: nothing half-read
// counts as read, nothing half-copied stays behind.
TEST_F(FileTest, FileLayerFaultsFailReadsAndCopiesCleanly) {
  using Kind = oak::testing::FaultFileSystem::Kind;
  oak::testing::FaultFileSystem fs(LXFileSystem::standard());
  // Larger than three 64 KiB pieces, so a copy needs several writes and a later one can be made to
  // fail.
  const std::string big = pattern(3 * 65536 + 5);
  put("source", big);
  // The manager works through fs, which is declared earlier and so outlives it.
  Ref<NSFileManager> files = adopt(NSFileManager::alloc()->initWithFileSystem(&fs));

  fs.arm(Kind::Open, 1, false);
  EXPECT_EQ(adopt(NSData::alloc()->initWithContentsOfFile_fileSystem(str(path("source")), &fs))->length(), 0u);
  fs.arm(Kind::Open, 1, false);
  EXPECT_EQ(files->contentsAtPath(str(path("source"))), nullptr);
  // The fault fires once and is then spent, so the same read succeeds without a disarm.
  EXPECT_EQ(bytesOf(files->contentsAtPath(str(path("source")))), big);
  // Counts the faults since the last call, one for each of the two arms above.
  EXPECT_EQ(fs.takeFired(), 2);

  // The second piece of the copy fails to be written.
  fs.arm(Kind::Write, 2, false);
  EXPECT_FALSE(files->copyPath_toPath(str(path("source")), str(path("copy"))));
  EXPECT_EQ(fs.takeFired(), 1);
  // The first piece had already been written, so the partial destination must have been removed.
  EXPECT_FALSE(exists("copy"));
  EXPECT_TRUE(files->copyPath_toPath(str(path("source")), str(path("copy"))));
  EXPECT_EQ(get("copy"), big);
  // An existing destination is never overwritten.
  put("other", "mine");
  EXPECT_FALSE(files->copyPath_toPath(str(path("source")), str(path("other"))));
  EXPECT_EQ(get("other"), "mine");
}

// ---- archive body -------------------------------------------------------------

// Stands in for the archive writer and reader: keeps the byte block a body
// writes and hands back the block a body reads.
class DataBodyCoder : public NSCoder {
  OAK_CLASS(DataBodyCoder, NSCoder)
 public:
  void encodeBytes_length(const void* bytes, uint32_t length) override {
    // Copies the bytes, so the block stays valid after the encoded object is gone. The explicit
    // length keeps embedded zeros.
    blocks.emplace_back(static_cast<const char*>(bytes), length);
  }
  void* decodeBytesWithReturnedLength(uint32_t* length) override {
    // No block set stands for a failed read: null with length 0.
    if (!toRead) {
      *length = 0;
      return nullptr;
    }
    *length = static_cast<uint32_t>(toRead->size());
    // The caller takes ownership of this heap buffer. The extra byte keeps an empty block from
    // asking malloc for zero bytes, which may return null and would look like a failed read.
    void* copy = std::malloc(toRead->size() + 1);
    std::memcpy(copy, toRead->data(), toRead->size());
    return copy;
  }
  std::vector<std::string> blocks;
  // Borrowed: the string must outlive the decoding.
  const std::string* toRead = nullptr;
};
OAK_DEFINE_CLASS(DataBodyCoder, NSCoder);

TEST(DataTest, ArchiveBodyIsOneByteBlockOfTheRawBytes) {
  AutoreleasePool pool;
  Ref<DataBodyCoder> coder = adopt(DataBodyCoder::alloc());
  // The length is given because the second byte is zero; without it the string would be just "a".
  const std::string raw("a\0b\xFF", 4);
  dataOf(raw)->encodeWithCoder(coder);
  // Empty data still writes a block, so the number of blocks does not depend on the contents.
  NSData::data()->encodeWithCoder(coder);
  ASSERT_EQ(coder->blocks.size(), 2u);
  EXPECT_EQ(coder->blocks[0], raw);
  EXPECT_EQ(coder->blocks[1], "");

  coder->toRead = &raw;
  Ref<NSMutableData> back = adopt(static_cast<NSMutableData*>(NSMutableData::alloc()->initWithCoder(coder)));
  ASSERT_TRUE(back);
  EXPECT_EQ(bytesOf(back), raw);
  back->appendBytes_length("!", 1);  // read back as a working mutable buffer
  EXPECT_EQ(bytesOf(back), raw + "!");

  coder->toRead = nullptr;  // the block cannot be read
  // A failed decode gives null, unlike a failed file read, which gives empty data.
  EXPECT_EQ(NSData::alloc()->initWithCoder(coder), nullptr);
}

// ---- the file manager ---------------------------------------------------------

TEST_F(FileTest, DirectoryListingLeavesOutDotNames) {
  put("a.txt", "1");
  put(".hidden", "2");
  ASSERT_EQ(::mkdir(path("b").c_str(), 0777), 0);
  NSMutableArray* names = NSFileManager::defaultManager()->directoryContentsAtPath(str(dir_));
  ASSERT_NE(names, nullptr);
  // Directory order is not defined, so the names are compared as a set. The count below catches a
  // duplicate that the set would hide.
  std::set<std::string> got;
  for (NSObject* o : *names) got.insert(std::string(cast<NSString>(o)->view()));
  EXPECT_EQ(got, (std::set<std::string>{"a.txt", "b"}));
  EXPECT_EQ(names->count(), 2u);

  // Capturing starts right before the failing call, so the text compared is the message of that
  // call.
  CapturedOutput out;
  EXPECT_EQ(NSFileManager::defaultManager()->directoryContentsAtPath(str(path("missing"))), nullptr);
  EXPECT_EQ(out.text(), "Couldn't open the directory\n");
}

TEST_F(FileTest, ExistenceAndKindOfPaths) {
  NSFileManager* fm = NSFileManager::defaultManager();
  EXPECT_EQ(fm, NSFileManager::defaultManager());
  put("file", "x");
  // Set to the opposite of the expected answer, so the check below proves the flag was really
  // written.
  bool isDirectory = true;
  EXPECT_TRUE(fm->fileExistsAtPath_isDirectory(str(path("file")), &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(fm->fileExistsAtPath_isDirectory(str(dir_), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(fm->fileExistsAtPath_isDirectory(str(dir_), nullptr));
  isDirectory = true;
  EXPECT_FALSE(fm->fileExistsAtPath_isDirectory(str(path("missing")), &isDirectory));
  EXPECT_TRUE(isDirectory);  // untouched when the path does not exist
}

TEST_F(FileTest, ContentsAtPathReadsInPieces) {
  const std::string big = pattern(65536 * 2 + 5);
  put("big", big);
  NSFileManager* fm = NSFileManager::defaultManager();
  // 131077 bytes, two full 64 KiB pieces and five more, so a short last piece is covered as well.
  EXPECT_EQ(bytesOf(fm->contentsAtPath(str(path("big")))), big);
  EXPECT_EQ(fm->contentsAtPath(str(path("missing"))), nullptr);
}

TEST_F(FileTest, CreateCopyAndRemove) {
  NSFileManager* fm = NSFileManager::defaultManager();
  // Missing parents are created along the way. An existing directory counts as success, but an
  // existing file of that name does not.
  EXPECT_TRUE(fm->createDirectoryAtPath(str(path("data/init/deep"))));
  EXPECT_TRUE(fm->createDirectoryAtPath(str(path("data/init"))));  // already there
  put("file", "x");
  EXPECT_FALSE(fm->createDirectoryAtPath(str(path("file"))));

  put("data/init/user.oci", "index");
  EXPECT_TRUE(fm->copyPath_toPath(str(path("data/init/user.oci")), str(path("data/user.oci"))));
  EXPECT_EQ(get("data/user.oci"), "index");
  // A copy never overwrites.
  put("data/other.oci", "mine");
  EXPECT_FALSE(fm->copyPath_toPath(str(path("data/init/user.oci")), str(path("data/other.oci"))));
  EXPECT_EQ(get("data/other.oci"), "mine");
  EXPECT_FALSE(fm->copyPath_toPath(str(path("data/init/missing")), str(path("data/missing"))));
  EXPECT_FALSE(exists("data/missing"));
  // Only files can be copied; a directory as the source is refused.
  EXPECT_FALSE(fm->copyPath_toPath(str(path("data/init")), str(path("data/dircopy"))));

  // Removal is recursive: the directory still holds files and subdirectories here. Removing a path
  // that is already gone reports failure.
  EXPECT_TRUE(fm->removeFileAtPath(str(path("data"))));
  EXPECT_FALSE(exists("data"));
  EXPECT_FALSE(fm->removeFileAtPath(str(path("data"))));
  EXPECT_TRUE(fm->removeFileAtPath(str(path("file"))));
  EXPECT_FALSE(exists("file"));
}

}  // namespace
