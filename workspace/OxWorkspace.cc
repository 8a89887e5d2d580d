#include "workspace/OxWorkspace.h"

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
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
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxUserInterface.h"

namespace oak {

OAK_DEFINE_CLASS(
    OxWorkspace, NSObject,
    .methods({oak::method("sheets", &OxWorkspace::sheets), oak::method("listOfSheets", &OxWorkspace::listOfSheets),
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
              oak::method("synchronizeFields:ofObject:inSheet:", &OxWorkspace::synchronizeFields_ofObject_inSheet),
              oak::method("synchronizeFields:ofObject:inSheet:toUsers:",
                          &OxWorkspace::synchronizeFields_ofObject_inSheet_toUsers),
              oak::method("synchronizeDeletionOfObjectWithId:inSheet:",
                          &OxWorkspace::synchronizeDeletionOfObjectWithId_inSheet),
              oak::method("processDelta:", &OxWorkspace::processDelta)}));

namespace {

const char* textOf(NSObject* o) { return o ? o->description()->UTF8String() : "(null)"; }

NSString* scrambleKey() { return NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY); }

// The encoding argument of initWithData:encoding: for UTF-8 text (the
// string class takes every text as UTF-8 whatever the argument says).
constexpr int kUTF8Encoding = 4;

bool is(NSObject* o, const char* text) {
  auto* s = cast<NSString>(o);
  return s && s->view() == text;
}

// The archive of `object`, scrambled whole and written (not atomically).
void writeScrambled(NSObject* object, NSString* path) {
  NSMutableData* data = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeObject(object);
  data->encryptWithKey(scrambleKey());
  data->writeToFile_atomically(path, false);
}

}  // namespace

// ---- construction ---------------------------------------------------------------

OxWorkspace* OxWorkspace::workspaceWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo) {
  return static_cast<OxWorkspace*>(OxWorkspace::alloc()->initWithFile_userInfo(file, userInfo)->autorelease());
}

NSMutableArray* OxWorkspace::readConfiguration(NSString* file) {
  NSFileManager* files = NSFileManager::defaultManager();
  if (file && files->fileExistsAtPath(file)) {
    NSMutableData* bytes = files->contentsAtPath(file);
    NSString* text = bytes ? static_cast<NSString*>(NSString::alloc()->initWithData_encoding(bytes, kUTF8Encoding)->autorelease())
                           : ""_ns;
    return LXListParser::listParserWithString(text)->parse();
  }
  NSMutableData* bytes = files->contentsAtPath("conf/conf.oak"_ns);
  if (!bytes || bytes->length() == 0) return nullptr;
  bytes->decryptWithKey(scrambleKey());
  Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(bytes));
  auto* compiled = cast<NSDictionary>(reader->decodeObject());
  auto* list = compiled ? cast<NSMutableArray>(compiled->objectForKey("Workspace"_ns)) : nullptr;
  if (list) list->retain()->autorelease();  // outlives the reader
  return list;
}

NSMutableArray* OxWorkspace::readTopLevelList(NSString* file) {
  // The configuration text is compiled into its scrambled copy on every
  // start; without the text, the copy is what there is.
  NSMutableArray* list = readConfiguration(file);
  if (file && NSFileManager::defaultManager()->fileExistsAtPath(file)) {
    NSMutableDictionary* compiled = NSDictionary::dictionary();
    if (list) compiled->setObject_forKey(list, "Workspace"_ns);
    writeScrambled(compiled, "conf/conf.oak"_ns);
  }
  return list;
}

void OxWorkspace::addSheet(OxSheetModel* sheet) {
  if (!sheet) return;
  if (!sheet->name()) {
    NSLog("sheet definition without a name skipped");
    return;
  }
  sheets_->setObject_forKey(sheet, sheet->name());
  listOfSheets_->addObject(sheet);
}

