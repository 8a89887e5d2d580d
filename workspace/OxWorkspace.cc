/*
 * Turns the configuration list into named sheets, answers who the current user is and what his
 * roles allow, and exchanges record changes with the other users' copies. The sheets are built
 * first; startTransceiver must follow before a change can be posted, because it makes the delta
 * pool. Outgoing changes run from the synchronize methods through the choice of addressees to
 * postToOtherUsers. Incoming ones run from processDelta or processDeltas to the main thread, where
 * applySet and applyRemoval judge them, write the history and then change the matrix. Their
 * boolean answer says whether a delta is settled, refusals included; false lets it come again.
 */
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSThread.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/LXListParser.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXTransceiver.h"
#include "sync/LXUser.h"
#include "sync/OxDataServer.h"
#include "workspace/OxChangeHistory.h"
#include "workspace/OxFieldDefinition.h"
#include "workspace/OxFieldTimes.h"
#include "workspace/OxFormDefinition.h"
#include "workspace/OxHeldChanges.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxRightsAsOf.h"
#include "workspace/OxUserInterface.h"

namespace oak {

// Binds method names given as text to the member functions. startDataServer starts its thread by
// the name "runDataServer", so that entry has to stay as long as the thread is started that way;
// the form with a colon leads to the same function.
OAK_DEFINE_CLASS(OxWorkspace, NSObject,
                 .methods({oak::method("sheets", &OxWorkspace::sheets),
                           oak::method("listOfSheets", &OxWorkspace::listOfSheets),
                           oak::method("userInfo", &OxWorkspace::userInfo),
                           oak::method("refreshSheetsExceptThisOne:", &OxWorkspace::refreshSheetsExceptThisOne),
                           oak::method("currentUserId", &OxWorkspace::currentUserId),
                           oak::method("currentUserUniqueId", &OxWorkspace::currentUserUniqueId),
                           oak::method("allUsers", &OxWorkspace::allUsers),
                           oak::method("allUsersWithUniqueID", &OxWorkspace::allUsersWithUniqueID),
                           oak::method("allOtherUsers", &OxWorkspace::allOtherUsers),
                           oak::method("allOtherUsersWithUniqueID", &OxWorkspace::allOtherUsersWithUniqueID),
                           oak::method("currentUserRow", &OxWorkspace::currentUserRow),
                           oak::method("currentUserRole", &OxWorkspace::currentUserRole),
                           oak::method("currentUserGroups", &OxWorkspace::currentUserGroups),
                           oak::method("rolesForCurrentUser", &OxWorkspace::rolesForCurrentUser),
                           oak::method("currentUserCanDoAction:inSheet:", &OxWorkspace::currentUserCanDoAction_inSheet),
                           oak::method("currentUserCanSee:", &OxWorkspace::currentUserCanSee),
                           oak::method("currentUserCanRead:", &OxWorkspace::currentUserCanRead),
                           oak::method("currentUserCanDeposit:", &OxWorkspace::currentUserCanDeposit),
                           oak::method("currentUserCanUpdate:", &OxWorkspace::currentUserCanUpdate),
                           oak::method("currentUserCanUpdateOwn:", &OxWorkspace::currentUserCanUpdateOwn),
                           oak::method("currentUserCanRemove:", &OxWorkspace::currentUserCanRemove),
                           oak::method("currentUserCanRemoveOwn:", &OxWorkspace::currentUserCanRemoveOwn),
                           oak::method("setsForSeen", &OxWorkspace::setsForSeen),
                           oak::method("setForSeenForKey:", &OxWorkspace::setForSeenForKey),
                           oak::method("saveSetsForSeen", &OxWorkspace::saveSetsForSeen),
                           oak::method("startTransceiver", &OxWorkspace::startTransceiver),
                           oak::method("startDataServer", &OxWorkspace::startDataServer),
                           oak::method("runDataServer", &OxWorkspace::runDataServer),
                           oak::method("runDataServer:", &OxWorkspace::runDataServer),
                           oak::method("synchronizeFields:ofObject:inSheet:",
                                       &OxWorkspace::synchronizeFields_ofObject_inSheet),
                           oak::method("synchronizeFields:ofObject:inSheet:toUsers:",
                                       &OxWorkspace::synchronizeFields_ofObject_inSheet_toUsers),
                           oak::method("synchronizeDeletionOfObjectWithId:inSheet:",
                                       &OxWorkspace::synchronizeDeletionOfObjectWithId_inSheet),
                           oak::method("processDelta:", &OxWorkspace::processDelta),
                           oak::method("processDeltas:", &OxWorkspace::processDeltas),
                           oak::method("processKeptDeltas", &OxWorkspace::processKeptDeltas),
                           oak::method("currentUserIsAdministrator", &OxWorkspace::currentUserIsAdministrator)}));

namespace {

// The same text keys conf/conf.oak and userkey/admin.ouk and also names the delta pool in
// setUpPool. A changed build setting therefore touches the stored files and the exchange together.
NSString* scrambleKey() { return NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY); }

// The encoding argument of initWithData:encoding: for UTF-8 text (the
// string class takes every text as UTF-8 whatever the argument says).
constexpr int kUTF8Encoding = 4;

// The archive of `object`, scrambled whole and written (not atomically).
void writeScrambled(NSObject* object, NSString* path) {
  NSMutableData* data = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeObject(object);
  // The archive has to be complete before it is scrambled in place. readConfiguration undoes the
  // steps in reverse order: it unscrambles the bytes first and hands them to the unarchiver
  // afterwards.
  data->encryptWithKey(scrambleKey());
  data->writeToFile_atomically(path, false);
}

}  // namespace

// ---- construction ---------------------------------------------------------------

OxWorkspace* OxWorkspace::workspaceWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo) {
  return autoreleased(OxWorkspace::alloc()->initWithFile_userInfo(file, userInfo));
}

OxWorkspace* OxWorkspace::workspaceWithFile_userInfo_loadStep(NSString* file, NSMutableDictionary* userInfo,
                                                              const OxWorkspaceLoadStep& step) {
  return autoreleased(OxWorkspace::alloc()->initWithFile_userInfo_loadStep(file, userInfo, step));
}

namespace {

// The name a sheet definition gives itself in its (name ...) entry, or null.
NSString* definitionName(NSArray* definition) {
  // The first entry headed by "name" decides, and elements that are not lists are passed over. The
  // definition ((title "Orders") (name orders)) gives "orders". A name entry whose second element
  // is not a string ends the search with null.
  for (NSObject* o : *definition) {
    auto* entry = cast<NSArray>(o);
    if (entry && OxIsText(entry->objectAtIndex(0), "name")) return cast<NSString>(entry->objectAtIndex(1));
  }
  return nullptr;
}

}  // namespace

// Reads the text file when it exists and the scrambled copy otherwise. An existing file wins even
// if its bytes cannot be read: it is then parsed as the empty text, and the copy is not consulted.
// Null comes back from the copy's side when it is missing or empty or holds no list under
// "Workspace".
NSMutableArray* OxWorkspace::readConfiguration(NSString* file) {
  NSFileManager* files = NSFileManager::defaultManager();
  if (file && files->fileExistsAtPath(file)) {
    NSMutableData* bytes = files->contentsAtPath(file);
    NSString* text = bytes ? autoreleased(NSString::alloc()->initWithData_encoding(bytes, kUTF8Encoding)) : ""_ns;
    return LXListParser::listParserWithString(text)->parse();
  }
  NSMutableData* bytes = files->contentsAtPath("conf/conf.oak"_ns);
  if (!bytes || bytes->length() == 0) return nullptr;
  bytes->decryptWithKey(scrambleKey());
  Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(bytes));
  auto* compiled = cast<NSDictionary>(reader->decodeObject());
  auto* list = compiled ? cast<NSMutableArray>(compiled->objectForKey("Workspace"_ns)) : nullptr;
  return keepUntilPoolEnds(list);  // outlives the reader
}

NSMutableArray* OxWorkspace::readTopLevelList(NSString* file) {
  // The configuration text is compiled into its scrambled copy on every
  // start; without the text, the copy is what there is.
  NSMutableArray* list = readConfiguration(file);
  if (file && NSFileManager::defaultManager()->fileExistsAtPath(file)) {
    NSMutableDictionary* compiled = NSDictionary::dictionary();
    // Without a list the copy is still written, as a dictionary without the "Workspace" entry,
    // which readConfiguration later answers with null.
    if (list) compiled->setObject_forKey(list, "Workspace"_ns);
    writeScrambled(compiled, "conf/conf.oak"_ns);
  }
  return list;
}

// Enters a sheet in both collections: the dictionary serves the lookup by name, the list keeps the
// order of the configuration with rendered forms at its end. When two sheets carry the same name,
// the dictionary holds the later one while the list holds both. A sheet without a name is left out
// of both, since it could not be found by deltas or rights.
void OxWorkspace::addSheet(OxSheet* sheet) {
  if (!sheet) return;
  if (!sheet->name()) {
    NSLog("sheet definition without a name skipped");
    return;
  }
  sheets_->setObject_forKey(sheet, sheet->name());
  listOfSheets_->addObject(sheet);
}

OxWorkspace* OxWorkspace::initWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo) {
  return initWithFile_userInfo_loadStep(file, userInfo, nullptr);
}

// The order of the steps matters. The two collections exist before the first sheet, because sheets
// are made with this workspace as an argument. Forms are rendered once the form sheet is there,
// the groups are collected before firstStart needs their identifiers, and sheets are emptied last,
// when the user record that decides the rights has been made.
OxWorkspace* OxWorkspace::initWithFile_userInfo_loadStep(NSString* file, NSMutableDictionary* userInfo,
                                                         const OxWorkspaceLoadStep& step) {
  AutoreleasePool pool;
  // The seen-record store lies in the working directory itself.
  containerForSeen_ = adopt(LXContainer::alloc()->initWithName("_seen_"_ns));
  sheets_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(64));
  listOfSheets_ = adopt(NSMutableArray::alloc()->init());
  userInfo_ = userInfo;

  // The configuration's top-level list.
  NSMutableArray* list = readTopLevelList(file);

  // One sheet per entry, in order; "#" entries are comments. Each sheet
  // reads its records as it is made, which is the long part of a start.
  const auto isDefinition = [](NSObject* item) {
    // An element that is not a list, such as a bare word, is no definition either. The same test
    // is used for counting and for loading, so the total given to the step matches the sheets
    // attempted.
    auto* entry = cast<NSArray>(item);
    return entry && !OxIsText(entry->objectAtIndex(0), "#");
  };
  // Counted ahead so that the step can show progress. With three definitions it is called with 0
  // of 3, 1 of 3 and 2 of 3, each time before that sheet loads, and at the end with a null name
  // and 3 of 3. An attempted definition counts as loaded even if addSheet skips it for want of a
  // name.
  size_t total = 0, loaded = 0;
  if (list)
    for (NSObject* item : *list) total += isDefinition(item) ? 1 : 0;
  if (list) {
    for (NSObject* item : *list) {
      if (!isDefinition(item)) continue;
      auto* entry = cast<NSArray>(item);
      if (step) step(definitionName(entry), loaded, total);
      ++loaded;
      Ref<OxSheet> sheet = adopt(OxSheet::alloc()->initWithArray_workspace(entry, this));
      addSheet(sheet);
    }
  }
  if (step) step(nullptr, total, total);

  // Released forms become sheets of their own.
  renderReleasedForms();

  // The administrator and everybody group lists.
  NSMutableArray* administrators = NSMutableArray::array();
  NSMutableArray* everybody = NSMutableArray::array();
  collectGroups(administrators, everybody);

  // The first start puts the current user into the empty user sheet.
  OxSheet* users = sheetNamed("user"_ns);
  // An empty user sheet is the sign of a first start; a single row is enough to leave the sheet as
  // it is.
  if (users && users->matrix() && users->matrix()->numberOfRows() == 0) firstStart(administrators, everybody);

  // What the current user may no longer read goes.
  emptyUnreadableSheets();
  return this;
}

