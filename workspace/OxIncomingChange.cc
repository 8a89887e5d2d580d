#include "workspace/OxIncomingChange.h"

#include <string>

#include "foundation/NSNull.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"

namespace oak {

bool OxIncomingChange::isReserved(NSString* key) { return key && key->view().rfind("__", 0) == 0; }

bool OxIncomingChange::isEmptyValue(NSObject* value) {
  if (!value || cast<NSNull>(value)) return true;
  auto* text = cast<NSString>(value);
  return text && text->length() == 0;
}

bool OxIncomingChange::isOwnRecord(NSDictionary* record, NSObject* userRecordId, NSString* identity) {
  if (!record) return false;
  if (NSObject* creatorId = record->objectForKey(OxCreatorIdKey())) return userRecordId && creatorId->isEqual(userRecordId);
  NSObject* creator = record->objectForKey(OxCreatorKey());
  return creator && identity && creator->isEqual(identity);
}

int OxIncomingChange::deliveryRank(NSObject* status) {
  if (OxIsText(status, "read")) return 3;
  if (OxIsText(status, "delivered")) return 2;
  if (OxIsText(status, "sent")) return 1;
  return 0;
}

namespace {

using Outcome = OxIncomingVerdict::Outcome;

std::optional<OxFieldKind> kindOf(const OxChangeShape& shape, NSString* field) {
  return shape.kindOfField ? shape.kindOfField(field) : std::nullopt;
}

// Why the value does not fit the field's kind, or null when it does. A
// cleared value (null object) fits every kind.
const char* misfit(NSObject* value, OxFieldKind kind) {
  if (!value || cast<NSNull>(value)) return nullptr;
  if (OxIsDateKind(kind)) return cast<NSDate>(value) ? nullptr : "a date";
  return cast<NSString>(value) ? nullptr : "a text";
}

bool isListed(NSObject* fieldsValue, NSString* field) {
  auto* fields = cast<NSArray>(fieldsValue);
  return fields && fields->indexOfObject(field) >= 0;
}

// What is wrong with the shape of a "set" change, or null: no record or
// identifier, a listed field the sheet does not declare, a value of the
// wrong kind, reserved keys unknown or of the wrong type. Of a record here
// (`stored`) only the listed fields are taken, so only they are checked:
// the rest of the record may hold fields the configuration no longer
// declares (or values of a kind it no longer gives them), which are kept
// and ignored. Of a new record every declared field is checked.
NSString* problemWithSet(const OxChangeShape& shape, NSDictionary* object, NSObject* fieldsValue, bool stored) {
  if (!object) return "no record"_ns;
  auto* id = cast<NSString>(object->objectForKey(OxRecordIdKey()));
  if (!id || id->length() == 0) return "no record identifier"_ns;
  if (fieldsValue && !cast<NSArray>(fieldsValue)) return "the field list is not a list"_ns;
  if (auto* fields = cast<NSArray>(fieldsValue)) {
    for (NSObject* f : *fields) {
      auto* field = cast<NSString>(f);
      if (!field) return "a field name is not a text"_ns;
      const bool reserved = OxIncomingChange::isReserved(field);
      if (!reserved && !kindOf(shape, field))
        return NSString::stringWithFormat("the sheet has no field '%s'", field->UTF8String());
      if (reserved) return NSString::stringWithFormat("the reserved key '%s' is listed", field->UTF8String());
    }
  }
  NSString* problem = nullptr;
  object->forEach([&](NSObject* k, NSObject* value) {
    if (problem) return;
    auto* key = cast<NSString>(k);
    if (!key) {
      problem = "a key of the record is not a text"_ns;
      return;
    }
    if (OxIncomingChange::isReserved(key)) {
      const bool date = key->isEqualToString(OxCreatedKey()) || key->isEqualToString(OxModifiedKey());
      const bool known = date || key->isEqualToString(OxRecordIdKey()) || key->isEqualToString(OxCreatorKey()) ||
                         key->isEqualToString(OxModifierKey()) || key->isEqualToString(OxCreatorIdKey()) ||
                         key->isEqualToString(OxModifierIdKey());
      if (!known) {
        problem = NSString::stringWithFormat("the reserved key '%s' is unknown", key->UTF8String());
      } else if (date ? !cast<NSDate>(value) : !cast<NSString>(value)) {
        problem = NSString::stringWithFormat("'%s' is not %s", key->UTF8String(), date ? "a date" : "a text");
      }
      return;
    }
    const bool listed = isListed(fieldsValue, key);
    if (stored && !listed) return;
    const std::optional<OxFieldKind> kind = kindOf(shape, key);
    if (!kind) {
      if (listed) problem = NSString::stringWithFormat("the sheet has no field '%s'", key->UTF8String());
      return;
    }
    if (const char* expected = misfit(value, *kind))
      problem = NSString::stringWithFormat("the value of '%s' is not %s", key->UTF8String(), expected);
  });
  return problem;
}

// The first field the change sets that is restricted to roles the sender
// does not hold; null when none. A change of a record here sets the fields
// it lists; a new record (`wholeRecord`) the fields it gives a value: a
// restricted field it leaves empty is not the sender's to set, and not set.
NSString* restrictedField(const OxChangeShape& shape, NSSet* roles, NSArray* fields, NSDictionary* wholeRecord) {
  auto restricted = [&](NSString* field) {
    NSArray* editors = shape.editorsOfField ? shape.editorsOfField(field) : nullptr;
    if (!editors || editors->count() == 0) return false;
    for (NSObject* role : *editors)
      if (roles && roles->member(role)) return false;
    return true;
  };
  NSString* found = nullptr;
  if (wholeRecord) {
    wholeRecord->forEach([&](NSObject* k, NSObject* value) {
      auto* key = cast<NSString>(k);
      if (!found && key && !OxIncomingChange::isReserved(key) && !OxIncomingChange::isEmptyValue(value) &&
          restricted(key))
        found = key;
    });
    return found;
  }
  if (fields)
    for (NSObject* f : *fields)
      if (restricted(cast<NSString>(f))) return cast<NSString>(f);
  return found;
}

// Whether the change (its listed fields) of the message `local` is its
// addressee's receipt: sent by the user the message is for, changing
// nothing but its delivery state ("status", "dummy").
bool isReceiptOfMessage(const OxChangeShape& shape, NSDictionary* local, NSArray* fields, NSDictionary* object,
                        const OxChangeSender& sender) {
  if (!local || !shape.messages) return false;
  NSObject* whom = local->objectForKey("whom"_ns);
  if (!whom || !sender.recordId || !whom->isEqual(sender.recordId)) return false;
  for (NSObject* f : *fields) {
    if (OxIsText(f, "status") || OxIsText(f, "dummy")) continue;
    // Other fields may come along as long as they say what the message says.
    NSObject* theirs = object->objectForKey(f);
    NSObject* mine = local->objectForKey(f);
    if (theirs != mine && (!theirs || !mine || !theirs->isEqual(mine))) return false;
  }
  return true;
}

OxIncomingVerdict refused(NSObject* recordName, NSString* reason) {
  OxIncomingVerdict v;
  v.outcome = Outcome::Refused;
  v.recordName = recordName;
  v.reason = reason;
  return v;
}

// Whether the record names the user who made it.
bool namesCreator(NSDictionary* record) {
  return record->objectForKey(OxCreatorIdKey()) || record->objectForKey(OxCreatorKey());
}

OxStamp stampOf(const OxCurrentRecord& current, NSString* field) {
  return current.stampOf ? current.stampOf(field->view()) : OxStamp{};
}

}  // namespace

OxIncomingVerdict OxIncomingChange::judgeSet(NSDictionary* received, NSObject* fieldsValue,
                                             const OxCurrentRecord& current, const OxChangeSender& sender,
                                             const OxChangeShape& shape) {
  // The shape.
  NSObject* recordName = received ? received->objectForKey(OxRecordIdKey()) : nullptr;
  if (NSString* problem = problemWithSet(shape, received, fieldsValue,
                                         current.removed ? current.removedRecord != nullptr : current.record != nullptr))
    return refused(recordName, problem);
  Ref<NSMutableDictionary> object = adopt(static_cast<NSMutableDictionary*>(received->mutableCopy()));
  auto* recordId = cast<NSString>(object->objectForKey(OxRecordIdKey()));
  // The listed fields, each once, in order.
  NSMutableArray* fields = NSMutableArray::array();
  if (auto* listed = cast<NSArray>(fieldsValue))
    for (NSObject* f : *listed)
      if (fields->indexOfObject(f) < 0) fields->addObject(f);

  OxIncomingVerdict v;
  v.recordName = recordId;
  if (current.removed && !current.removedRecord) {
    v.outcome = Outcome::Removed;
    return v;
  }

  // The rights.
  NSDictionary* local = current.removed ? current.removedRecord.get() : current.record;
  auto* modified = cast<NSDate>(object->objectForKey(OxModifiedKey()));
  if (!modified) modified = cast<NSDate>(object->objectForKey(OxCreatedKey()));
  const OxStamp incoming{OxConflictList::stampTimeOfDate(modified),
                         std::string(sender.uniqueIdentity ? sender.uniqueIdentity->view() : std::string_view())};
  // A change made before the record's making here (which came first) is
  // judged as of its time, when the record was not there: it makes the
  // record, names its maker, and still has to win each field.
  const bool makesIt = current.record && !current.madeBy.isNull() && incoming.compare(current.madeBy) < 0;
  NSDictionary* judged = makesIt ? nullptr : local;
  const OxRights& rights = sender.rights;
  const bool receipt = isReceiptOfMessage(shape, local, fields, object, sender);
  if (shape.messages) {
    // Anyone may write a message (it goes to its addressee and its author
    // only, and names its sender as author); a message that is here already
    // changes only by its author, by a user who may change every record, or
    // by its addressee's receipt.
    const bool author = isOwnRecord(local, sender.recordId, sender.identity);
    if (local && !rights.update && !author && !receipt)
      return refused(recordId, "only its author changes a message; its addressee marks it read"_ns);
  } else {
    // A sender who may neither add nor change records is refused alike
    // whether the record is here yet or not: the reason is the same on
    // every copy, whatever came first there.
    if (!rights.deposit && !rights.update && !rights.updateOwn)
      return refused(recordId, "no right to add or change records"_ns);
    // A change of a record not here yet that names another user as its
    // maker is a change of that user's record, made after it: judged as
    // one, so that it does not make the record under the sender's name
    // where it happens to come before the record, and is judged alike on
    // every copy, whatever came first there.
    const bool othersRecord = !judged && namesCreator(object) && !isOwnRecord(object, sender.recordId, sender.identity);
    if (judged || othersRecord) {
      const bool own = judged && isOwnRecord(judged, sender.recordId, sender.identity);
      if (!rights.update && !(rights.updateOwn && own))
        return refused(recordId, rights.updateOwn ? "no right to change a record of another user"_ns
                                                  : "no right to change records"_ns);
    }
    if (NSString* field = restrictedField(shape, sender.roles, fields, judged ? nullptr : object.get()))
      return refused(recordId, NSString::stringWithFormat("the field '%s' is restricted", field->UTF8String()));
  }

  if (current.removed) {
    v.outcome = Outcome::Removed;
    return v;
  }

  // The audit values name the sender, by name and by unique identifier;
  // only a user who may change every record (an administrator pushing
  // records) passes on those of others (the identifiers with the names).
  auto name = [&](NSString* nameKey, NSString* idKey) {
    if (rights.update && object->objectForKey(nameKey)) return;
    object->setObject_forKey(sender.identity, nameKey);
    if (sender.recordId)
      object->setObject_forKey(sender.recordId, idKey);
    else
      object->removeObjectForKey(idKey);
  };
  name(OxCreatorKey(), OxCreatorIdKey());
  name(OxModifierKey(), OxModifierIdKey());
  if (local && !makesIt) {
    object->removeObjectForKey(OxCreatorKey());
    object->removeObjectForKey(OxCreatorIdKey());
    object->removeObjectForKey(OxCreatedKey());
  }

  // The merge by stamp.
  v.modified = modified;
  v.change = object;
  NSMutableArray* applied = fields;  // a new record is taken over whole with every listed field
  v.outcome = Outcome::Unchanged;
  if (receipt) {
    // A receipt only moves a message on (sent, delivered, read): it is the
    // addressee's answer to what the author wrote, never a rival change, so
    // it is not weighed by its time and lists no conflict.
    if (deliveryRank(object->objectForKey("status"_ns)) < deliveryRank(local->objectForKey("status"_ns))) return v;
    applied = NSMutableArray::array();
    for (NSObject* f : *fields)
      if (object->objectForKey(f)) applied->addObject(f);
    if (applied->count() == 0) return v;
  } else if (local) {
    applied = NSMutableArray::array();
    for (NSObject* f : *fields) {
      auto* field = cast<NSString>(f);
      NSObject* theirs = object->objectForKey(field);
      if (!theirs) continue;
      const OxStamp holder = stampOf(current, field);
      const int order = incoming.compare(holder);
      if (order != 0) {
        OxFieldConflict conflict;
        conflict.incomingWon = order > 0;
        conflict.field = field;
        conflict.incomingValue = theirs;
        conflict.incomingStamp = incoming;
        conflict.localValue = local->objectForKey(field);
        conflict.localStamp = holder;
        v.conflicts.push_back(std::move(conflict));
      }
      // An equal stamp is the same user's later change within the same
      // second: a sender's changes arrive in the order they were made, so
      // it replaces the earlier one (a message read right after it was
      // delivered).
      if (order >= 0) applied->addObject(field);
    }
    // The maker is who made the earliest change.
    if (makesIt)
      for (NSString* key : {OxCreatorKey(), OxCreatorIdKey(), OxCreatedKey()})
        if (object->objectForKey(key)) applied->addObject(key);
    // The audit values follow the latest change of the record.
    if (incoming.compare(stampOf(current, OxModifiedKey())) >= 0) {
      applied->addObject(OxModifierKey());
      if (object->objectForKey(OxModifierIdKey())) applied->addObject(OxModifierIdKey());
      if (object->objectForKey(OxModifiedKey())) applied->addObject(OxModifiedKey());
    }
    if (applied->count() == 0) return v;
  }

  // The stamps, and the record as it will stand.
  v.outcome = Outcome::Applied;
  v.applied = applied;
  for (NSObject* f : *applied) v.stamps.emplace_back(cast<NSString>(f), incoming);
  if (!local) {
    v.stamps.emplace_back(OxModifiedKey(), incoming);
    v.record = object;
  } else {
    v.record = adopt(static_cast<NSMutableDictionary*>(local->mutableCopy()));
    for (NSObject* f : *applied)
      if (NSObject* value = object->objectForKey(f)) v.record->setObject_forKey(value, f);
  }
  return v;
}

OxIncomingVerdict OxIncomingChange::judgeRemoval(NSObject* recordName, const OxCurrentRecord& current,
                                                 const OxChangeSender& sender, const OxChangeShape& shape) {
  auto* recordId = cast<NSString>(recordName);
  if (!recordId || recordId->length() == 0) return refused(nullptr, "no record identifier"_ns);
  OxIncomingVerdict v;
  v.recordName = recordId;
  if (current.removed) {
    v.outcome = Outcome::Removed;
    return v;
  }
  const OxRights& rights = sender.rights;
  NSDictionary* local = current.record;
  const bool own = isOwnRecord(local, sender.recordId, sender.identity);
  // A message is removed by its author or by a user who may remove every
  // record; other records by the sheet's rights. Of a record not here yet
  // the owner cannot be told: only a user who may remove every record
  // removes it.
  if (shape.messages ? !rights.remove && !own : !rights.remove && !(rights.removeOwn && own))
    return refused(recordId, rights.removeOwn && local ? "no right to remove a record of another user"_ns
                                                       : "no right to remove records"_ns);
  v.outcome = Outcome::Applied;
  return v;
}

}  // namespace oak