OxWorkspace* OxWorkspace::initWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo) {
  AutoreleasePool pool;
  // 1. The seen-record store lies in the working directory itself.
  containerForSeen_ = adopt(LXContainer::alloc()->initWithName("_seen_"_ns));
  sheets_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(64));
  listOfSheets_ = adopt(NSMutableArray::alloc()->init());
  userInfo_ = userInfo;

  // 2. The configuration's top-level list.
  NSMutableArray* list = readTopLevelList(file);

  // 3. One sheet per entry, in order; "#" entries are comments.
  if (list) {
    for (NSObject* item : *list) {
      auto* entry = cast<NSArray>(item);
      if (!entry || is(entry->objectAtIndex(0), "#")) continue;
      const OxSheetMaker& maker = OxInstalledSheetMaker();
      if (!maker.sheetWithDefinition) continue;
      Ref<OxSheetModel> sheet = adopt(maker.sheetWithDefinition(entry, this));
      addSheet(sheet);
    }
  }

  // 4. Released forms become sheets of their own.
  renderReleasedForms();

  // 5. The administrator and everybody group lists.
  NSMutableArray* administrators = NSMutableArray::array();
  NSMutableArray* everybody = NSMutableArray::array();
  collectGroups(administrators, everybody);

  // 6./7. The first start puts the current user into the empty user sheet.
  OxSheetModel* users = sheetNamed("user"_ns);
  if (users && users->matrix() && users->matrix()->numberOfRows() == 0) firstStart(administrators, everybody);
  return this;
}

void OxWorkspace::renderReleasedForms() {
  OxSheetModel* forms = sheetNamed("form"_ns);
  OxMatrix* matrix = forms ? forms->matrix() : nullptr;
  const OxSheetMaker& maker = OxInstalledSheetMaker();
  if (!matrix || !maker.sheetWithForm) return;
  matrix->load();
  NSMutableArray* rows = matrix->allObjectsSorted();
  // Rendering adds sheets but never rows of the form sheet, so the count is
  // stable while we walk.
  const uint32_t n = rows->count();
  for (uint32_t row = 0; row < n; ++row) {
    auto* record = cast<NSDictionary>(rows->objectAtIndex(row));
    if (!record || !is(record->objectForKey("status"_ns), "released")) continue;
    Ref<OxSheetModel> sheet = adopt(maker.sheetWithForm(static_cast<int32_t>(row), matrix));
    addSheet(sheet);
  }
}

void OxWorkspace::collectGroups(NSMutableArray* administrators, NSMutableArray* everybody) {
  OxSheetModel* groups = sheetNamed("group"_ns);
  OxMatrix* matrix = groups ? groups->matrix() : nullptr;
  if (!matrix) return;
  for (NSObject* o : *matrix->allObjectsSorted()) {
    auto* group = cast<NSDictionary>(o);
    NSObject* name = group ? group->objectForKey("name"_ns) : nullptr;
    NSObject* id = group ? group->objectForKey("__recordId"_ns) : nullptr;
    if (!id) continue;
    if (is(name, "Admins") || is(name, "Designers")) administrators->addObject(id);
    if (is(name, "All")) everybody->addObject(id);
  }
}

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
  const bool demoAdministrator = is(company, "Admin") && is(orgUnit, "Demo");
  NSLog("first admin: %s", demoAdministrator ? "yes" : "no");

  matrix->beginTransaction();
  matrix->setValue_inRow_column(firstName, 0, "firstName"_ns);
  matrix->setValue_inRow_column(lastName, 0, "lastName"_ns);
  matrix->setValue_inRow_column(company, 0, "company"_ns);
  matrix->setValue_inRow_column(orgUnit, 0, "orgUnit"_ns);
  matrix->setValue_inRow_column("manager"_ns, 0, "role"_ns);
  if (!demoAdministrator)
    matrix->setValue_inRow_column(userInfo_ ? userInfo_->objectForKey("UniqueID"_ns) : nullptr, 0, "__recordId"_ns);
  NSArray* groups = demoAdministrator ? administrators : everybody;
  matrix->setValue_inRow_column(groups->componentsJoinedByString(" "_ns), 0, "groups"_ns);
  matrix->commitTransaction_(false);

  if (demoAdministrator && userInfo_) {
    userInfo_->setObject_forKey(matrix->valueInRow_column(0, "__recordId"_ns), "UniqueID"_ns);
    writeScrambled(userInfo_, "userkey/admin.ouk"_ns);
  }
}