// Makes a sheet from each record of the form sheet whose status is exactly "released"; other
// states are passed over. Without a form sheet, or one without a matrix, there is nothing to
// render.
void OxWorkspace::renderReleasedForms() {
  OxSheet* forms = sheetNamed("form"_ns);
  OxMatrix* matrix = forms ? forms->matrix() : nullptr;
  if (!matrix) return;
  matrix->load();
  NSMutableArray* rows = matrix->allObjectsSorted();
  // Rendering adds sheets but never rows of the form sheet, so the count is
  // stable while we walk.
  const uint32_t n = rows->count();
  for (uint32_t row = 0; row < n; ++row) {
    auto* record = cast<NSDictionary>(rows->objectAtIndex(row));
    if (!record || !OxIsText(record->objectForKey("status"_ns), "released")) continue;
    // The row number handed over is the position in allObjectsSorted, so it has to be counted over
    // that list and not over the released records alone.
    Ref<OxSheet> sheet = adopt(OxFormDefinition::sheetForRow_matrix(static_cast<int32_t>(row), matrix));
    addSheet(sheet);
  }
}

// Collects record identifiers, not names, because the user record's "groups" field holds
// identifiers. Groups named "Admins" or "Designers" go to the first list, those named "All" to the
// second. The lists are appended to, and stay empty when there is no group sheet; firstStart then
// writes an empty groups field.
void OxWorkspace::collectGroups(NSMutableArray* administrators, NSMutableArray* everybody) {
  OxSheet* groups = sheetNamed("group"_ns);
  OxMatrix* matrix = groups ? groups->matrix() : nullptr;
  if (!matrix) return;
  for (NSObject* o : *matrix->allObjectsSorted()) {
    auto* group = cast<NSDictionary>(o);
    NSObject* name = group ? group->objectForKey("name"_ns) : nullptr;
    NSObject* id = group ? group->objectForKey(OxRecordIdKey()) : nullptr;
    if (!id) continue;
    if (OxIsText(name, "Admins") || OxIsText(name, "Designers")) administrators->addObject(id);
    if (OxIsText(name, "All")) everybody->addObject(id);
  }
}

// Writes the current user as the first record of the user sheet. The caller has made sure that the
// sheet and its matrix exist and that it has no rows, so row 0 is the new record. The identity is
// taken apart at the slashes and its first part at the blanks: "First Last/Unit/Company" gives
// firstName "First", lastName "Last", orgUnit "Unit" and company "Company".
void OxWorkspace::firstStart(NSArray* administrators, NSArray* everybody) {
  OxMatrix* matrix = sheetNamed("user"_ns)->matrix();
  NSString* identity = currentUserId();
  NSMutableArray* parts = identity ? identity->splitBy(NSCharacterSet::characterSetWithCharactersInString("/"_ns))
                                   : NSMutableArray::array();
  auto* namePart = cast<NSString>(parts->objectAtIndex(0));
  NSMutableArray* names = namePart ? namePart->split() : NSMutableArray::array();
  NSObject* firstName = names->objectAtIndex(0);
  NSObject* lastName = names->objectAtIndex(1);
  NSObject* orgUnit = parts->objectAtIndex(1);
  NSObject* company = parts->objectAtIndex(2);
  // Both parts have to match, so the identity ends in "/Demo/Admin". This one user gets the
  // administrators' groups and keeps the identifier of the new record; another user gets the
  // groups for everybody and brings the identifier from his key.
  const bool demoAdministrator = OxIsText(company, "Admin") && OxIsText(orgUnit, "Demo");
  NSLog("first admin: %s", demoAdministrator ? "yes" : "no");

  // The fields are set inside one transaction, so the record is stored with its names, groups and
  // stamp together.
  matrix->beginTransaction();
  matrix->setValue_inRow_column(firstName, 0, "firstName"_ns);
  matrix->setValue_inRow_column(lastName, 0, "lastName"_ns);
  matrix->setValue_inRow_column(company, 0, "company"_ns);
  matrix->setValue_inRow_column(orgUnit, 0, "orgUnit"_ns);
  matrix->setValue_inRow_column("manager"_ns, 0, "role"_ns);
  if (!demoAdministrator)
    matrix->setValue_inRow_column(userInfo_ ? userInfo_->objectForKey("UniqueID"_ns) : nullptr, 0, OxRecordIdKey());
  NSArray* groups = demoAdministrator ? administrators : everybody;
  // The identifiers are joined by blanks, as in "g1 g2". currentUserGroups and rolesForUserRecord
  // split the field the same way, so an identifier must not contain a blank.
  matrix->setValue_inRow_column(groups->componentsJoinedByString(" "_ns), 0, "groups"_ns);
  // The record's stamp as a save would write it: made and last changed by
  // this user, now, under the identifier the user has from now on (the
  // demo administrator's is the new record's). Stored without sending, the
  // record would otherwise name no one as its modifier.
  NSObject* ownId = demoAdministrator ? matrix->valueInRow_column(0, OxRecordIdKey())
                                      : (userInfo_ ? userInfo_->objectForKey("UniqueID"_ns) : nullptr);
  NSDate* now = NSDate::date();
  for (NSString* key : {OxCreatorKey(), OxModifierKey()}) matrix->setValue_inRow_column(identity, 0, key);
  for (NSString* key : {OxCreatorIdKey(), OxModifierIdKey()}) matrix->setValue_inRow_column(ownId, 0, key);
  for (NSString* key : {OxCreatedKey(), OxModifiedKey()}) matrix->setValue_inRow_column(now, 0, key);
  matrix->commitTransaction_(false);

  // The demo administrator's key learns the identifier of the record just made and is written back
  // to its file. From then on currentUserRow can find the record by identifier and no longer
  // depends on the names. This has to follow the writes above, since the identifier belongs to the
  // new row.
  if (demoAdministrator && userInfo_) {
    userInfo_->setObject_forKey(matrix->valueInRow_column(0, OxRecordIdKey()), "UniqueID"_ns);
    writeScrambled(userInfo_, "userkey/admin.ouk"_ns);
  }
}

OxSheet* OxWorkspace::sheetNamed(NSString* name) {
  return (name && sheets_) ? cast<OxSheet>(sheets_->objectForKey(name)) : nullptr;
}

// Null refreshes every sheet in the dictionary, since no sheet equals it; emptyUnreadableSheets
// uses it that way.
void OxWorkspace::refreshSheetsExceptThisOne(OxSheet* sheet) {
  sheets_->forEach([&](NSObject*, NSObject* o) {
    if (o != sheet) cast<OxSheet>(o)->refresh();
  });
}

// ---- identity ---------------------------------------------------------------------

NSString* OxWorkspace::identityOfUserRecord(NSDictionary* record) {
  if (!record) return nullptr;
  // Gives "First Last/Unit/Company". A missing value becomes the word "(null)", so a record
  // without orgUnit reads "First Last/(null)/Company". The text is compared as a whole with the
  // identity in the user's key, hence the order and the separators must stay as they are.
  return NSString::stringWithFormat(
      "%s %s/%s/%s", OxTextOf(record->objectForKey("firstName"_ns)), OxTextOf(record->objectForKey("lastName"_ns)),
      OxTextOf(record->objectForKey("orgUnit"_ns)), OxTextOf(record->objectForKey("company"_ns)));
}

NSString* OxWorkspace::currentUserId() {
  return userInfo_ ? cast<NSString>(userInfo_->objectForKey("UserID"_ns)) : nullptr;
}

// Joins identity and identifier with a hyphen, in the same form addresseeOfUserRecord gives a
// record, so the two can be compared as texts. Without a key the answer is "(null)-(null)" rather
// than null.
NSString* OxWorkspace::currentUserUniqueId() {
  NSObject* uid = userInfo_ ? userInfo_->objectForKey("UniqueID"_ns) : nullptr;
  return NSString::stringWithFormat("%s-%s", OxTextOf(currentUserId()), OxTextOf(uid));
}

NSMutableArray* OxWorkspace::allUsers() {
  NSMutableArray* users = NSMutableArray::array();
  OxSheet* sheet = sheetNamed("user"_ns);
  if (!sheet || !sheet->matrix()) return users;
  for (NSObject* o : *sheet->matrix()->allObjectsSorted())
    users->addObject(identityOfUserRecord(cast<NSDictionary>(o)));
  return users;
}

// The addressee texts of the users in sorted order. They differ from allUsers in the identifier at
// the end, which keeps two users with the same names apart.
NSMutableArray* OxWorkspace::allUsersWithUniqueID() {
  NSMutableArray* users = NSMutableArray::array();
  OxSheet* sheet = sheetNamed("user"_ns);
  if (!sheet || !sheet->matrix()) return users;
  for (NSObject* o : *sheet->matrix()->allObjectsSorted()) {
    auto* record = cast<NSDictionary>(o);
    users->addObject(addresseeOfUserRecord(record));
  }
  return users;
}

// Takes the current user out by comparing texts. Users who share names, unit and company have the
// same text here; where that matters, the list with unique identifiers tells them apart.
NSMutableArray* OxWorkspace::allOtherUsers() {
  NSMutableArray* users = allUsers();
  if (NSString* me = currentUserId()) users->removeObject(me);
  return users;
}

NSMutableArray* OxWorkspace::allOtherUsersWithUniqueID() {
  NSMutableArray* users = allUsersWithUniqueID();
  users->removeObject(currentUserUniqueId());
  return users;
}

// ---- the current user's records -------------------------------------------------------

int32_t OxWorkspace::currentUserRow() {
  // The row with the key's unique identifier, whatever its names are now.
  if (auto* id = userInfo_ ? cast<NSString>(userInfo_->objectForKey("UniqueID"_ns)) : nullptr) {
    OxSheet* users = sheetNamed("user"_ns);
    NSArray* rows = users && users->matrix() ? users->matrix()->allObjectsSorted() : nullptr;
    // Row numbers are positions in allObjectsSorted, the same numbering valueInRow_column is given
    // by the callers. The number holds until the order or the set of rows changes, so it should be
    // used at once and not be kept.
    for (uint32_t row = 0; rows && row < rows->count(); ++row) {
      auto* record = cast<NSDictionary>(rows->objectAtIndex(row));
      if (record && id->isEqual(record->objectForKey(OxRecordIdKey()))) return static_cast<int32_t>(row);
    }
  }
  // Second attempt, for a key without an identifier or one that no record carries: the identity is
  // taken apart as in firstStart and compared with the four name fields.
  NSString* identity = currentUserId();
  NSMutableArray* parts = identity ? identity->splitBy(NSCharacterSet::characterSetWithCharactersInString("/"_ns))
                                   : NSMutableArray::array();
  auto* namePart = cast<NSString>(parts->objectAtIndex(0));
  NSMutableArray* names = namePart ? namePart->split() : NSMutableArray::array();
  NSObject* firstName = names->objectAtIndex(0);
  NSObject* lastName = names->objectAtIndex(1);
  NSObject* orgUnit = parts->objectAtIndex(1);
  NSObject* company = parts->objectAtIndex(2);

  OxSheet* sheet = sheetNamed("user"_ns);
  OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
  // A match needs all four parts. An identity with a part missing skips the search and goes
  // straight to the alert.
  if (matrix && firstName && lastName && orgUnit && company) {
    const uint32_t n = matrix->numberOfRows();
    for (uint32_t row = 0; row < n; ++row) {
      auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(row));
      // A field the record lacks counts as different, so an incomplete record is not taken for the
      // user.
      auto equal = [&](const char* key, NSObject* value) {
        NSObject* v = record->objectForKey(NSString::stringWithUTF8String(key));
        return v && v->isEqual(value);
      };
      if (equal("firstName", firstName) && equal("lastName", lastName) && equal("orgUnit", orgUnit) &&
          equal("company", company))
        return static_cast<int32_t>(row);
    }
  }
  // Without a record the user has no rights to work with, so the program asks to end. Termination
  // can be refused and the call then returns; the -1 below is for that case, and the callers test
  // for it.
  OxRunAlert(OxLocalizedString("error"), OxLocalizedString("nouserrow_error"), nullptr, nullptr);
  OxTerminateApplication();
  return -1;
}

