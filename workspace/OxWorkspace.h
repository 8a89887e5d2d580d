// OxWorkspace: the application's central object. It is built from the
// configuration (one sheet per declared table, then one per released form),
// keeps the current user's identity (`userInfo`, the user key's
// dictionary), decides the current user's rights in every sheet, keeps the
// seen-record marks, sends committed local changes as deltas to the other
// users and applies the deltas that arrive from them.
//
// Ownership: the workspace lives for the whole run and owns its sheets, the
// user info, the delta pool, the seen-record container and sets. Results are
// borrowed, except where stated ("new array": registered in the current
// pool).
//
// Threading: the workspace belongs to the main thread. The transceiver
// thread calls processDelta:, which hands the delta to the main thread and
// waits for the answer, so every sheet and matrix is only ever changed on
// the main thread. runDataServer runs on a thread of its own and touches no
// workspace state.
#pragma once

#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"
#include "sync/LXPool.h"
#include "workspace/OxSheetModel.h"

namespace oak {

class LXDelta;

class OxWorkspace : public NSObject {
  OAK_CLASS(OxWorkspace, NSObject)
 public:
  // A new workspace built from `file` ("conf/cro.oak"), registered in the
  // current pool (the caller keeps its own reference).
  static OxWorkspace* workspaceWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo);
  OxWorkspace* initWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo);

  NSMutableDictionary* sheets() const { return sheets_; }
  NSMutableArray* listOfSheets() const { return listOfSheets_; }
  NSMutableDictionary* userInfo() const { return userInfo_; }
  LXPool* pool() const { return pool_; }
  NSDate* lastSyncBeep() const { return lastSyncBeep_; }
  LXContainer* containerForSeen() const { return containerForSeen_; }
  void setLastSyncBeep(NSDate* date) { lastSyncBeep_ = date; }
  // The relay host read from "transceiver.txt" by startTransceiver.
  NSString* transceiverHost() const { return transceiverHost_; }
  // The sheet registered under `name`, or null.
  OxSheetModel* sheetNamed(NSString* name);

  // Sends refresh to every sheet (dictionary order) except `sheet`.
  void refreshSheetsExceptThisOne(OxSheetModel* sheet);

  // ---- identity (new arrays where stated) ----
  NSString* currentUserId();
  NSString* currentUserUniqueId();
  NSMutableArray* allUsers();
  NSMutableArray* allUsersWithUniqueID();
  NSMutableArray* allOtherUsers();
  NSMutableArray* allOtherUsersWithUniqueID();

  // ---- the current user's records ----
  // The current user's row in the "user" sheet. When there is none: the
  // "nouserrow_error" alert, then the application terminates.
  int32_t currentUserRow();
  NSObject* currentUserRole();
  NSMutableArray* currentUserGroups();
  NSMutableSet* rolesForCurrentUser();
  // "manager" 4, "editor" 3, "author" 2, "depositor" 1, anything else 0.
  static int32_t roleWithString(NSObject* text);

  // ---- rights ----
  bool currentUserCanDoAction_inSheet(NSString* action, OxSheetModel* sheet);
  bool currentUserCanSee(OxSheetModel* sheet);
  bool currentUserCanRead(OxSheetModel* sheet);
  bool currentUserCanDeposit(OxSheetModel* sheet);
  bool currentUserCanUpdate(OxSheetModel* sheet);
  bool currentUserCanUpdateOwn(OxSheetModel* sheet);
  bool currentUserCanRemove(OxSheetModel* sheet);
  bool currentUserCanRemoveOwn(OxSheetModel* sheet);

  // ---- seen marks ----
  // matrix name -> set of seen record identifiers, loaded on first use.
  NSMutableDictionary* setsForSeen();
  NSMutableSet* setForSeenForKey(NSString* name);
  void saveSetsForSeen();

  // ---- deltas ----
  // Creates the pool, registers it with the shared transceiver, sets the
  // transceiver's user and starts its thread on the host of
  // "transceiver.txt".
  void startTransceiver();
  // Steps 1-3 of startTransceiver: the pool with the workspace as delegate,
  // registered with the shared transceiver, whose user becomes the current
  // user. Committed changes can be sent from then on.
  void setUpPool();
  void startDataServer();
  void runDataServer(NSObject* argument);
  void synchronizeFields_ofObject_inSheet(NSArray* fields, NSDictionary* record, OxSheetModel* sheet);
  void synchronizeFields_ofObject_inSheet_toUsers(NSArray* fields, NSDictionary* record, OxSheetModel* sheet,
                                                   NSArray* users);
  void synchronizeDeletionOfObjectWithId_inSheet(NSString* recordId, OxSheetModel* sheet);
  // The pool delegate operation: YES when the delta has been dealt with.
  // Called on the transceiver thread, it runs on the main thread.
  bool processDelta(LXDelta* delta);
  // The main-thread part of processDelta:.
  bool processDeltaOnMainThread(LXDelta* delta);

  // The configuration's top-level list, read without building anything or
  // writing any file: `file` ("conf/cro.oak") parsed when it exists, else
  // the compiled copy "conf/conf.oak". Null when neither can be read. The
  // list is registered in the current pool. The report designer reads the
  // sheets' fields with it.
  static NSMutableArray* readConfiguration(NSString* file);

  // The identity text "%s %s/%s/%s" of a user record's names.
  static NSString* identityOfUserRecord(NSDictionary* record);

 private:
  NSMutableArray* readTopLevelList(NSString* file);
  void renderReleasedForms();
  void collectGroups(NSMutableArray* administrators, NSMutableArray* everybody);
  void firstStart(NSArray* administrators, NSArray* everybody);
  void addSheet(OxSheetModel* sheet);
  bool currentUserCanDo(const char* action, OxSheetModel* sheet);
  void postToOtherUsers(NSDictionary* contents, NSArray* users);

  Ref<NSMutableDictionary> sheets_;
  Ref<NSMutableArray> listOfSheets_;
  Ref<NSMutableDictionary> userInfo_;
  Ref<LXPool> pool_;
  Ref<NSDate> lastSyncBeep_;
  Ref<LXContainer> containerForSeen_;
  Ref<NSMutableDictionary> setsForSeen_;
  Ref<NSString> transceiverHost_;
};

}  // namespace oak
