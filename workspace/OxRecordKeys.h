// The reserved keys of every record. A record is a mutable dictionary from
// field name to value; besides the fields its sheet declares it holds its
// identity and four audit values, which the matrix fills in when a
// transaction commits (OxMatrix.h).
//
// The keys are string literals: they live for the whole run and may be used
// from any thread.
#pragma once

#include "foundation/NSString.h"

namespace oak {

// The record's identity text, the same on every instance that holds it.
inline NSString* OxRecordIdKey() { return "__recordId"_ns; }
// The identity text of the user who created the record, and when.
inline NSString* OxCreatorKey() { return "__creator"_ns; }
inline NSString* OxCreatedKey() { return "__created"_ns; }
// The identity text of the user who changed the record last, and when.
inline NSString* OxModifierKey() { return "__modifier"_ns; }
inline NSString* OxModifiedKey() { return "__modified"_ns; }
// The unique identifiers (the record identifiers of their rows in the user
// sheet) of the creator and of the last modifier. They, not the names,
// decide whose record it is: two users may share a name, and a user may be
// renamed. A record made before they were kept has the names alone.
inline NSString* OxCreatorIdKey() { return "__creatorId"_ns; }
inline NSString* OxModifierIdKey() { return "__modifierId"_ns; }

}  // namespace oak