NSObject* OxWorkspace::currentUserRole() {
  const int32_t row = currentUserRow();
  OxSheet* sheet = sheetNamed("user"_ns);
  return (row >= 0 && sheet) ? sheet->matrix()->valueInRow_column(row, "role"_ns) : nullptr;
}

// Answers the names of the groups, while the user record stores their identifiers. An identifier
// whose group no longer exists, or whose group has no name, is left out without a message.
NSMutableArray* OxWorkspace::currentUserGroups() {
  NSMutableArray* names = NSMutableArray::array();
  const int32_t row = currentUserRow();
  OxSheet* users = sheetNamed("user"_ns);
  OxSheet* groups = sheetNamed("group"_ns);
  if (row < 0 || !users) return names;
  auto* value = cast<NSString>(users->matrix()->valueInRow_column(row, "groups"_ns));
  if (!value || !groups) return names;
  for (NSObject* id : *value->split()) {
    NSDictionary* group = groups->matrix()->objectWithRecordId(cast<NSString>(id));
    NSObject* name = group ? group->objectForKey("name"_ns) : nullptr;
    if (name) names->addObject(name);
  }
  return names;
}

// Follows the chain from user to groups to roles and answers role names. A user with groups "g1
// g2" gets the roles listed in both records, and a role reached twice appears once because the
// result is a set. An empty set follows when the group or role sheet is missing.
NSMutableSet* OxWorkspace::rolesForCurrentUser() {
  NSMutableSet* roles = NSMutableSet::set();
  NSMutableArray* groupNames = currentUserGroups();
  OxSheet* groups = sheetNamed("group"_ns);
  OxSheet* roleSheet = sheetNamed("role"_ns);
  if (!groups || !roleSheet) return roles;
  for (NSObject* groupName : *groupNames) {
    // The search goes by the group's name and not by its identifier, so groups that share a name
    // add up their roles. rolesForUserRecord does the same for other users; the two have to agree,
    // or a user's own view of his rights differs from the one by which his changes are judged.
    for (NSObject* g : *groups->matrix()->objectsWithValue_inColumn(groupName, "name"_ns)) {
      auto* list = cast<NSString>(cast<NSDictionary>(g)->objectForKey("roles"_ns));
      if (!list) continue;
      for (NSObject* id : *list->split()) {
        NSDictionary* role = roleSheet->matrix()->objectWithRecordId(cast<NSString>(id));
        NSObject* name = role ? role->objectForKey("name"_ns) : nullptr;
        if (name) roles->addObject(name);
      }
    }
  }
  return roles;
}

// Ranks the role words so that they can be compared as numbers: "manager" gives 4, "depositor"
// gives 1. Null and unknown words give 0, below the lowest named role.
int32_t OxWorkspace::roleWithString(NSObject* text) {
  if (OxIsText(text, "manager")) return 4;
  if (OxIsText(text, "editor")) return 3;
  if (OxIsText(text, "author")) return 2;
  if (OxIsText(text, "depositor")) return 1;
  return 0;
}

// ---- rights -------------------------------------------------------------------------

bool OxWorkspace::currentUserCanDoAction_inSheet(NSString* action, OxSheet* sheet) {
  if (!sheet) return false;
  AutoreleasePool pool;
  NSMutableSet* granted = sheet->rolesForAction(action);
  for (NSObject* role : *rolesForCurrentUser()->allObjects())
    if (granted->member(role)) return true;
  return false;
}

bool OxWorkspace::currentUserCanDo(const char* action, OxSheet* sheet) {
  return currentUserCanDoAction_inSheet(NSString::stringWithUTF8String(action), sheet);
}

bool OxWorkspace::currentUserCanUpdate(OxSheet* sheet) { return currentUserCanDo("update", sheet); }

bool OxWorkspace::currentUserCanUpdateOwn(OxSheet* sheet) { return currentUserCanDo("updateown", sheet); }

bool OxWorkspace::currentUserCanRemove(OxSheet* sheet) { return currentUserCanDo("remove", sheet); }

bool OxWorkspace::currentUserCanRemoveOwn(OxSheet* sheet) { return currentUserCanDo("removeown", sheet); }

// A stronger right includes the weaker ones: update or updateown allows depositing, and depositing
// or removing allows reading, and reading allows seeing. A sheet that grants a role nothing but
// "removeown" can therefore be read and seen by it, but takes no deposit from it.
// rightsOfRoles_inSheet repeats this chain for other users and has to be changed together with
// these methods.
bool OxWorkspace::currentUserCanDeposit(OxSheet* sheet) {
  return currentUserCanUpdate(sheet) || currentUserCanUpdateOwn(sheet) || currentUserCanDo("deposit", sheet);
}

bool OxWorkspace::currentUserCanRead(OxSheet* sheet) {
  return currentUserCanDeposit(sheet) || currentUserCanRemove(sheet) || currentUserCanRemoveOwn(sheet) ||
         currentUserCanDo("read", sheet);
}

bool OxWorkspace::currentUserCanSee(OxSheet* sheet) {
  return currentUserCanRead(sheet) || currentUserCanDo("see", sheet);
}

// ---- seen marks -------------------------------------------------------------------------

NSMutableDictionary* OxWorkspace::setsForSeen() {
  // Read from the container on the first call and kept afterwards; later calls answer the same
  // dictionary. A container without one gives a fresh empty dictionary. Changes made to it stay in
  // memory until saveSetsForSeen.
  if (!setsForSeen_) {
    AutoreleasePool pool;
    NSMutableArray* stored = containerForSeen_ ? containerForSeen_->query(NSMutableDictionary::classObject()) : nullptr;
    auto* first = stored ? cast<NSMutableDictionary>(stored->objectAtIndex(0)) : nullptr;
    if (first)
      setsForSeen_ = first;
    else
      setsForSeen_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  }
  return setsForSeen_;
}

// The set is created and entered on first request, so a caller can add marks to the answer
// directly and they belong to the dictionary that is saved. Null is answered for a null name
// alone.
NSMutableSet* OxWorkspace::setForSeenForKey(NSString* name) {
  if (!name) return nullptr;
  NSMutableDictionary* sets = setsForSeen();
  auto* set = cast<NSMutableSet>(sets->objectForKey(name));
  if (!set) {
    Ref<NSMutableSet> created = adopt(NSMutableSet::alloc()->init());
    sets->setObject_forKey(created, name);
    set = created;
  }
  return set;
}

// Goes through setsForSeen and not through the member, so that a save before the first read loads
// the stored marks first instead of writing an empty dictionary over them.
void OxWorkspace::saveSetsForSeen() {
  if (containerForSeen_) containerForSeen_->set(setsForSeen());
}

// ---- deltas ---------------------------------------------------------------------------------

void OxWorkspace::setUpPool() {
  AutoreleasePool pool;
  pool_ = adopt(LXPool::alloc()->initWithName(scrambleKey()));
  pool_->setDelegate(this);
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  transceiver->registerPool(pool_);
  transceiver->setUser(LXUser::userWithString(currentUserUniqueId()));
  // A change set aside or not queued is found on the transceiver's thread
  // (or the saving one); the user interface shows it from the main thread.
  transceiver->setProblemHandler([](NSString* message) { OxShowSyncProblem(message); });
}

// Sets up the exchange in a fixed order: first the pool, then the host, the clearing of the queue,
// and the transceiver's thread. Changes that waited are processed last, since rebuilding them
// needs the pool.
void OxWorkspace::startTransceiver() {
  AutoreleasePool pool;
  setUpPool();
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  // The file names the host, with blanks around it trimmed. Without the file the member keeps its
  // value and is passed to the thread as it is.
  NSMutableData* host = NSFileManager::defaultManager()->contentsAtPath("transceiver.txt"_ns);
  if (host) {
    NSString* text = autoreleased(NSString::alloc()->initWithData_encoding(host, kUTF8Encoding));
    transceiverHost_ = text->trim();
  }
  // Has to come before the thread starts, because the running transceiver could otherwise send a
  // change whose save did not end.
  forgetDeltasOfAnUnfinishedSave();
  NSThread::detachNewThreadSelector_toTarget_withObject("runWithHost:", transceiver, transceiverHost_);
  // What the other users may read now is what later changes are compared
  // with; kept deltas whose sheet has appeared are applied.
  updateReaders(false);
  processKeptDeltas();
  processHeldChanges();
}

// Walks the outgoing queue from the newest delta to the oldest and removes this user's deltas
// whose change the matrix does not hold. It stops at the first one that is held. With the
// identifiers 5, 6 and 7, where 7 is not held and 6 is, 7 is removed and 5 is not looked at.
// Deltas from other senders, for sheets without a matrix here or with another action are passed
// over and do not end the walk.
void OxWorkspace::forgetDeltasOfAnUnfinishedSave() {
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  NSString* me = currentUserUniqueId();
  if (!queue || !me) return;
  AutoreleasePool pool;
  const std::vector<int32_t> ids = queue->identifiersAfter(-1);
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    AutoreleasePool perDelta;
    LXDelta* delta = queue->deltaWithId(*id);
    auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
    if (!contents || !delta->sender() || !me->isEqual(delta->sender()->description())) continue;
    OxSheet* sheet = sheetNamed(cast<NSString>(contents->objectForKey("sheet"_ns)));
    OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
    if (!matrix) continue;
    NSObject* action = contents->objectForKey("action"_ns);
    bool held;
    if (OxIsText(action, "set")) {
      // Held when the record here carries the change's modification time
      // or a later one (a change taken after it).
      auto* sent = cast<NSDictionary>(contents->objectForKey("object"_ns));
      auto* recordId = sent ? cast<NSString>(sent->objectForKey(OxRecordIdKey())) : nullptr;
      NSDictionary* here = recordId ? matrix->objectWithRecordId(recordId) : nullptr;
      // With a sent time of 100, a record here at 100 or 120 counts as held; one at 90, or no
      // record at all, means the save did not end.
      held = here && OxHeldChanges::timeOfRecord(here) >= OxHeldChanges::timeOfRecord(sent);
    } else if (OxIsText(action, "delete")) {
      auto* recordId = cast<NSString>(contents->objectForKey("objectId"_ns));
      // A removal is held when the record is gone. A delta that names no record also counts as
      // held, so it ends the walk and stays in the queue.
      held = !recordId || !matrix->objectWithRecordId(recordId);
    } else {
      continue;
    }
    // Every save before the newest held one has ended.
    if (held) return;
    NSLog("a change to %s %s did not end before the last stop: it is not sent", OxTextOf(sheet->name()),
          OxTextOf(action));
    queue->removeDeltaWithId(*id);
  }
}

void OxWorkspace::startDataServer() {
  NSThread::detachNewThreadSelector_toTarget_withObject("runDataServer", this, nullptr);
}

