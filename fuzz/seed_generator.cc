// Writes the seed corpora of the fuzz targets: archives of every archivable
// value (as the writer produces them, plus an index file and a few broken
// ones) into <dir>/unarchiver, and configuration texts into
// <dir>/list_parser. Run it to refresh fuzz/corpus after a format change:
//   fuzz_seed_generator fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"

using namespace oak;

namespace {

// Writes one seed. Binary mode keeps the bytes as they are, and trunc replaces a seed of the same
// name from an earlier run; files under other names stay. The folder must already exist, which
// main sees to.
void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies by length into a std::string, so zero bytes inside the archive are kept and main can edit
// the copy to make the broken seeds.
std::string archive(NSObject* o) {
  NSMutableData* d = NSArchiver::archivedDataWithRootObject(o);
  return std::string(reinterpret_cast<const char*>(d->constBytes()), d->length());
}

NSString* S(const char* s) { return NSString::stringWithUTF8String(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 1;
  }
  AutoreleasePool pool;
  const std::filesystem::path archives = std::filesystem::path(argv[1]) / "unarchiver";
  const std::filesystem::path lists = std::filesystem::path(argv[1]) / "list_parser";
  std::filesystem::create_directories(archives);
  std::filesystem::create_directories(lists);

  NSMutableDictionary* example = NSMutableDictionary::dictionary();
  example->setObject_forKey(NSNumber::numberWithInt(1), S("a"));
  put(archives, "worked-example", archive(example));
  // Grüße in UTF-8. The literal is split before the e, since e is a hex digit and would otherwise
  // be read as part of the \x9F escape.
  put(archives, "string",
      archive(S("Gr\xC3\xBC\xC3\x9F"
                "e")));
  put(archives, "empty-string", archive(S("")));
  put(archives, "mutable-string", archive(NSMutableString::stringWithString(S("m"))));
  put(archives, "constant-string", archive("literal"_ns));
  put(archives, "number", archive(NSNumber::numberWithDouble(-2.5)));
  put(archives, "null", archive(NSNull::null()));
  put(archives, "data", archive(NSData::dataWithBytes_length("\0\1\2\3", 4)));
  put(archives, "mutable-data", archive(NSMutableData::dataWithBytes_length("xyz", 3)));
  // A fixed time rather than the current one, so that a new run writes the same date; the record
  // below uses it again under "__created".
  NSSystemTime t{2008, 5, 1, 5, 9, 3, 7, 0};
  Ref<NSDate> date = adopt(NSDate::alloc()->initWithSystemTime(t));
  put(archives, "date", archive(date));
  put(archives, "empty-array", archive(NSMutableArray::array()));
  Ref<NSArray> immutable = adopt(NSArray::alloc()->initWithObjects(S("x"), NSNumber::numberWithInt(2), nullptr));
  put(archives, "array", archive(immutable));
  NSMutableSet* set = NSMutableSet::set();
  set->addObject(S("m"));
  set->addObject(NSNumber::numberWithInt(3));
  put(archives, "set", archive(set));
  // The same text added twice makes one member counted 2, which a plain set cannot express.
  NSCountedSet* counted = NSCountedSet::set();
  counted->addObject(S("c"));
  counted->addObject(S("c"));
  put(archives, "counted-set", archive(counted));

  // A table record as the container stores it: the dictionary's count and
  // bucket array under "__meta".
  Ref<NSMutableDictionary> row = adopt(NSMutableDictionary::alloc()->initWithCapacity(5));
  row->setObject_forKey(S("Ada"), S("firstName"));
  row->setObject_forKey(S("Lovelace"), S("lastName"));
  row->setObject_forKey(date, S("__created"));
  row->setObject_forKey(NSArray::arrayWithObjects(S("1"), S("2"), nullptr), S("groups"));
  LXManagedObject* record = LXManagedObject::managedObject();
  // row has no entries named "count" or "array": valueForKey answers with the dictionary's own
  // pair count, 4 here, and its bucket array.
  record->setObject_forKeyPath(row->valueForKey(S("count")), S("count"));
  record->setObject_forKeyPath(row->valueForKey(S("array")), S("array"));
  record->setObject_forKeyPath(NSNumber::numberWithInt(7), S("__meta.id"));
  record->setObject_forKeyPath(S("NSMutableDictionary"), S("__meta.type"));
  put(archives, "record", archive(record));

  // An index file.
  LXManagedObject* index = LXManagedObject::managedObject();
  // The numbers fit each other: object 1 fills bytes 0 to 244, object 2 starts at 245 and is 246
  // long, and 245 + 246 gives the file size 491.
  index->setObject_forKeyPath(NSNumber::numberWithInt(491), S("meta.filesize"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(2), S("meta.maxid"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(0), S("objects.pos.1"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(245), S("objects.length.1"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(245), S("objects.pos.2"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(246), S("objects.length.2"));
  NSMutableSet* ids = NSMutableSet::set();
  ids->addObject(S("1"));
  ids->addObject(S("2"));
  index->setObject_forKeyPath(ids, S("types.T"));
  put(archives, "index", archive(index));

  // Broken ones: a count far beyond the bytes, a string without its zero.
  std::string huge = archive(NSMutableArray::array());
  // With no elements to follow it, the count is the last thing in an empty array's archive, a
  // double of 8 bytes. Overwriting those turns 0 into 1e9.
  const double big = 1e9;
  huge.replace(huge.size() - 8, 8, reinterpret_cast<const char*>(&big), 8);
  put(archives, "huge-count", huge);
  std::string unterminated = archive(S("ab"));
  // The length in front of the text still says 3, for "ab" and its zero, but only two bytes are
  // left.
  unterminated.pop_back();
  put(archives, "unterminated-string", unterminated);

  put(lists, "example", "(sheet (a b) c)");
  put(lists, "sheet",
      "(((name orders labelled (Open orders)) (field (number labelled Order number) as string)\n"
      " (field (customer labelled Customer) as reference customers (lastName firstName))\n"
      " (formfield (state labelled State) as enum (open closed)) (formfield (note labelled Note) as multiline)\n"
      " (validate number notempty) (default state open) (restrict read (Sales staff))\n"
      " (action (Export) OxActionCSVExport perform))\n"
      " (# ((name old))))\n");
  // No white space stands before the inner "(". The target's check forbids ")" inside an atom but
  // lets "(" pass.
  put(lists, "atoms-with-parens", "(a(b c))");
  // Since the target allows no space inside an atom, the quotes must not hold the two words
  // together.
  put(lists, "quotes", "(\"two words\" 'x')");
  put(lists, "unclosed", "((a");
  put(lists, "no-list", ") x");
  put(lists, "white-space", " \r\n\t(\t(x)\r\n)");
  // Two- and three-byte UTF-8 sequences; the last, C2 A0, is a no-break space, which the target's
  // check does not count as white space.
  put(lists, "non-ascii",
      "(Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xC2\xA0)");
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
