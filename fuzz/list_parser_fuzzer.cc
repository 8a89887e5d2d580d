// Fuzz target: the list syntax parser on arbitrary text. It must not crash
// and must yield either null or nested arrays of atoms that hold no white
// space and no ")". (An atom may be empty: bytes that the string class reads
// as the character U+0000, such as C0 80, end the text of the atom made from
// them.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"
#include "persistence/LXListParser.h"

namespace {

void check(oak::NSObject* item) {
  using namespace oak;
  if (auto* atom = cast<NSString>(item)) {
    for (char c : atom->view())
      if (c == ')' || c == ' ' || c == '\t' || c == '\r' || c == '\n') std::abort();
    return;
  }
  auto* list = cast<NSMutableArray>(item);
  if (!list) std::abort();
  for (NSObject* o : *list) check(o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace oak;
  AutoreleasePool pool;
  Ref<NSString> text = adopt(NSString::alloc()->initWithBytes_length(data, size));
  if (NSMutableArray* result = LXListParser::listParserWithString(text)->parse()) check(result);
  return 0;
}
