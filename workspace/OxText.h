// The text of a value as the workspace writes it into identity texts, file
// names and log lines: its description in UTF-8, "(null)" for none. Every
// part of the system that rebuilds such a text (the list of users, the
// addressee of a push, the key file of a user) must read missing values the
// same way, or the names it builds no longer match.
//
// The text is registered in the current pool (it is the description's).
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

inline const char* OxTextOf(NSObject* value) { return value ? value->description()->UTF8String() : "(null)"; }

}  // namespace oak