// Body of the thread started by startDataServer, entered by its name. The thread stays in the loop
// as long as listen answers true and ends with the first false. The argument is what a thread's
// entry receives and is not used.
void OxWorkspace::runDataServer(NSObject*) {
  NSLog("starting data server");
  Ref<OxDataServer> server = adopt(OxDataServer::alloc()->initWithPort(OxDataServer::kDefaultPort));
  while (server->listen()) {
  }
}

// The store behind the outgoing queue, which pushSheet_toUser_step needs to put many deltas under
// one flush. Null when the transceiver has no queue.
LXContainer* OxWorkspace::outgoingQueue() {
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  return queue ? queue->container() : nullptr;
}

// Creates a separate delta for each addressee around the same contents. The addressees are texts
// as addresseeOfUserRecord builds them. Before setUpPool has run the change is logged and not
// sent, and it is not remembered for later.
void OxWorkspace::postToOtherUsers(NSDictionary* contents, NSArray* users) {
  if (!pool_) {
    NSLog("no delta pool yet: change not sent");
    return;
  }
  LXUser* me = LXUser::userWithString(currentUserUniqueId());
  for (NSObject* text : *users) {
    // A pool of its own for each turn, so that a long list of addressees does not pile up deltas
    // until the end.
    AutoreleasePool inner;
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(pool_, me, contents);
    delta->postTo(LXUser::userWithString(cast<NSString>(text)));
  }
}

// ---- any user's rights ------------------------------------------------------------------

NSMutableDictionary* OxWorkspace::userRecordForUniqueIdentity(NSString* identity) {
  OxSheet* users = sheetNamed("user"_ns);
  if (!identity || !users || !users->matrix()) return nullptr;
  // The unique identifier alone names the user: the names may have changed
  // since (a renamed user), and two users may share them.
  LXUser* user = LXUser::userWithString(identity);
  NSString* id = user ? user->uniqueId() : nullptr;
  return id && id->length() > 0 ? users->matrix()->objectWithRecordId(id) : nullptr;
}

// Finds the record by identifier and then by identity, like currentUserRow, but stays silent when
// there is none: no alert, no termination, just null. This makes it fit for work in the background
// and during the start.
NSMutableDictionary* OxWorkspace::currentUserRecord() {
  OxSheet* users = sheetNamed("user"_ns);
  if (!users || !users->matrix()) return nullptr;
  auto* id = userInfo_ ? cast<NSString>(userInfo_->objectForKey("UniqueID"_ns)) : nullptr;
  if (NSMutableDictionary* mine = id ? users->matrix()->objectWithRecordId(id) : nullptr) return mine;
  return userRecordForIdentity(currentUserId());
}

// Compares the complete identity text. When several records have the same names, unit and company,
// the first in sorted order is answered, which is why the search by unique identifier comes first
// elsewhere.
NSMutableDictionary* OxWorkspace::userRecordForIdentity(NSString* identity) {
  OxSheet* users = sheetNamed("user"_ns);
  if (!identity || !users || !users->matrix()) return nullptr;
  for (NSObject* o : *users->matrix()->allObjectsSorted()) {
    auto* record = cast<NSMutableDictionary>(o);
    if (record && identityOfUserRecord(record)->isEqualToString(identity)) return record;
  }
  return nullptr;
}

// The walk of rolesForCurrentUser for a given record, including the detour over the group's name.
// A null record or one without groups gives the empty set, and with it no rights.
NSMutableSet* OxWorkspace::rolesForUserRecord(NSDictionary* user) {
  NSMutableSet* roles = NSMutableSet::set();
  OxSheet* groups = sheetNamed("group"_ns);
  OxSheet* roleSheet = sheetNamed("role"_ns);
  auto* list = user ? cast<NSString>(user->objectForKey("groups"_ns)) : nullptr;
  if (!list || !groups || !roleSheet) return roles;
  for (NSObject* id : *list->split()) {
    NSDictionary* group = groups->matrix()->objectWithRecordId(cast<NSString>(id));
    NSObject* groupName = group ? group->objectForKey("name"_ns) : nullptr;
    if (!groupName) continue;
    for (NSObject* g : *groups->matrix()->objectsWithValue_inColumn(groupName, "name"_ns)) {
      auto* roleIds = cast<NSString>(cast<NSDictionary>(g)->objectForKey("roles"_ns));
      if (!roleIds) continue;
      for (NSObject* roleId : *roleIds->split()) {
        NSDictionary* role = roleSheet->matrix()->objectWithRecordId(cast<NSString>(roleId));
        NSObject* name = role ? role->objectForKey("name"_ns) : nullptr;
        if (name) roles->addObject(name);
      }
    }
  }
  return roles;
}

// Combines the user, group and role matrices into an object that answers which roles someone had
// at a given time. A missing sheet is passed as null. The memo is handed along so that repeated
// questions can share its results; it may be empty.
OxRightsAsOf OxWorkspace::rightsAsOf() {
  auto matrixOf = [this](const char* name) {
    OxSheet* sheet = sheetNamed(NSString::stringWithUTF8String(name));
    return sheet ? sheet->matrix() : nullptr;
  };
  return OxRightsAsOf(matrixOf("user"), matrixOf("group"), matrixOf("role"), rightsMemo_.get());
}

// The rights a set of roles gives in a sheet, with stronger rights including weaker ones. The
// order of the assignments matters, since deposit is built from the update rights, read from
// deposit and the removal rights, and see from read. A role with nothing but "update" gets update,
// deposit, read and see, but neither removal right. Null roles or a null sheet give no right.
OxRights OxWorkspace::rightsOfRoles_inSheet(NSSet* roles, OxSheet* sheet) {
  OxRights r;
  if (!roles || !sheet) return r;
  AutoreleasePool pool;
  auto holds = [&](const char* action) {
    NSMutableSet* granted = sheet->rolesForAction(NSString::stringWithUTF8String(action));
    for (NSObject* role : *roles->allObjects())
      if (granted->member(role)) return true;
    return false;
  };
  r.update = holds("update");
  r.updateOwn = holds("updateown");
  r.remove = holds("remove");
  r.removeOwn = holds("removeown");
  r.deposit = r.update || r.updateOwn || holds("deposit");
  r.read = r.deposit || r.remove || r.removeOwn || holds("read");
  r.see = r.read || holds("see");
  return r;
}

namespace {

// The sheet that owns the records a sheet shows: itself, or its source's
// sheet.
OxSheet* primaryOf(OxSheet* sheet) {
  // A sheet may show the rows of another sheet's matrix; the source then leads to the owner.
  // Rights and the special treatment of sheets go by the owner, so that a view cannot be treated
  // differently from the records it shows.
  OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
  OxSheet* owner = (matrix && matrix->source()) ? matrix->source()->sheet() : nullptr;
  return owner ? owner : sheet;
}

// The name of the sheet that owns the records a sheet shows.
NSString* primaryNameOf(OxSheet* sheet) {
  OxSheet* owner = primaryOf(sheet);
  return owner ? owner->name() : nullptr;
}

// True for a sheet that holds its own records, and for one without a matrix. The lists of readers
// keep to primary sheets, so a sheet and its views are not pushed or emptied twice.
bool isPrimary(OxSheet* sheet) { return sheet && (!sheet->matrix() || !sheet->matrix()->source()); }

}  // namespace

// These sheets describe the workspace itself: users, groups, roles and forms. The name of the
// owning sheet is tested, so a view of the user sheet counts as well. Their records go to each
// user whatever his rights, because every copy needs them to judge the others' changes.
bool OxWorkspace::isWorkspaceSheet(OxSheet* sheet) {
  NSString* name = primaryNameOf(sheet);
  return OxIsText(name, "user") || OxIsText(name, "group") || OxIsText(name, "role") || OxIsText(name, "form") ||
         OxIsText(name, "formfield");
}

bool OxWorkspace::isMessageSheet(OxSheet* sheet) {
  NSString* name = primaryNameOf(sheet);
  return OxIsText(name, "message");
}

// A record is the user's own by his identifier or by his identity text, and both are handed to the
// judgement. An absent user owns nothing.
bool OxWorkspace::isRecord_ownOfUserRecord(NSDictionary* record, NSDictionary* user) {
  if (!user) return false;
  return OxIncomingChange::isOwnRecord(record, user->objectForKey(OxRecordIdKey()), identityOfUserRecord(user));
}

// Without a user record there is no identifier to compare, and the identity from the key has to
// do.
bool OxWorkspace::isRecordOwnOfCurrentUser(NSDictionary* record) {
  if (NSDictionary* mine = currentUserRecord()) return isRecord_ownOfUserRecord(record, mine);
  return OxIncomingChange::isOwnRecord(record, nullptr, currentUserId());
}

// Decides whether a user's copy should hold a record, which settles both who receives a change and
// what a push sends. Workspace sheets are held by all users. A message is held by the user named
// in "whom" and by its author. Other sheets go by the right to see, asked of the sheet that owns
// the records. The record matters for messages alone, so a push may ask about an ordinary sheet
// with null.
bool OxWorkspace::userRecord_holdsRecord_inSheet(NSDictionary* user, NSDictionary* record, OxSheet* sheet) {
  if (!user || !sheet) return false;
  if (isWorkspaceSheet(sheet)) return true;
  if (isMessageSheet(sheet)) {
    NSObject* whom = record ? record->objectForKey("whom"_ns) : nullptr;
    NSObject* id = user->objectForKey(OxRecordIdKey());
    return (whom && id && whom->isEqual(id)) || isRecord_ownOfUserRecord(record, user);
  }
  return rightsOfRoles_inSheet(rolesForUserRecord(user), primaryOf(sheet)).see;
}

// Goes through the users and keeps those whose copy should hold the record. The rights are taken
// as they stand at the moment of the call, so a user who gained the right to see since the last
// change is included.
NSMutableArray* OxWorkspace::addresseesOfRecord_inSheet(NSDictionary* record, OxSheet* sheet) {
  NSMutableArray* addressees = NSMutableArray::array();
  OxSheet* users = sheetNamed("user"_ns);
  if (!sheet || !users || !users->matrix()) return addressees;
  NSString* me = currentUserUniqueId();
  bool skippedMe = false;
  for (NSObject* o : *users->matrix()->allObjectsSorted()) {
    auto* user = cast<NSDictionary>(o);
    if (!user) continue;
    NSString* unique = addresseeOfUserRecord(user);
    if (!skippedMe && unique->isEqualToString(me)) {  // as allOtherUsersWithUniqueID: the first one only
      skippedMe = true;
      continue;
    }
    if (userRecord_holdsRecord_inSheet(user, record, sheet)) addressees->addObject(unique);
  }
  return addressees;
}

// An administrator is whoever may update the user sheet. Neither the name of a group nor the role
// field of the record enters into it.
bool OxWorkspace::currentUserIsAdministrator() {
  NSMutableDictionary* me = currentUserRecord();
  return me && rightsOfRoles_inSheet(rolesForUserRecord(me), sheetNamed("user"_ns)).update;
}

// ---- conflicts and refusals ----------------------------------------------------------------

OxConflictList* OxWorkspace::conflictList() {
  if (!conflicts_) conflicts_ = adopt(OxConflictList::alloc()->initWithName("_conflicts_"_ns));
  return conflicts_;
}

OxRefusedList* OxWorkspace::refusedList() {
  if (!refused_) refused_ = adopt(static_cast<OxRefusedList*>(OxRefusedList::alloc()->initWithName("_refused_"_ns)));
  return refused_;
}

