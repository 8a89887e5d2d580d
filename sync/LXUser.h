// LXUser: the identity of one user of the system. Five strings: first name,
// last name, organisational unit, organisation and the unique identifier.
// Only the unique identifier addresses a user on relay connections; the
// other fields travel with every delta so that the receiver knows who sent
// it.
//
// Text form ("Jan Novak/Sales/Acme-42"): first name, a blank, last name,
// "/", unit, "/", organisation, "-", unique identifier. The names, the unit
// and the organisation may contain "-" ("Ann Smith-Jones/Ops/Acme-42"): the
// identifier begins after a "-" behind the last "/", the first one that a
// record identifier ("1798765432.123456-318042") or another numeric one
// ("42-7") follows, or else the first one there. The bytes of a user (its
// archive) hold the five fields apart and need no parsing.
//
// Ownership: userWithString: returns a user registered in the current pool;
// alloc + init… hands the caller one reference. Fields are held with one
// reference each.
//
// Threading: a user is immutable once parsed or decoded and may be shared.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class LXUser : public NSObject {
  OAK_CLASS(LXUser, NSObject)
 public:
  // Parses the text form. Parts the text does not have stay null; the text
  // is never read outside its bounds.
  LXUser* initWithString(NSString* text);
  static LXUser* userWithString(NSString* text);

  NSString* firstName() const { return firstName_; }
  NSString* lastName() const { return lastName_; }
  NSString* orgUnit() const { return orgUnit_; }
  NSString* organization() const { return organization_; }
  NSString* uniqueId() const { return uniqueId_; }

  // True for another user whose five fields are all equal strings. A null
  // field on this user makes the users unequal (even to itself).
  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  // "%s %s/%s/%s-%s" of the five fields.
  NSString* description() override;

  // Body: five string records in field order. A missing field is written as
  // the null object and read back as a missing field.
  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 private:
  Ref<NSString> firstName_;
  Ref<NSString> lastName_;
  Ref<NSString> orgUnit_;
  Ref<NSString> organization_;
  Ref<NSString> uniqueId_;
};

}  // namespace oak