OxSheetModel* OxWorkspace::sheetNamed(NSString* name) {
  return (name && sheets_) ? cast<OxSheetModel>(sheets_->objectForKey(name)) : nullptr;
}

void OxWorkspace::refreshSheetsExceptThisOne(OxSheetModel* sheet) {
  sheets_->forEach([&](NSObject*, NSObject* o) {
    if (o != sheet) send(o, "refresh");
  });
}

// ---- identity ---------------------------------------------------------------------

NSString* OxWorkspace::identityOfUserRecord(NSDictionary* record) {
  if (!record) return nullptr;
  return NSString::stringWithFormat("%s %s/%s/%s", textOf(record->objectForKey("firstName"_ns)),
                                    textOf(record->objectForKey("lastName"_ns)),
                                    textOf(record->objectForKey("orgUnit"_ns)),
                                    textOf(record->objectForKey("company"_ns)));
}

NSString* OxWorkspace::currentUserId() {
  return userInfo_ ? cast<NSString>(userInfo_->objectForKey("UserID"_ns)) : nullptr;
}

NSString* OxWorkspace::currentUserUniqueId() {
  NSObject* uid = userInfo_ ? userInfo_->objectForKey("UniqueID"_ns) : nullptr;
  return NSString::stringWithFormat("%s-%s", textOf(currentUserId()), textOf(uid));
}

NSMutableArray* OxWorkspace::allUsers() {
  NSMutableArray* users = NSMutableArray::array();
  OxSheetModel* sheet = sheetNamed("user"_ns);
  if (!sheet || !sheet->matrix()) return users;
  for (NSObject* o : *sheet->matrix()->allObjectsSorted()) users->addObject(identityOfUserRecord(cast<NSDictionary>(o)));
  return users;
}

NSMutableArray* OxWorkspace::allUsersWithUniqueID() {
  NSMutableArray* users = NSMutableArray::array();
  OxSheetModel* sheet = sheetNamed("user"_ns);
  if (!sheet || !sheet->matrix()) return users;
  for (NSObject* o : *sheet->matrix()->allObjectsSorted()) {
    auto* record = cast<NSDictionary>(o);
    users->addObject(NSString::stringWithFormat("%s-%s", identityOfUserRecord(record)->UTF8String(),
                                                textOf(record->objectForKey("__recordId"_ns))));
  }
  return users;
}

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
  NSString* identity = currentUserId();
  NSMutableArray* parts = identity ? identity->splitBy(NSCharacterSet::characterSetWithCharactersInString("/"_ns))
                                   : NSMutableArray::array();
  auto* namePart = cast<NSString>(parts->objectAtIndex(0));
  NSMutableArray* names = namePart ? namePart->split() : NSMutableArray::array();
  NSObject* firstName = names->objectAtIndex(0);
  NSObject* lastName = names->objectAtIndex(1);
  NSObject* orgUnit = parts->objectAtIndex(1);
  NSObject* company = parts->objectAtIndex(2);

  OxSheetModel* sheet = sheetNamed("user"_ns);
  OxMatrix* matrix = sheet ? sheet->matrix() : nullptr;
  if (matrix && firstName && lastName && orgUnit && company) {
    const uint32_t n = matrix->numberOfRows();
    for (uint32_t row = 0; row < n; ++row) {
      auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(row));
      auto equal = [&](const char* key, NSObject* value) {
        NSObject* v = record->objectForKey(NSString::stringWithUTF8String(key));
        return v && v->isEqual(value);
      };
      if (equal("firstName", firstName) && equal("lastName", lastName) && equal("orgUnit", orgUnit) &&
          equal("company", company))
        return static_cast<int32_t>(row);
    }
  }
  OxRunAlert(OxLocalizedString("error"), OxLocalizedString("nouserrow_error"), nullptr, nullptr);
  OxTerminateApplication();
  return -1;
}

NSObject* OxWorkspace::currentUserRole() {
  const int32_t row = currentUserRow();
  OxSheetModel* sheet = sheetNamed("user"_ns);
  return (row >= 0 && sheet) ? sheet->matrix()->valueInRow_column(row, "role"_ns) : nullptr;
}

