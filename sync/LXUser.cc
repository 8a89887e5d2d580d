#include "sync/LXUser.h"

#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "sync/checked_archive.h"

namespace oak {

OAK_DEFINE_CLASS(LXUser, NSObject,
                 .methods({oak::method("firstName", &LXUser::firstName), oak::method("lastName", &LXUser::lastName),
                           oak::method("orgUnit", &LXUser::orgUnit), oak::method("organization", &LXUser::organization),
                           oak::method("uniqueId", &LXUser::uniqueId)})
                     .fields({oak::objectField("firstName", &LXUser::firstName_),
                              oak::objectField("lastName", &LXUser::lastName_),
                              oak::objectField("orgUnit", &LXUser::orgUnit_),
                              oak::objectField("organization", &LXUser::organization_),
                              oak::objectField("uniqueId", &LXUser::uniqueId_)}));

namespace {

// The element at `i` of a list of strings, or null past its end.
NSString* piece(NSArray* parts, uint32_t i) { return parts ? cast<NSString>(parts->objectAtIndex(i)) : nullptr; }

// A null reference must not reach a %s conversion, so description gets a printable word instead.
const char* textOrNull(NSString* s) { return s ? s->UTF8String() : "(null)"; }

bool sameText(NSString* a, NSString* b) { return a && b && a->isEqualToString(b); }

}  // namespace

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A record identifier as the matrix makes it: seconds with their decimals,
// "-", the counter and the random number ("1798765432.123456-31804289383").
bool isRecordIdentifier(std::string_view id) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < id.size() && isDigit(id[i])) ++i;
    return i > from;
  };
  if (!digits() || i >= id.size() || id[i++] != '.' || !digits()) return false;
  if (i >= id.size() || id[i++] != '-' || !digits()) return false;
  return i == id.size();
}

// Any identifier made of digits, "." and "-" that starts with a digit.
bool isNumericIdentifier(std::string_view id) {
  if (id.empty() || !isDigit(id.front())) return false;
  for (char c : id)
    if (!isDigit(c) && c != '.' && c != '-') return false;
  return true;
}

// Where the unique identifier's "-" stands in a text form. Names, units and
// organisations may hold "-" themselves ("Smith-Jones"), so the separator is
// looked for only after the last "/" (which none of the names holds), and
// there it is the first "-" after which a record identifier follows, else
// the first after which a numeric identifier follows, else the first one.
size_t identifierDash(std::string_view all) {
  const size_t slash = all.rfind('/');
  const size_t from = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t first = all.find('-', from);
  if (first == std::string_view::npos) return first;
  for (bool (*form)(std::string_view) : {isRecordIdentifier, isNumericIdentifier}) {
    for (size_t d = first; d != std::string_view::npos; d = all.find('-', d + 1))
      if (form(all.substr(d + 1))) return d;
  }
  return first;
}

}  // namespace

LXUser* LXUser::initWithString(NSString* text) {
  if (!text) return this;
  const std::string_view all = text->view();
  const size_t dash = identifierDash(all);
  const std::string_view head = dash == std::string_view::npos ? all : all.substr(0, dash);
  if (dash != std::string_view::npos) {
    const std::string_view id = all.substr(dash + 1);
    uniqueId_ = adopt(NSString::alloc()->initWithBytes_length(id.data(), id.size()));
  }
  Ref<NSString> headText = adopt(NSString::alloc()->initWithBytes_length(head.data(), head.size()));
  NSMutableArray* pieces = headText->componentsSeparatedByString("/"_ns);
  orgUnit_ = piece(pieces, 1);
  organization_ = piece(pieces, 2);
  if (NSString* names = piece(pieces, 0)) {
    NSMutableArray* words = names->split();
    firstName_ = piece(words, 0);
    lastName_ = piece(words, 1);
  }
  return this;
}

LXUser* LXUser::userWithString(NSString* text) { return autoreleased(alloc()->initWithString(text)); }

bool LXUser::isEqual(NSObject* other) {
  auto* o = cast<LXUser>(other);
  return o && sameText(firstName_, o->firstName_) && sameText(lastName_, o->lastName_) &&
         sameText(orgUnit_, o->orgUnit_) && sameText(organization_, o->organization_) &&
         sameText(uniqueId_, o->uniqueId_);
}

// Equal users have equal identifiers, so this agrees with isEqual; users that differ only in other
// fields share a hash.
uint32_t LXUser::hash() { return uniqueId_ ? uniqueId_->hash() : 0; }

NSString* LXUser::description() {
  return NSString::stringWithFormat("%s %s/%s/%s-%s", textOrNull(firstName_), textOrNull(lastName_),
                                    textOrNull(orgUnit_), textOrNull(organization_), textOrNull(uniqueId_));
}

void LXUser::encodeWithCoder(NSCoder* coder) {
  sync_detail::encodeOrNull(coder, firstName_);
  sync_detail::encodeOrNull(coder, lastName_);
  sync_detail::encodeOrNull(coder, orgUnit_);
  sync_detail::encodeOrNull(coder, organization_);
  sync_detail::encodeOrNull(coder, uniqueId_);
}

NSObject* LXUser::initWithCoder(NSCoder* coder) {
  bool ok = true;
  Ref<NSString>* fields[] = {&firstName_, &lastName_, &orgUnit_, &organization_, &uniqueId_};
  for (Ref<NSString>* f : fields) {
    if (ok) *f = sync_detail::decodeAs<NSString>(coder, &ok);
  }
  if (!ok) {
    // Gives up the reference the caller got from alloc, since a null result leaves the caller
    // nothing to release.
    release();
    return nullptr;
  }
  return this;
}

}  // namespace oak
