// The texts the workspace makes of values, in one place so that every part
// that rebuilds a text reads values the same way:
//
// - OxTextOf: the text of a value as the workspace writes it into identity
//   texts, file names and log lines: its description in UTF-8, "(null)" for
//   none. Every part of the system that rebuilds such a text (the list of
//   users, the addressee of a push, the key file of a user) must read
//   missing values the same way, or the names it builds no longer match.
// - OxDescriptionOf / OxStringOf: the text a form, a title or a key shows of
//   a value: its description, the empty text for none.
// - OxIsText: whether a value is a string with exactly the given text (the
//   words of the configuration: field kinds, parameters).
// - OxShownWordsText: the text of a referenced record: for each shown word
//   the record's value of it, or the word itself where the record has none,
//   blank-separated and trimmed.
//
// Texts that are objects are registered in the current pool (they are the
// descriptions'); a UTF-8 pointer lives as long as its text.
// Threading: any thread, on values it may read.
#pragma once

#include <string>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

inline const char* OxTextOf(NSObject* value) { return value ? value->description()->UTF8String() : "(null)"; }

inline NSString* OxDescriptionOf(NSObject* value) { return value ? value->description() : NSString::string(); }

inline std::string OxStringOf(NSObject* value) {
  return value ? std::string(value->description()->view()) : std::string();
}

inline bool OxIsText(NSObject* value, std::string_view text) {
  auto* s = cast<NSString>(value);
  return s && s->view() == text;
}

// Appends, for each shown word, the record's value of it (the word itself
// where the record has none) and one blank. A null record has no values.
inline void OxAppendShownWords(std::string* out, NSDictionary* record, NSArray* shownWords) {
  if (!shownWords) return;
  for (NSObject* word : *shownWords) {
    NSObject* value = record ? record->objectForKey(word) : nullptr;
    *out += OxDescriptionOf(value ? value : word)->view();
    *out += ' ';
  }
}

inline NSString* OxShownWordsText(NSDictionary* record, NSArray* shownWords) {
  std::string out;
  OxAppendShownWords(&out, record, shownWords);
  return NSString::stringWithUTF8String(out.c_str())->trim();
}

}  // namespace oak
