// OxSettings: the settings of one working directory, kept in the text file
// "settings.txt" beside "conf/" and "data/". Each line names one setting
// and its value, separated by white space or "=" ("language de",
// "language = de"); blank lines and lines starting with "#" are ignored,
// and when a name occurs twice the later line wins. The file is UTF-8 and
// optional: without it every setting keeps its default.
//
// Settings known so far: "language" (the language of the texts, "de", "cs"
// or "en"; see OxLocalization).
//
// Ownership: the answered value is registered in the current pool.
// Threading: any thread; the file is read anew on every call.
#pragma once

#include "foundation/NSString.h"

namespace oak {

// The file's name, relative to the working directory.
constexpr const char* OxSettingsFileName = "settings.txt";

// The value of the setting `name` in `path` (by default the working
// directory's settings file), or null when the file or the setting is
// missing. A file larger than 64 KiB is not a settings file: it is ignored
// with one log line.
NSString* OxSettingValue(const char* name, const char* path = OxSettingsFileName);

}  // namespace oak
