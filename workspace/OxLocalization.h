// OxLocalization: the string tables of the application's user-visible texts
// (English, German and Czech, with the same keys), the choice of the table
// in effect, and OxLocalizedString, the lookup of a key in that table.
//
// The language follows the desktop: the first of the environment variables
// LC_ALL, LC_MESSAGES and LANG that is set and not empty names it ("de_DE.UTF-8"
// is German, "cs_CZ.UTF-8" Czech, anything else English). A "language" line
// in the working directory's settings file ("settings.txt", OxSettings.h)
// overrides the desktop. The start-up routine calls OxActivateLanguage once,
// which installs the table and gives Qt's own dialogs the same language.
//
// Ownership: localization() and every table are registered in the current
// pool; OxLocalizedString answers a string registered in the current pool,
// so it stays valid when the table in effect is replaced.
//
// Threading: the table in effect is guarded by a lock of its own, so lookups
// may come from any thread while it is replaced.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxLocalization : public NSObject {
  OAK_CLASS(OxLocalization, NSObject)
 public:
  // A new instance, registered in the current pool.
  static OxLocalization* localization();

  // The table of the chosen language (OxChosenLanguage). Every call builds
  // all three tables anew.
  NSMutableDictionary* localizedStrings();
  // The table of a language code ("de", "cs"; English for any other code).
  NSMutableDictionary* stringsForLanguage(NSString* language);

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
// The text of `key` with its placeholders ("%s", "%u", "%d") filled, in
// order, with `values`; placeholders beyond the values stay as they are.
NSString* OxLocalizedStringWith(const char* key, std::initializer_list<std::string_view> values);

// A reason as the program keeps it (the judgement of incoming changes and
// the transceiver write them in one fixed wording: "no right to add
// records", "the field 'code' is restricted") in the words of the table in
// effect; a field a reason names is shown by `label` (null: by its name). A
// reason the tables do not know is answered as it is.
NSString* OxLocalizedReason(NSString* reason, const std::function<NSString*(NSString* field)>& label = nullptr);

// Installs the table in effect (one reference is kept until the next call
// replaces it; null removes it).
void OxSetActiveStringTable(NSDictionary* table);
// The table in effect, borrowed: valid until it is replaced.
NSDictionary* OxActiveStringTable();

// The language code ("de", "cs" or "en") of a locale name as the
// environment gives it ("de_DE.UTF-8", "cs", "C", "POSIX"); null for a null
// or empty name.
NSString* OxLanguageOfLocaleName(const char* locale);
// The language code of a name written in the settings: a code or a locale
// name as above, or the language's name in English or in itself ("German",
// "Deutsch", "Czech", "Čeština", "English"), in any case. Null for a name
// that is none of the three languages.
NSString* OxLanguageOfSettingName(NSString* name);
// The desktop's language: LC_ALL, LC_MESSAGES, LANG, the first set and not
// empty; "en" when none is.
NSString* OxLanguageFromEnvironment();
// The "language" setting of the working directory's settings file, or null
// when there is none. A name that is no known language is logged ("unknown
// language '%s' in settings.txt; the desktop's language is used") and
// answers null.
NSString* OxLanguageFromSettings();
// The language in effect: the setting, else the desktop's.
NSString* OxChosenLanguage();
// Installs the table of the chosen language and asks the user interface to
// show Qt's own texts (standard buttons, dialogs) in it; answers the code.
// Main thread.
NSString* OxActivateLanguage();

// ---- dates --------------------------------------------------------------------
//
// Every date the program shows is written by OxDateText, in one form per
// locale: "dd.MM.yyyy" for German and Czech, "MM/dd/yyyy" for American
// English, "dd/MM/yyyy" for the other English locales, and "d.M.yyyy" where
// the desktop names no locale ("C", "POSIX" or none). The locale is the first
// of LC_ALL, LC_TIME and LANG that is set and not empty; when the settings
// choose a language other than the locale's, that language's form is used
// ("MM/dd/yyyy" for English).

// The form of a locale name ("de_DE.UTF-8", "en_US", "C"; null or empty: no
// locale) as a pattern of d, dd, M, MM and yyyy.
const char* OxDateFormOfLocaleName(const char* locale);
// The form in effect (the environment and the settings, as above).
const char* OxDateForm();
// Makes `form` the one in effect (null: from the environment and the
// settings again). For the start-up and for tests.
void OxSetDateForm(const char* form);
// The date in the form in effect; with the time of day (" HH:mm:ss") when it
// is not midnight or when `withTime`. Null for a null date.
NSString* OxDateText(NSDate* date, bool withTime = false);

}  // namespace oak