NSMutableArray* OxWorkspace::setAsideChanges() {
  LXSetAside* setAside = LXTransceiver::defaultTransceiver()->setAside();
  return setAside ? setAside->entries() : NSMutableArray::array();
}

// The entry is one of those setAsideChanges answers; its number identifies the change to the
// transceiver. An entry without the number is answered with false.
bool OxWorkspace::offerSetAsideChangeAgain(NSDictionary* entry) {
  auto* id = entry ? cast<NSNumber>(entry->objectForKey("identifier"_ns)) : nullptr;
  return id && LXTransceiver::defaultTransceiver()->offerAgain(id->intValue());
}

OxChangeList* OxWorkspace::keptDeltas() {
  if (!kept_) kept_ = adopt(OxChangeList::alloc()->initWithName("_kept_"_ns));
  return kept_;
}

OxHeldChanges* OxWorkspace::heldChanges() {
  if (!held_) held_ = adopt(static_cast<OxHeldChanges*>(OxHeldChanges::alloc()->initWithName("_held_"_ns)));
  return held_;
}

void OxWorkspace::processHeldChanges() { processHeldChangesAt(OxConflictList::stampTimeOfDate(NSDate::date())); }

void OxWorkspace::processHeldChangesAt(double now) {
  // judgingHeld_ does two things. It keeps a second run from starting while this one is judging,
  // and it tells processDeltaOnMainThread not to hold a change again that has just come due.
  if (judgingHeld_ || heldChanges()->count() == 0) return;
  AutoreleasePool pool;
  judgingHeld_ = true;
  // takeDue takes the entries out of the list, so the array is retained here for the length of the
  // loop. Changes that are not due stay where they are.
  Ref<NSMutableArray> due = retainRef(heldChanges()->takeDue(now));
  for (NSObject* o : *due) {
    auto* entry = cast<NSMutableDictionary>(o);
    AutoreleasePool inner;
    // The delta is rebuilt from the stored sender and contents and takes the same path as a fresh
    // one. The sender's rights are therefore checked when the change is judged and not when it was
    // held.
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(
        pool_, LXUser::userWithString(cast<NSString>(entry->objectForKey("sender"_ns))),
        entry->objectForKey("contents"_ns));
    // Taken out of the list when judged; one that cannot be judged yet
    // (its history cannot be written) goes back.
    if (!processDeltaOnMainThread(delta)) heldChanges()->addEntry(entry);
  }
  judgingHeld_ = false;
}

// Keeps the times of this user's own changes from running backwards, for applySet refuses a change
// older than one already taken from the same sender. If the histories end at 500 and the clock
// proposes 480, the answer is 500; a later proposal of 510 gives 510. Equal times are possible,
// smaller ones are not.
double OxWorkspace::nextOwnStampTime(double proposed) {
  // A negative value means that the histories have not been read yet. The first call looks through
  // the sheets for the latest time of this user, so the order also holds across a restart with the
  // clock set back.
  if (lastOwnStamp_ < 0) {
    lastOwnStamp_ = 0;
    NSString* me = currentUserUniqueId();
    if (sheets_)
      sheets_->forEach([&](NSObject*, NSObject* value) {
        auto* sheet = cast<OxSheet>(value);
        OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
        if (matrix && matrix->fieldHistory())
          lastOwnStamp_ = std::max(lastOwnStamp_, matrix->fieldHistory()->latestTimeOf(me->view()));
      });
  }
  lastOwnStamp_ = std::max(lastOwnStamp_, proposed);
  return lastOwnStamp_;
}

// Settles a listed conflict with the value that lost or with the one the record has now. If the
// record, its sheet or the field's name is gone there is nothing left to choose, and the entry is
// just removed.
void OxWorkspace::resolveConflict_takeOther(NSMutableDictionary* entry, bool takeOther) {
  if (!entry) return;
  AutoreleasePool pool;
  // Removing the entry from the list may give up the last other hold on it.
  Ref<NSMutableDictionary> keep = retainRef(entry);
  OxSheet* sheet = sheetNamed(cast<NSString>(entry->objectForKey("sheet"_ns)));
  auto* recordId = cast<NSString>(entry->objectForKey("record"_ns));
  auto* field = cast<NSString>(entry->objectForKey("field"_ns));
  OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
  NSMutableDictionary* record = matrix ? matrix->objectWithRecordId(recordId) : nullptr;
  if (!record || !field) {
    conflictList()->removeEntry(entry);
    return;
  }
  NSObject* value = takeOther ? entry->objectForKey("lostValue"_ns) : record->objectForKey(field);
  const int32_t row = matrix->rowForObjectUnlocked(record);
  if (row < 0) return;
  // Settled by a new change, which every copy lists alike: it wins over
  // the field's holder (whose value, when kept, is listed as not lost).
  matrix->beginTransaction();
  // Keeping the present value writes what the record already holds. The final false is there for
  // that case: the choice has to become a change even though the value is the same.
  matrix->setValue_inRow_column_onlyChangedFields(value, static_cast<uint32_t>(row), field, false);
  matrix->commitTransaction_(true);
  sheet->refresh();
}

// The common end of refused changes: it logs the refusal, lists it and, when the refused change
// was this user's own, tells him. The sheet may be null when the delta could not be matched to
// one; the name from the delta then stands in. A record name that is not a string appears in the
// log but is listed as null.
void OxWorkspace::refuse(OxSheet* sheet, NSString* sheetName, NSObject* record, NSString* sender, NSString* reason,
                         NSArray* fields) {
  NSString* name = sheet ? sheet->name() : sheetName;
  NSLog("refused change from %s to %s %s: %s", OxTextOf(sender), OxTextOf(name), OxTextOf(record), OxTextOf(reason));
  refusedList()->addRefusal(name, cast<NSString>(record), sender, reason, fields);
  // The sender's own copy: the user learns that his change did not stand.
  NSString* me = currentUserUniqueId();
  // The text is made from the last entry of the list, which is the refusal just added; nothing may
  // be added between the two calls.
  if (sender && me && sender->isEqual(me))
    OxShowNotice(textOfRefusal(cast<NSDictionary>(refusedList()->entries()->lastObject())));
}

// Makes a short name for a record from its first two fields, in the sheet's order, that hold a
// nonempty string. With number "", title "Offer" and note "urgent" the text is "Offer urgent".
// Numbers and dates are not strings and are passed over. If nothing is found, the identifier
// stands in, and without one the empty text.
NSString* OxWorkspace::displayTextOfRecord_inSheet(NSString* recordId, OxSheet* sheet) {
  OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
  NSDictionary* record = matrix && recordId ? matrix->objectWithRecordId(recordId) : nullptr;
  std::string shown;
  int taken = 0;
  if (record && sheet->fields())
    for (NSObject* d : *sheet->fields()) {
      auto* definition = cast<NSArray>(d);
      auto* field = definition && definition->count() ? cast<NSString>(definition->objectAtIndex(0)) : nullptr;
      auto* value = field ? cast<NSString>(record->objectForKey(field)) : nullptr;
      if (!value || value->length() == 0) continue;
      if (!shown.empty()) shown += ' ';
      shown += value->view();
      if (++taken == 2) break;
    }
  if (shown.empty()) return recordId ? recordId : ""_ns;
  return NSString::stringWithUTF8String(shown.c_str());
}

// For another sender's change the plain reason is enough. For this user's own change the text also
// says which record and which fields are meant, since he has to recognise his work.
NSString* OxWorkspace::textOfRefusal(NSDictionary* entry) {
  if (!entry) return nullptr;
  auto* reason = cast<NSString>(entry->objectForKey("reason"_ns));
  NSObject* sender = entry->objectForKey("sender"_ns);
  NSString* me = currentUserUniqueId();
  if (!sender || !me || !sender->isEqual(me)) return reason;
  OxSheet* sheet = sheetNamed(cast<NSString>(entry->objectForKey("sheet"_ns)));
  NSString* record = displayTextOfRecord_inSheet(cast<NSString>(entry->objectForKey("record"_ns)), sheet);
  auto* fields = cast<NSArray>(entry->objectForKey("fields"_ns));
  // A refusal without fields is read as a refused removal. The translated text is used as a
  // format, so in each language it has to take two texts: the record and then the reason.
  if (!fields || fields->count() == 0)
    return NSString::stringWithFormat(OxLocalizedString("refused_own_removal")->UTF8String(), OxTextOf(record),
                                      OxTextOf(reason));
  std::string labels;
  NSDictionary* known = sheet ? sheet->fieldLabels() : nullptr;
  for (NSObject* f : *fields) {
    // A field without a label is shown by its own name. The fields "due" labelled "Due date" and
    // "x1" without a label give "Due date, x1".
    auto* label = known ? cast<NSString>(known->objectForKey(f)) : nullptr;
    if (!label || label->length() == 0) label = cast<NSString>(f);
    if (!label) continue;
    if (!labels.empty()) labels += ", ";
    labels += label->view();
  }
  // Here the translation has to take three texts in this order: the fields, the record, the
  // reason. A translation with other placeholders would read wrong arguments.
  return NSString::stringWithFormat(OxLocalizedString("refused_own")->UTF8String(), labels.c_str(), OxTextOf(record),
                                    OxTextOf(reason));
}

// ---- read rights that change ---------------------------------------------------------------

void OxWorkspace::updateReaders(bool push) {
  // Compares what the other users may see now with what was recorded last and, if asked, pushes
  // the sheets that have become visible to them. The new state is then recorded. It has to run
  // after the user, group or role records have changed, because the roles are read from them.
  AutoreleasePool pool;
  OxSheet* users = sheetNamed("user"_ns);
  if (!users || !users->matrix()) return;
  // The earlier state is read once per run of the program. A container without one leaves readers_
  // null, and that is later taken to mean that there is nothing to compare with.
  if (!containerForReaders_) {
    containerForReaders_ = adopt(LXContainer::alloc()->initWithName("_readers_"_ns));
    NSMutableArray* stored =
        containerForReaders_ ? containerForReaders_->query(NSMutableDictionary::classObject()) : nullptr;
    readers_ = stored ? cast<NSMutableDictionary>(stored->objectAtIndex(0)) : nullptr;
  }
  NSString* me = currentUserUniqueId();
  Ref<NSMutableDictionary> now = adopt(NSMutableDictionary::alloc()->init());
  for (NSObject* o : *users->matrix()->allObjectsSorted()) {
    auto* user = cast<NSDictionary>(o);
    if (!user) continue;
    NSString* unique = addresseeOfUserRecord(user);
    if (unique->isEqualToString(me)) continue;
    NSMutableSet* roles = rolesForUserRecord(user);
    NSMutableArray* readable = NSMutableArray::array();
    for (NSObject* s : *listOfSheets_) {
      auto* sheet = cast<OxSheet>(s);
      // Views are covered by the sheet that owns the records. Workspace sheets go to all users
      // anyway, and messages are chosen record by record, so the right to see a sheet decides
      // nothing for either.
      if (!sheet || !isPrimary(sheet) || isWorkspaceSheet(sheet) || isMessageSheet(sheet)) continue;
      if (rightsOfRoles_inSheet(roles, sheet).see) readable->addObject(sheet->name());
    }
    now->setObject_forKey(readable, unique);
  }
  // If a user had "orders" and now has "orders" and "tasks", just "tasks" is pushed. A user who
  // was not recorded before gets each sheet he can see. Without an earlier state nothing is
  // pushed, as nothing can be told to be new.
  if (push && readers_) {
    now->forEach([&](NSObject* user, NSObject* sheets) {
      auto* before = cast<NSArray>(readers_->objectForKey(user));
      for (NSObject* name : *cast<NSArray>(sheets)) {
        if (before && before->indexOfObject(name) >= 0) continue;
        NSLog("%s may read %s now", OxTextOf(user), OxTextOf(name));
        pushSheet_toUser_step(sheetNamed(cast<NSString>(name)), cast<NSString>(user), nullptr, nullptr);
      }
    });
  }
  // The dictionary that came from the container is emptied and refilled, so the object stored
  // again is the one that was read. Users who are gone drop out with the clearing.
  if (readers_) {
    readers_->removeAllObjects();
    now->forEach([&](NSObject* user, NSObject* sheets) { readers_->setObject_forKey(sheets, user); });
  } else {
    readers_ = now;
  }
  if (containerForReaders_) containerForReaders_->set(readers_);
  // The current user's own rights may have changed with the same records.
  emptyUnreadableSheets();
}

