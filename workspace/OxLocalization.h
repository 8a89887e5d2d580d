// OxLocalization: the string tables of the application's user-visible texts
// (English, German and Czech, with the same keys), and OxLocalizedString,
// the lookup of a key in the table in effect.
//
// The table in effect is the German one. The start-up routine builds it once
// (OxLocalization::localization()->localizedStrings()) and installs it with
// OxSetActiveStringTable before any other thread exists; lookups afterwards
// take no lock and may come from any thread.
//
// Ownership: localization() and every table are registered in the current
// pool; OxLocalizedString answers a string the caller does not own.
#pragma once

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxLocalization : public NSObject {
  OAK_CLASS(OxLocalization, NSObject)
 public:
  // A new instance, registered in the current pool.
  static OxLocalization* localization();

  // The table in effect (German). Every call builds all three tables anew.
  NSMutableDictionary* localizedStrings();

  // The three tables, each built anew on every call.
  NSMutableDictionary* englishStrings();
  NSMutableDictionary* germanStrings();
  NSMutableDictionary* czechStrings();

 private:
  struct Tables;
  Tables buildTables();
};

// The text of `key` in the active table; a key the table lacks answers
// "[key]" (also when no table has been installed).
NSString* OxLocalizedString(NSString* key);
NSString* OxLocalizedString(const char* key);

// Installs the table in effect (one reference is kept for the rest of the
// run). Called once by the start-up routine; tests may call it again.
void OxSetActiveStringTable(NSDictionary* table);
NSDictionary* OxActiveStringTable();

}  // namespace oak
