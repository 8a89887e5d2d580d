// OxIncomingChange: how a change that arrives from another user is judged,
// as a function of the change, the record as it stands here (with its field
// stamps), the sender's rights and what the sheet declares. No container,
// matrix, workspace or thread is involved: the workspace gathers the inputs,
// asks for the verdict and carries it out (stores the record, keeps the
// stamps, lists the conflicts or the refusal, tells the forms).
//
// A "set" change is judged in this order:
//   - shape: a record with an identifier, a list of declared field names,
//     values of each field's kind (of a record here the listed fields only:
//     fields the configuration no longer declares are kept and ignored),
//     reserved keys known and of their type;
//   - rights: a new record needs "deposit", a change of a record here
//     "update" (or "updateown" for the sender's own record, by the creator's
//     unique identifier), no field set that the sender may not edit (of a
//     record here the listed fields, of a new record those it gives a
//     value); a message is written by anyone, changed only by its author,
//     by a user who may change every record, or by its addressee's receipt
//     (which moves its state on: sent, delivered, read);
//   - audit values: they name the sender (by name and by unique
//     identifier), unless the sender may change every record and the
//     change carries its own;
//   - merge by stamp: per listed field the later stamp wins (an equal stamp
//     is the same sender's later change and wins too); what loses goes to
//     the conflicts, and the audit values follow the latest change; a new
//     record is taken over whole;
//   - the stamps the applied fields get.
// A change to a record removed here changes nothing: it is judged by the
// record as it went (refused, or lost to the removal).
//
// Ownership: the inputs are borrowed for the call; the verdict holds what
// it names. Threading: any thread, on inputs it may read.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "workspace/OxFieldDefinition.h"
#include "workspace/OxFieldTimes.h"

namespace oak {

// The rights a set of roles holds in a sheet (update or updateown imply
// deposit; deposit, remove or removeown imply read; read implies see).
struct OxRights {
  bool see = false, read = false, deposit = false, update = false, updateOwn = false, remove = false, removeOwn = false;
};

// What the sheet declares that a change must fit.
struct OxChangeShape {
  // The kind of a field the sheet (or the sheet whose records it shows)
  // declares; none for any other name.
  std::function<std::optional<OxFieldKind>(NSString* field)> kindOfField;
  // The roles that may edit the field; null or empty when everybody may.
  std::function<NSArray*(NSString* field)> editorsOfField;
  // Whether the sheet holds instant messages.
  bool messages = false;
};

// The sender as this instance knows it.
struct OxChangeSender {
  // The unique identity the change came from (the stamps' user).
  NSString* uniqueIdentity = nullptr;
  // The identity text of the sender's user record (the audit values).
  NSString* identity = nullptr;
  // The sender's user record identifier: the user's unique identifier,
  // which decides the sender's own records and the addressee of a message,
  // and is kept beside the names in the audit values.
  NSObject* recordId = nullptr;
  // The rights the sender's roles hold in the sheet, and the roles.
  OxRights rights;
  NSSet* roles = nullptr;
};

// The record the change is about, as it stands here.
struct OxCurrentRecord {
  // Null when the record is not here.
  NSDictionary* record = nullptr;
  // Whether the record was removed here, and the record as it went (null
  // when not known): a change of it is judged as if it were here, and
  // then loses to the removal.
  bool removed = false;
  Ref<NSDictionary> removedRecord;
  // The stamp of a field of the record; null when no stamps are kept.
  std::function<OxStamp(std::string_view field)> stampOf;
  // The stamp of the change that made the record here (its earliest change
  // taken); null when not known. A change stamped earlier was made before
  // the record was here: it is judged as its making.
  OxStamp madeBy;
};

// A field on which two changes met.
struct OxFieldConflict {
  // Whether the incoming change won (its value replaced ours) or lost.
  bool incomingWon = false;
  Ref<NSString> field;
  Ref<NSObject> incomingValue;
  OxStamp incomingStamp;
  Ref<NSObject> localValue;
  OxStamp localStamp;
};

struct OxIncomingVerdict {
  enum class Outcome {
    Applied,    // the record changes: apply `change`'s `applied` fields
    Unchanged,  // nothing won (or an old receipt): nothing to apply
    Removed,    // the record was removed here: ignored
    Refused,    // `reason` says why; nothing changes
  };
  Outcome outcome = Outcome::Refused;
  Ref<NSString> reason;
  // The record the change names: its identifier (for a refusal of a bad
  // shape, whatever the change holds there, perhaps null).
  Ref<NSObject> recordName;
  // The received record with its audit values settled, and the fields to
  // take from it (each once, in the order listed; for a record here only
  // those that won, with the audit values when they follow).
  Ref<NSMutableDictionary> change;
  Ref<NSMutableArray> applied;
  // The record as it stands once the change is applied.
  Ref<NSMutableDictionary> record;
  // The stamps to keep: field name -> stamp, in order.
  std::vector<std::pair<Ref<NSString>, OxStamp>> stamps;
  // The conflicts to list, in field order (also when nothing is applied).
  std::vector<OxFieldConflict> conflicts;
  // When the change was made ("__modified", else "__created"; may be null).
  Ref<NSDate> modified;

  bool isApplied() const { return outcome == Outcome::Applied; }
};

class OxIncomingChange {
 public:
  // A "set" change: `object` the received record, `fields` the listed names.
  static OxIncomingVerdict judgeSet(NSDictionary* object, NSObject* fields, const OxCurrentRecord& current,
                                    const OxChangeSender& sender, const OxChangeShape& shape);
  // A "delete" change of `recordId`: Applied when the sender may remove
  // the record (a message by its author or a user who may remove every
  // record; other records by "remove", or "removeown" for the sender's
  // own), Removed when it is gone already, else Refused.
  static OxIncomingVerdict judgeRemoval(NSObject* recordId, const OxCurrentRecord& current,
                                        const OxChangeSender& sender, const OxChangeShape& shape);

  // How far a message's "status" has come: sent 1, delivered 2, read 3,
  // anything else 0.
  static int deliveryRank(NSObject* status);
  // Whether `record` is the own record of the user with the user record
  // identifier `userRecordId` and identity text `identity`: by the
  // creator's unique identifier where the record keeps it ("__creatorId"),
  // by name ("__creator") only for a record made before identifiers were
  // kept. Two users of the same name are two users; a renamed user keeps
  // the records.
  static bool isOwnRecord(NSDictionary* record, NSObject* userRecordId, NSString* identity);
  // Whether the keys name a reserved value ("__recordId", the audit keys).
  static bool isReserved(NSString* key);
  // Whether a value leaves its field empty: none, the null value or an
  // empty text.
  static bool isEmptyValue(NSObject* value);
};

}  // namespace oak