// Removes from this copy the records of sheets the current user could see at the last check and
// can no longer see. Without a user record his rights are unknown and nothing is touched.
void OxWorkspace::emptyUnreadableSheets() {
  AutoreleasePool pool;
  NSMutableDictionary* me = currentUserRecord();
  if (!me) return;
  NSMutableSet* roles = rolesForUserRecord(me);
  NSMutableArray* readable = NSMutableArray::array();
  for (NSObject* o : *listOfSheets_) {
    auto* sheet = cast<OxSheet>(o);
    if (!sheet || !sheet->matrix() || !isPrimary(sheet) || isWorkspaceSheet(sheet) || isMessageSheet(sheet)) continue;
    if (rightsOfRoles_inSheet(roles, sheet).see) readable->addObject(sheet->name());
  }
  // What this user could read at the last start ("_readable_"); a sheet
  // read then and not now has its records removed here.
  Ref<LXContainer> store = adopt(LXContainer::alloc()->initWithName("_readable_"_ns));
  if (!store) return;
  NSMutableArray* stored = store->query(NSMutableDictionary::classObject());
  auto* last = stored ? cast<NSMutableDictionary>(stored->objectAtIndex(0)) : nullptr;
  auto* before = last ? cast<NSArray>(last->objectForKey("sheets"_ns)) : nullptr;
  // On the first run there is no earlier list, and no sheet is emptied. Later on a sheet is
  // emptied when it stood in the old list and is missing from the new one: from "orders", "tasks"
  // to "orders", the sheet "tasks" loses its rows.
  if (before) {
    for (NSObject* name : *before) {
      OxSheet* sheet = sheetNamed(cast<NSString>(name));
      OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
      if (!matrix || readable->indexOfObject(name) >= 0) continue;
      NSLog("sheet %s emptied: its records may not be seen here", OxTextOf(name));
      matrix->beginTransaction();
      while (matrix->numberOfRows() > 0) matrix->removeRow(matrix->numberOfRows() - 1);
      // The false keeps the removal on this copy. Sent to the others it would remove the records
      // of users who may still see them.
      matrix->commitTransaction_(false);
      // The stamps go with the rows. currentRecord reads removals and field times from here, and
      // left in place they would count against the same records if they were sent to this user
      // again.
      if (matrix->fieldTimes()) matrix->fieldTimes()->clear();
      // Its window (and every view of it) shows the empty sheet now.
      refreshSheetsExceptThisOne(nullptr);
    }
  }
  // The new list is recorded on each run, whether or not a sheet was emptied, and replaces the old
  // one after the comparison above has used it.
  NSMutableDictionary* now = last ? last : NSMutableDictionary::dictionary();
  now->setObject_forKey(readable, "sheets"_ns);
  store->set(now);
}

// ---- sending ---------------------------------------------------------------------------------

void OxWorkspace::synchronizeFields_ofObject_inSheet(NSArray* fields, NSDictionary* record, OxSheet* sheet) {
  AutoreleasePool pool;
  synchronizeFields_ofObject_inSheet_toUsers(fields, record, sheet, addresseesOfRecord_inSheet(record, sheet));
}

// Builds the contents that applySet reads at the receiver: the action, the names of the changed
// fields, the sheet and the record itself. The whole record travels along, while "fields" says
// which of its values are meant. A null list of fields is sent as an empty one.
void OxWorkspace::synchronizeFields_ofObject_inSheet_toUsers(NSArray* fields, NSDictionary* record, OxSheet* sheet,
                                                             NSArray* users) {
  if (!sheet || !record || !users) return;
  AutoreleasePool pool;
  NSMutableDictionary* contents = NSDictionary::dictionary();
  contents->setObject_forKey("set"_ns, "action"_ns);
  contents->setObject_forKey(fields ? static_cast<NSObject*>(fields) : NSMutableArray::array(), "fields"_ns);
  contents->setObject_forKey(sheet->name(), "sheet"_ns);
  contents->setObject_forKey(record, "object"_ns);
  postToOtherUsers(contents, users);
}

void OxWorkspace::synchronizeDeletionOfObjectWithId_inSheet(NSString* recordId, OxSheet* sheet) {
  if (!sheet || !recordId) return;
  AutoreleasePool pool;
  NSDictionary* record = sheet->matrix() ? sheet->matrix()->objectWithRecordId(recordId) : nullptr;
  if (!record) record = NSDictionary::dictionaryWithObjectsAndKeys(recordId, OxRecordIdKey(), nullptr);
  synchronizeDeletionOfObject_inSheet(record, sheet);
}

// For a caller that still has the removed record in hand. The contents carry the identifier alone;
// the record itself serves to choose the addressees.
void OxWorkspace::synchronizeDeletionOfObject_inSheet(NSDictionary* record, OxSheet* sheet) {
  auto* recordId = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;
  if (!sheet || !recordId) return;
  AutoreleasePool pool;
  NSMutableDictionary* contents = NSDictionary::dictionary();
  contents->setObject_forKey("delete"_ns, "action"_ns);
  contents->setObject_forKey(sheet->name(), "sheet"_ns);
  contents->setObject_forKey(recordId, "objectId"_ns);
  // When it was removed (the stamp this copy keeps of it): a removal handed
  // out twice is applied once, a second removal of a record that came back
  // is a change of its own, and it is judged by the rights as of then.
  OxStamp by;
  OxFieldTimes* times = sheet->matrix() ? sheet->matrix()->fieldTimes() : nullptr;
  const bool stamped = times && times->isRemoved(recordId->view(), &by);
  // With a removal stamped at 300 the time sent is 300, even when it is handed out later. Without
  // a stamp the present time is used.
  contents->setObject_forKey(OxConflictList::dateOfStampTime(stamped ? by.time : OxStampClockNow()), "time"_ns);
  postToOtherUsers(contents, addresseesOfRecord_inSheet(record, sheet));
}

// Gives "First Last/Unit/Company-identifier", the name under which a user is addressed and under
// which his changes arrive. It has to match currentUserUniqueId to the letter, or a user would be
// sent his own changes.
NSString* OxWorkspace::addresseeOfUserRecord(NSDictionary* record) {
  if (!record) return nullptr;
  return NSString::stringWithFormat("%s-%s", identityOfUserRecord(record)->UTF8String(),
                                    OxTextOf(record->objectForKey(OxRecordIdKey())));
}

// Sends a sheet's records to one user, as far as his copy should hold them. False means that the
// step asked to stop; a sheet that is left out also gives true, with the reason in leftOut or in
// the log. An ordinary sheet is checked once as a whole, a message sheet record by record.
bool OxWorkspace::pushSheet_toUser_step(OxSheet* sheet, NSString* addressee, const OxPushStep& step,
                                        NSMutableArray* leftOut) {
  if (!sheet || !sheet->matrix() || !addressee) return true;
  AutoreleasePool pool;
  auto leaveOut = [&](NSString* why) {
    if (leftOut)
      leftOut->addObject(why);
    else
      NSLog("push to %s leaves out %s", addressee->UTF8String(), why->UTF8String());
  };
  // The sheet as the user knows it: by its label.
  const std::string_view shownName =
      sheet->title() && sheet->title()->length() > 0 ? sheet->title()->view() : sheet->name()->view();
  // The recipient's copy holds what the recipient may see and nothing else,
  // by the rule that chooses the addressees of every change.
  NSDictionary* user = userRecordForUniqueIdentity(addressee);
  if (!user) {
    leaveOut(OxLocalizedStringWith("push_notuser", {shownName, addressee->view()}));
    return true;
  }
  NSString* name = identityOfUserRecord(user);
  const bool messages = isMessageSheet(sheet);
  if (!messages && !userRecord_holdsRecord_inSheet(user, nullptr, sheet)) {
    leaveOut(OxLocalizedStringWith("push_maynotsee", {shownName, name->view()}));
    return true;
  }
  // What the recipient's copy would refuse from this user: the records of
  // a sheet whose records this user may not change.
  if (!messages && !currentUserCanUpdate(sheet)) {
    leaveOut(OxLocalizedStringWith("push_wouldrefuse", {shownName, name->view()}));
    return true;
  }
  NSLog("Pushing sheet: %s", OxTextOf(sheet->name()));
  NSArray* users = NSArray::arrayWithObjects(addressee, nullptr);
  NSMutableArray* fields = NSMutableArray::array();
  // The field names of the definition are sent with each record, so the receiver treats the
  // complete record as the change.
  for (const OxFieldDefinition& f : sheet->definition().fieldDefinitions) fields->addObject(f.name);
  uint64_t otherMessages = 0;
  // The pushed records' deltas are queued in groups that share one flush
  // each, instead of one flush per delta.
  constexpr uint32_t kDeltasPerFlush = 1024;
  // Opened with the first record that is really sent, so a push without records flushes nothing.
  // With 2500 records two groups of 1024 are finished inside the loop, and the remaining 452 by
  // the call after it.
  std::optional<LXContainer::GroupCommit> queued;
  uint32_t inGroup = 0;
  for (NSObject* o : *sheet->matrix()->allObjectsSorted()) {
    auto* record = cast<NSDictionary>(o);
    if (messages && !userRecord_holdsRecord_inSheet(user, record, sheet)) {
      ++otherMessages;
      continue;
    }
    // Asked before each record that is to be sent, and not for messages passed over. On false the
    // push ends at once; records already posted are not taken back here.
    if (step && !step()) return false;
    if (!queued) queued.emplace(outgoingQueue());
    synchronizeFields_ofObject_inSheet_toUsers(fields, record, sheet, users);
    if (++inGroup == kDeltasPerFlush) {
      if (!queued->finish()) NSLog("push to %s: changes could not be queued", addressee->UTF8String());
      queued.reset();
      inGroup = 0;
    }
  }
  if (queued && !queued->finish()) NSLog("push to %s: changes could not be queued", addressee->UTF8String());
  if (otherMessages > 0)
    leaveOut(OxLocalizedStringWith("push_othermessages", {std::to_string(otherMessages)}));
  return true;
}

// ---- receiving ---------------------------------------------------------------------------------

bool OxWorkspace::processDelta(LXDelta* delta) {
  bool answer = false;
  // Held until the main thread has answered. The call waits, which is why the lambda may write
  // into the local variable.
  Ref<LXDelta> keep = retainRef(delta);
  OxPerformOnMainThread([&] { answer = processDeltaOnMainThread(delta); });
  return answer;
}