NSMutableArray* OxWorkspace::currentUserGroups() {
  NSMutableArray* names = NSMutableArray::array();
  const int32_t row = currentUserRow();
  OxSheetModel* users = sheetNamed("user"_ns);
  OxSheetModel* groups = sheetNamed("group"_ns);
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

NSMutableSet* OxWorkspace::rolesForCurrentUser() {
  NSMutableSet* roles = NSMutableSet::set();
  NSMutableArray* groupNames = currentUserGroups();
  OxSheetModel* groups = sheetNamed("group"_ns);
  OxSheetModel* roleSheet = sheetNamed("role"_ns);
  if (!groups || !roleSheet) return roles;
  for (NSObject* groupName : *groupNames) {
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

int32_t OxWorkspace::roleWithString(NSObject* text) {
  if (is(text, "manager")) return 4;
  if (is(text, "editor")) return 3;
  if (is(text, "author")) return 2;
  if (is(text, "depositor")) return 1;
  return 0;
}

// ---- rights -------------------------------------------------------------------------

bool OxWorkspace::currentUserCanDoAction_inSheet(NSString* action, OxSheetModel* sheet) {
  if (!sheet) return false;
  AutoreleasePool pool;
  NSMutableSet* granted = sheet->rolesForAction(action);
  for (NSObject* role : *rolesForCurrentUser()->allObjects())
    if (granted->member(role)) return true;
  return false;
}

bool OxWorkspace::currentUserCanDo(const char* action, OxSheetModel* sheet) {
  return currentUserCanDoAction_inSheet(NSString::stringWithUTF8String(action), sheet);
}

bool OxWorkspace::currentUserCanUpdate(OxSheetModel* sheet) { return currentUserCanDo("update", sheet); }

bool OxWorkspace::currentUserCanUpdateOwn(OxSheetModel* sheet) { return currentUserCanDo("updateown", sheet); }

bool OxWorkspace::currentUserCanRemove(OxSheetModel* sheet) { return currentUserCanDo("remove", sheet); }

bool OxWorkspace::currentUserCanRemoveOwn(OxSheetModel* sheet) { return currentUserCanDo("removeown", sheet); }

bool OxWorkspace::currentUserCanDeposit(OxSheetModel* sheet) {
  return currentUserCanUpdate(sheet) || currentUserCanUpdateOwn(sheet) || currentUserCanDo("deposit", sheet);
}

bool OxWorkspace::currentUserCanRead(OxSheetModel* sheet) {
  return currentUserCanDeposit(sheet) || currentUserCanRemove(sheet) || currentUserCanRemoveOwn(sheet) ||
         currentUserCanDo("read", sheet);
}

bool OxWorkspace::currentUserCanSee(OxSheetModel* sheet) {
  return currentUserCanRead(sheet) || currentUserCanDo("see", sheet);
}

// ---- seen marks -------------------------------------------------------------------------

NSMutableDictionary* OxWorkspace::setsForSeen() {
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
}

void OxWorkspace::startTransceiver() {
  AutoreleasePool pool;
  setUpPool();
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  NSMutableData* host = NSFileManager::defaultManager()->contentsAtPath("transceiver.txt"_ns);
  if (host) {
    NSString* text = static_cast<NSString*>(NSString::alloc()->initWithData_encoding(host, kUTF8Encoding)->autorelease());
    transceiverHost_ = text->trim();
  }
  NSThread::detachNewThreadSelector_toTarget_withObject("runWithHost:", transceiver, transceiverHost_);
}

void OxWorkspace::startDataServer() {
  NSThread::detachNewThreadSelector_toTarget_withObject("runDataServer", this, nullptr);
}

void OxWorkspace::runDataServer(NSObject*) {
  NSLog("starting data server");
  Ref<OxDataServer> server = adopt(OxDataServer::alloc()->initWithPort(OxDataServer::kDefaultPort));
  while (server->listen()) {
  }
}

void OxWorkspace::postToOtherUsers(NSDictionary* contents, NSArray* users) {
  if (!pool_) {
    NSLog("no delta pool yet: change not sent");
    return;
  }
  LXUser* me = LXUser::userWithString(currentUserUniqueId());
  for (NSObject* text : *users) {
    AutoreleasePool inner;
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(pool_, me, contents);
    delta->postTo(LXUser::userWithString(cast<NSString>(text)));
  }
}

void OxWorkspace::synchronizeFields_ofObject_inSheet(NSArray* fields, NSDictionary* record, OxSheetModel* sheet) {
  synchronizeFields_ofObject_inSheet_toUsers(fields, record, sheet, allOtherUsersWithUniqueID());
}

void OxWorkspace::synchronizeFields_ofObject_inSheet_toUsers(NSArray* fields, NSDictionary* record, OxSheetModel* sheet,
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

void OxWorkspace::synchronizeDeletionOfObjectWithId_inSheet(NSString* recordId, OxSheetModel* sheet) {
  if (!sheet || !recordId) return;
  AutoreleasePool pool;
  NSMutableDictionary* contents = NSDictionary::dictionary();
  contents->setObject_forKey("delete"_ns, "action"_ns);
  contents->setObject_forKey(sheet->name(), "sheet"_ns);
  contents->setObject_forKey(recordId, "objectId"_ns);
  postToOtherUsers(contents, allOtherUsersWithUniqueID());
}

bool OxWorkspace::processDelta(LXDelta* delta) {
  bool answer = false;
  Ref<LXDelta> keep = delta;
  OxPerformOnMainThread([&] { answer = processDeltaOnMainThread(delta); });
  return answer;
}

namespace {

// The sender's identity text ("First Last/Unit/Company"), as the forms name him.
NSString* senderIdentity(LXDelta* delta) {
  LXUser* u = delta ? delta->sender() : nullptr;
  if (!u) return nullptr;
  return NSString::stringWithFormat("%s %s/%s/%s", textOf(u->firstName()), textOf(u->lastName()),
                                    textOf(u->orgUnit()), textOf(u->organization()));
}

}  // namespace

bool OxWorkspace::processDeltaOnMainThread(LXDelta* delta) {
  AutoreleasePool pool;
  auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
  NSObject* action = contents ? contents->objectForKey("action"_ns) : nullptr;
  auto* sheetName = contents ? cast<NSString>(contents->objectForKey("sheet"_ns)) : nullptr;
  OxSheetModel* sheet = sheetNamed(sheetName);
  if (!sheet) {
    NSLog("could not find sheet '%s'", textOf(sheetName));
    const int answer = OxRunAlert(OxLocalizedString("error"), OxLocalizedString("unknownsheet"), "OK"_ns, "Cancel"_ns);
    return answer == OxAlertDefaultReturn;
  }
  if (is(action, "set")) {
    NSObject* value = contents->objectForKey("object"_ns);
    Ref<NSMutableDictionary> object = cast<NSMutableDictionary>(value);
    if (!object && cast<NSDictionary>(value)) object = adopt(static_cast<NSMutableDictionary*>(value->mutableCopy()));
    auto* fields = cast<NSArray>(contents->objectForKey("fields"_ns));
    if (!object) {
      NSLog("incoming delta without a record");
      return true;
    }
    if (sheet->respondsToSelector("didReceiveDelta:")) {
      object->retain();
      send(sheet, "didReceiveDelta:", object.get());
    }
    sheet->updateFields_ofObject_remote(fields, object, true);
    // The open forms follow: who changed the record, and when.
    auto* modified = cast<NSDate>(object->objectForKey("__modified"_ns));
    sheet->didApplyRemoteChange(cast<NSString>(object->objectForKey("__recordId"_ns)), fields,
                                senderIdentity(delta), modified ? modified : NSDate::date());
    if (!lastSyncBeep_ || lastSyncBeep_->timeIntervalSinceNow() < -10) {
      OxBeep();
      lastSyncBeep_ = NSDate::date();
    }
    if (sheet->respondsToSelector("didProcessDelta:")) {
      object->retain();
      send(sheet, "didProcessDelta:", object.get());
    }
    return true;
  }
  if (is(action, "delete")) {
    auto* removed = cast<NSString>(contents->objectForKey("objectId"_ns));
    sheet->updateDeletionOfObjectWithId(removed);
    sheet->didApplyRemoteRemoval(removed, senderIdentity(delta));
    return true;
  }
  NSLog("unknown action for incoming delta: %s", textOf(action));
  return false;
}

}  // namespace oak