namespace {

bool isReserved(NSString* key) { return OxIncomingChange::isReserved(key); }

// The kind of a field the sheet (or the sheet whose records it shows)
// declares, or none.
std::optional<OxFieldKind> kindOfField(OxSheet* sheet, NSString* field) {
  // Follows the chain of sources, because a view may show a field that it does not declare itself.
  // The nearest declaration wins; a field nobody declares has no kind.
  for (OxMatrix* m = sheet ? sheet->matrix() : nullptr; m; m = m->source()) {
    auto* definition = cast<NSArray>(m->fields()->objectForKey(field));
    if (definition) return OxFieldDescriptor::kind(definition);
  }
  return std::nullopt;
}

// A short digest of a delta's sender and contents, which names the delta
// when it is offered again.
NSString* digestOf(NSString* sender, NSObject* contents) {
  // Mixes each byte of the archive into a 64-bit value and writes it as 16 hexadecimal digits,
  // with one more place in the buffer for the end mark. The digests are stored with the kept
  // deltas, so a change of the start value, the multiplier or the archived order would make
  // earlier entries unrecognisable.
  uint64_t h = 1469598103934665603ull;
  {
    AutoreleasePool pool;
    // A missing sender becomes the empty text, because the list of arguments ends at the first
    // null and the contents would be cut off.
    NSMutableData* bytes = NSArchiver::archivedDataWithRootObject(
        NSArray::arrayWithObjects(sender ? static_cast<NSObject*>(sender) : ""_ns, contents, nullptr));
    void* copy = bytes->bytes();  // a copy the caller frees
    const auto* p = static_cast<const uint8_t*>(copy);
    for (uint32_t i = 0; p && i < bytes->length(); ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
    std::free(copy);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return NSString::stringWithUTF8String(text);
}

}  // namespace

// Checks a delta as far as all actions have it in common and passes it on. The answer true means
// that it is settled and need not come again, which includes refused, held and ignored changes.
// False leaves it unsettled. The caller must be on the main thread.
bool OxWorkspace::processDeltaOnMainThread(LXDelta* delta) {
  AutoreleasePool pool;
  auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
  NSString* sender = (delta && delta->sender()) ? delta->sender()->description() : nullptr;
  NSObject* action = contents ? contents->objectForKey("action"_ns) : nullptr;
  auto* sheetName = contents ? cast<NSString>(contents->objectForKey("sheet"_ns)) : nullptr;
  NSObject* recordName = nullptr;
  if (contents) {
    auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
    recordName = object ? object->objectForKey(OxRecordIdKey()) : contents->objectForKey("objectId"_ns);
  }
  if (!contents || !sheetName) {
    refuse(nullptr, sheetName, recordName, sender, "a delta without a sheet"_ns);
    return true;
  }
  // Only users of this workspace may change it.
  NSMutableDictionary* senderRecord = userRecordForUniqueIdentity(sender);
  // Stands before the search for the sheet, so that a delta from someone who is not a user does
  // not raise the question about an unknown sheet.
  if (!senderRecord) {
    refuse(nullptr, sheetName, recordName, sender, "the sender is not a user of this workspace"_ns);
    return true;
  }
  OxSheet* sheet = sheetNamed(sheetName);
  if (!sheet) return deltaForUnknownSheet(delta, sheetName);
  if (!sheet->matrix()) return true;
  // A change whose time lies ahead of this copy's clock waits in the held list instead of winning
  // over the others at once. It counts as settled, because the list keeps it. Removals are not
  // held.
  if (OxIsText(action, "set") && !judgingHeld_ &&
      heldChanges()->holdIfAhead(sender, contents, OxConflictList::stampTimeOfDate(NSDate::date())))
    return true;
  if (OxIsText(action, "set")) return applySet(delta, contents, sheet, senderRecord);
  if (OxIsText(action, "delete")) return applyRemoval(contents, sheet, senderRecord);
  // An action with another name is not taken as settled, in contrast to a refusal.
  NSLog("unknown action for incoming delta: %s", OxTextOf(action));
  return false;
}

// Processes a list in one visit to the main thread and answers one boolean per delta, in the same
// order.
NSArray* OxWorkspace::processDeltas(NSArray* deltas) {
  std::vector<bool> answers;
  Ref<NSArray> keep = retainRef(deltas);
  OxPerformOnMainThread([&] { answers = processDeltasOnMainThread(deltas); });
  NSMutableArray* result = NSMutableArray::array();
  for (bool answer : answers) result->addObject(NSNumber::numberWithBool(answer));
  return result;
}

// Gathers the changes of ordinary sheets in one batch per matrix, so that their rows are stored
// together. Whether a row was stored is known when the batch ends, so an answer given earlier can
// still turn from true to false.
std::vector<bool> OxWorkspace::processDeltasOnMainThread(NSArray* deltas) {
  const uint32_t n = deltas ? deltas->count() : 0;
  std::vector<bool> answers(n, false);
  // The open batches, and for each delta applied in one its matrix and record.
  std::vector<OxMatrix*> open;
  std::vector<std::pair<OxMatrix*, std::string>> joined(n, {nullptr, std::string()});
  auto commitOpen = [&] {
    for (OxMatrix* matrix : open) {
      // endBatch names the records that could not be stored. If deltas 0 and 2 changed record A
      // and delta 1 record B, and A was not stored, the answers become false, true, false. Both
      // changes to A have to come again, since neither is on disk.
      const std::unordered_set<std::string> unstored = matrix->endBatch();
      if (unstored.empty()) continue;
      for (uint32_t k = 0; k < n; ++k)
        if (joined[k].first == matrix && answers[k] && unstored.count(joined[k].second)) {
          NSLog("incoming change to %s not stored: it will come again", joined[k].second.c_str());
          answers[k] = false;
        }
    }
    open.clear();
  };
  for (uint32_t i = 0; i < n; ++i) {
    AutoreleasePool pool;
    auto* delta = cast<LXDelta>(deltas->objectAtIndex(i));
    auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
    auto* sheetName = contents ? cast<NSString>(contents->objectForKey("sheet"_ns)) : nullptr;
    OxSheet* sheet = sheetName ? sheetNamed(sheetName) : nullptr;
    OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
    if (!matrix || isWorkspaceSheet(sheet) || isMessageSheet(sheet)) {
      // Changes to users, groups, roles, forms and messages, and deltas without a usable sheet,
      // are processed alone. The open batches end first, so the order of the list is kept and what
      // came before is stored when the rights change.
      commitOpen();
      answers[i] = processDeltaOnMainThread(delta);
      continue;
    }
    // A matrix joins the open list when this loop starts its batch, so each is ended once, and a
    // batch begun elsewhere is left to whoever began it.
    if (!matrix->inBatch()) {
      matrix->beginBatch();
      open.push_back(matrix);
    }
    NSObject* named = nullptr;
    if (auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns)))
      named = object->objectForKey(OxRecordIdKey());
    else
      named = contents->objectForKey("objectId"_ns);
    // A delta that names no record has nothing to look up among the unstored ones and keeps its
    // first answer.
    if (auto* id = cast<NSString>(named)) joined[i] = {matrix, std::string(id->view())};
    answers[i] = processDeltaOnMainThread(delta);
  }
  commitOpen();
  return answers;
}

// Asks the user once about a change for a sheet that does not exist here. The digest recognises
// the same delta when it is offered again, and it is then settled without a question. In each case
// the delta counts as settled, since the kept list now remembers it.
bool OxWorkspace::deltaForUnknownSheet(LXDelta* delta, NSString* sheetName) {
  NSString* sender = delta->sender() ? delta->sender()->description() : nullptr;
  NSString* digest = digestOf(sender, delta->contents());
  for (NSObject* o : *keptDeltas()->entries()) {
    auto* entry = cast<NSDictionary>(o);
    if (entry && digest->isEqual(entry->objectForKey("digest"_ns))) return true;  // asked before
  }
  NSLog("could not find sheet '%s'", OxTextOf(sheetName));
  const int answer = OxRunAlert(OxLocalizedString("error"), OxLocalizedString("unknownsheet"), "OK"_ns, "Cancel"_ns);
  NSMutableDictionary* entry = NSMutableDictionary::dictionary();
  entry->setObject_forKey(digest, "digest"_ns);
  entry->setObject_forKey(sheetName, "sheet"_ns);
  // The default button drops the change: the entry holds just the digest and the name, enough not
  // to ask again. The other button also stores sender and contents, from which processKeptDeltas
  // rebuilds the delta. Without a user interface the alert answers with the default, so the change
  // is dropped.
  if (answer != OxAlertDefaultReturn) {
    // Kept: stored here until a sheet of that name exists.
    if (sender) entry->setObject_forKey(sender, "sender"_ns);
    entry->setObject_forKey(delta->contents(), "contents"_ns);
    NSLog("delta for sheet '%s' kept", OxTextOf(sheetName));
  }
  keptDeltas()->addEntry(entry);
  return true;
}

void OxWorkspace::processKeptDeltas() {
  AutoreleasePool pool;
  // A copy of the list, because entries are removed from the original during the walk.
  Ref<NSMutableArray> entries = retainRef(NSArray::arrayWithArray(keptDeltas()->entries()));
  for (NSObject* o : *entries) {
    auto* entry = cast<NSMutableDictionary>(o);
    NSObject* contents = entry ? entry->objectForKey("contents"_ns) : nullptr;
    // Entries without contents are changes the user dropped; they stay as a memory of the
    // question. Entries whose sheet is still missing wait for a later start.
    if (!contents || !sheetNamed(cast<NSString>(entry->objectForKey("sheet"_ns)))) continue;
    AutoreleasePool inner;
    Ref<NSMutableDictionary> keep = retainRef(entry);
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(
        pool_, LXUser::userWithString(cast<NSString>(entry->objectForKey("sender"_ns))), contents);
    keptDeltas()->removeEntry(entry);
    processDeltaOnMainThread(delta);
  }
}

// Gives the judgement what it needs to know of a sheet without handing it the sheet: the kind of a
// field, the roles that may edit it, and whether the sheet holds messages. The functions keep a
// bare pointer to the sheet, so the shape must not outlive it.
OxChangeShape OxWorkspace::shapeOfSheet(OxSheet* sheet) {
  OxChangeShape shape;
  shape.kindOfField = [sheet](NSString* field) { return kindOfField(sheet, field); };
  shape.editorsOfField = [sheet](NSString* field) -> NSArray* { return sheet->rolesForField(field); };
  shape.messages = isMessageSheet(sheet);
  return shape;
}

// Gathers the names and rights by which a change is judged. A time of 0 or later takes the roles
// as they were then, so a change made while the sender had the right stands even if he lost it
// before it arrived. A negative time stands for the roles as they are now.
OxChangeSender OxWorkspace::changeSender(NSString* uniqueIdentity, NSDictionary* senderRecord, OxSheet* sheet,
                                         double time) {
  OxChangeSender sender;
  sender.uniqueIdentity = uniqueIdentity;
  sender.identity = identityOfUserRecord(senderRecord);
  sender.recordId = senderRecord ? senderRecord->objectForKey(OxRecordIdKey()) : nullptr;
  NSMutableSet* roles = time < 0 ? rolesForUserRecord(senderRecord) : rightsAsOf().rolesOfUser_at(senderRecord, time);
  sender.roles = roles;
  sender.rights = rightsOfRoles_inSheet(roles, sheet);
  return sender;
}

// Describes the record as this copy has it, for comparison with an incoming change. A removed
// record is reported as removed and without values, even if a row were still there.
OxCurrentRecord OxWorkspace::currentRecord(OxMatrix* matrix, NSString* recordId) {
  OxCurrentRecord current;
  OxFieldTimes* times = matrix->fieldTimes();
  const std::string id(recordId ? recordId->view() : std::string_view());
  current.removed = times && times->isRemoved(id);
  current.record = current.removed ? nullptr : matrix->objectWithRecordId(recordId);
  // The history keeps the removed record as the old value of its removal. The loop runs to the
  // end, so after several removals the last entry with a record counts.
  if (current.removed && matrix->fieldHistory())
    for (const OxHistoryEntry& e : entriesOfRecord(matrix, id))
      if (e.kind == OxHistoryEntry::Kind::Removal && cast<NSDictionary>(e.oldValue.get()))
        current.removedRecord = retainRef(cast<NSDictionary>(e.oldValue.get()));
  // The function holds its own copy of the identifier, because it is called after this method has
  // returned.
  if (times) current.stampOf = [times, id](std::string_view field) { return times->stampOf(id, field); };
  return current;
}

namespace {
// Record identifiers are looked up per history, so the history's address is put in front, parted
// by a control character. Two sheets with a record "7" thus get two entries. The address is good
// as a key as long as the history object lives.
std::string memoKey(OxFieldHistory* history, std::string_view recordId) {
  std::string key = std::to_string(reinterpret_cast<uintptr_t>(history));
  key += '\x1f';
  key += recordId;
  return key;
}
}  // namespace

std::vector<OxHistoryEntry> OxWorkspace::entriesOfRecord(OxMatrix* matrix, std::string_view recordId) {
  OxFieldHistory* history = matrix->fieldHistory();
  if (!history) return {};
  // Without a memo the history is read on each call. With one, the first call for a record reads
  // it and later calls take the remembered list; the answer is a copy in either case.
  if (!historyMemo_) return history->entriesOfRecord(recordId);
  std::string key = memoKey(history, recordId);
  auto it = historyMemo_->find(key);
  if (it == historyMemo_->end()) it = historyMemo_->emplace(std::move(key), history->entriesOfRecord(recordId)).first;
  return it->second;
}

// Appends entries to the history and says whether they are held there. A matrix without a history
// has nothing to write and gives true. A failed append gives false before the memo is touched, so
// the memo does not run ahead of the store.
bool OxWorkspace::keptInHistory(OxMatrix* matrix, const std::vector<OxHistoryEntry>& entries) {
  OxFieldHistory* history = matrix->fieldHistory();
  if (!history) return true;
  if (!history->append(entries)) return false;
  if (historyMemo_)
    for (const OxHistoryEntry& e : entries)
      if (auto it = historyMemo_->find(memoKey(history, e.recordId)); it != historyMemo_->end())
        it->second.push_back(e);
  return true;
}

// Judges a change to a record and carries it out. The order is fixed: the present state, the
// verdict, the history, the list of conflicts, the stamps, the matrix, and at the end the open
// forms and the rights. It gives false when the history or the matrix could not store the change,
// and true in the other cases, refusals included.
bool OxWorkspace::applySet(LXDelta* delta, NSDictionary* contents, OxSheet* sheet, NSDictionary* senderRecord) {
  NSString* sender = delta->sender()->description();
  auto* received = cast<NSDictionary>(contents->objectForKey("object"_ns));
  OxMatrix* matrix = sheet->matrix();
  OxFieldTimes* times = matrix->fieldTimes();
  auto* namedId = received ? cast<NSString>(received->objectForKey(OxRecordIdKey())) : nullptr;
  OxCurrentRecord current = currentRecord(matrix, namedId);
  OxIncomingVerdict verdict;
  const double time = OxHeldChanges::timeOfRecord(received);
  // The record's history, read at most once and only for a change older
  // than one already here.
  std::optional<std::vector<OxHistoryEntry>> recordHistory;
  auto historyOfRecord = [&]() -> const std::vector<OxHistoryEntry>& {
    if (!recordHistory) recordHistory = entriesOfRecord(matrix, namedId->view());
    return *recordHistory;
  };
  // Of a record here, a change older than its latest: whether it is older
  // than the record's making too (then it makes it).
  if (current.record && times && matrix->fieldHistory() &&
      time < times->stampOf(namedId->view(), OxModifiedKey()->view()).time)
    for (const OxHistoryEntry& e : historyOfRecord())
      if (e.kind == OxHistoryEntry::Kind::Field &&
          (e.verdict == OxHistoryEntry::Verdict::Applied || e.verdict == OxHistoryEntry::Verdict::LostToLater) &&
          (current.madeBy.isNull() || e.stamp.compare(current.madeBy) < 0))
        current.madeBy = e.stamp;
  // A sender stamps its changes in rising order: one to a record here that
  // is older than a change already taken from the same sender was not made
  // by its instance, and is refused. A change the history already holds
  // from this sender at this time is that change coming again (the instance
  // stopped before it told the relay it had it), and is judged as it was.
  auto heldAlready = [&] {
    for (const OxHistoryEntry& e : historyOfRecord())
      if (e.stamp.time == time && e.stamp.user == sender->view()) return true;
    return false;
  };
  // If 300 is the latest time taken from the sender, a change at 250 is refused, unless the
  // history has an entry of his at 250. The test is left out for records that are not here and
  // while changes are judged again, when older times are expected.
  if (current.record && matrix->fieldHistory() && !judgingAgain_ &&
      time < matrix->fieldHistory()->latestTimeOf(sender->view()) && !heldAlready()) {
    verdict.outcome = OxIncomingVerdict::Outcome::Refused;
    verdict.recordName = namedId;
    verdict.reason = "older than a change already taken from the same sender"_ns;
  } else {
    verdict = OxIncomingChange::judgeSet(received, contents->objectForKey("fields"_ns), current,
                                         changeSender(sender, senderRecord, sheet, time), shapeOfSheet(sheet));
  }
  auto* recordId = cast<NSString>(verdict.recordName.get());
  // The history holds every change before it is carried out; a change it
  // cannot hold is not taken (and comes again).
  if (!keptInHistory(matrix, OxChangeHistory::entriesOfSet(verdict, received, contents->objectForKey("fields"_ns),
                                                           current.record, sender)))
    return false;
  switch (verdict.outcome) {
    case OxIncomingVerdict::Outcome::Refused:
      // Settled: sent again, the change would meet the same refusal, so the relay is told that it
      // has arrived.
      refuse(sheet, nullptr, verdict.recordName, sender, verdict.reason, cast<NSArray>(contents->objectForKey("fields"_ns)));
      return true;
    case OxIncomingVerdict::Outcome::Removed:
      NSLog("change from %s to the removed record %s of %s ignored", OxTextOf(sender), OxTextOf(recordId),
            OxTextOf(sheet->name()));
      // An edit made after the removal lost to it, and is listed so.
      reviseConflictsOfRecord(sheet, recordId);
      return true;
    case OxIncomingVerdict::Outcome::Unchanged:
    case OxIncomingVerdict::Outcome::Applied: break;
  }
  OxConflictList* conflicts = conflictList();
  // Listed before the test whether something is to be applied, because a change whose values all
  // lost leaves the record as it is and its losses still have to be shown.
  for (const OxFieldConflict& c : verdict.conflicts) {
    const OxChangeSide incoming{c.incomingValue, c.incomingStamp};
    const OxChangeSide local{c.localValue, c.localStamp};
    if (c.incomingWon)
      conflicts->changeWon(matrix->name(), recordId, c.field, incoming, local);
    else
      conflicts->changeLost(matrix->name(), recordId, c.field, incoming, local);
  }
  if (!verdict.isApplied()) return true;
  if (times) {
    const std::string id(recordId->view());
    // The stamps say which change holds each field. The next incoming change is compared with
    // them, so a field written without its stamp would be judged by the old holder.
    for (const auto& [field, stamp] : verdict.stamps) times->setStamp(id, field->view(), stamp);
    times->flush();
  }

  NSMutableDictionary* object = verdict.change;
  NSMutableArray* applied = verdict.applied;
  NSString* senderIdentity = identityOfUserRecord(senderRecord);
  sheet->didReceiveDelta(object);
  if (!sheet->updateFields_ofObject_remote(applied, object, true)) {
    // Not stored (a full disk): not acknowledged, so it comes again; the
    // matrix keeps trying to store the row at its next commit.
    NSLog("change from %s to %s %s not stored: it will come again", OxTextOf(sender), OxTextOf(sheet->name()),
          OxTextOf(recordId));
    return false;
  }
  // The open forms follow: who changed the record, and when.
  NSMutableArray* changedFields = NSMutableArray::array();
  // The reserved fields, such as the modifier and the times, are left out here; the forms get the
  // sender and the time as arguments of their own.
  for (NSObject* f : *applied)
    if (!isReserved(cast<NSString>(f))) changedFields->addObject(f);
  NSDate* modified = verdict.modified;
  sheet->didApplyRemoteChange(recordId, changedFields, senderIdentity, modified ? modified : NSDate::date());
  // The interval to a past moment is negative. After 12 seconds it is -12 and the beep sounds;
  // after 4 seconds it is -4 and stays silent. A burst of changes thus gives one beep in ten
  // seconds.
  if (!lastSyncBeep_ || lastSyncBeep_->timeIntervalSinceNow() < -10) {
    OxBeep();
    lastSyncBeep_ = NSDate::date();
  }
  sheet->didProcessDelta(object, senderIdentity);
  // A change to users, groups or roles may alter who can read what. The new state is recorded
  // without a push from this copy, and sheets the current user may no longer see are emptied.
  if (isWorkspaceSheet(sheet)) updateReaders(false);
  // A change of rights may arrive after changes that were made under it, so those since its time
  // are judged once more. The flag keeps this second judgement from starting another.
  if (isRightsSheet(sheet) && !judgingAgain_) judgeAgainSince(time);
  return true;
}

// Judges a removal and carries it out, with the history written first as for a change of fields.
// It gives false when the history cannot hold the removal; a refused or repeated removal is
// settled with true.
bool OxWorkspace::applyRemoval(NSDictionary* contents, OxSheet* sheet, NSDictionary* senderRecord) {
  NSString* sender = addresseeOfUserRecord(senderRecord);
  NSObject* named = contents->objectForKey("objectId"_ns);
  OxMatrix* matrix = sheet->matrix();
  // Judged by the rights as of when it was made (a removal from an older
  // version carries no time: the rights as they stand, at this copy's time).
  auto* made = cast<NSDate>(contents->objectForKey("time"_ns));
  const double time = OxConflictList::stampTimeOfDate(made ? made : NSDate::date());
  const OxCurrentRecord current = currentRecord(matrix, cast<NSString>(named));
  // The -1 asks for the sender's present rights, for a removal that carries no time of its own.
  const OxIncomingVerdict verdict = OxIncomingChange::judgeRemoval(
      named, current, changeSender(sender, senderRecord, sheet, made ? time : -1), shapeOfSheet(sheet));
  if (!keptInHistory(matrix, OxChangeHistory::entriesOfRemoval(verdict, sender, time, current.record))) return false;
  if (verdict.outcome == OxIncomingVerdict::Outcome::Refused) {
    refuse(sheet, nullptr, verdict.recordName, sender, verdict.reason);
    return true;
  }
  const OxStamp by{time, std::string(sender->view())};
  if (verdict.outcome == OxIncomingVerdict::Outcome::Removed) {
    // Removed here already: the earlier removal holds the record, so the
    // edits listed as lost to it are the same whichever came first.
    OxStamp holder;
    OxFieldTimes* times = matrix->fieldTimes();
    // With the removal held at 200, one made at 150 takes its place and the conflicts of the
    // record are worked out anew; one made at 250 changes nothing. Copies that receive the two in
    // different order thus end with the same stamp.
    if (times && times->isRemoved(cast<NSString>(named)->view(), &holder) && by.compare(holder) < 0) {
      times->setRemoved(cast<NSString>(named)->view(), by);
      times->flush();
      reviseConflictsOfRecord(sheet, cast<NSString>(named));
    }
    return true;
  }
  if (!verdict.isApplied()) return true;
  return carryOutRemoval(sheet, cast<NSString>(verdict.recordName.get()), by);
}

}  // namespace oak
