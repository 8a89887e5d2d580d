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
// Incoming changes are checked before they are applied: the sender must be
// a user of this workspace's own user sheet, the change must fit the sheet
// (declared fields, values of the field's kind) and the sender must hold the
// right in this instance's copy of users, groups and roles. Applied changes
// converge: per field the change with the later stamp wins (OxFieldTimes),
// a removal wins over every change, and what loses goes to the conflict
// list. Refused changes go to the refused list. Changes are sent only to
// the users who may read the sheet.
//
// Threading: the workspace belongs to the main thread. The transceiver
// thread calls processDelta:, which hands the delta to the main thread and
// waits for the answer, so every sheet and matrix is only ever changed on
// the main thread. runDataServer runs on a thread of its own and touches no
// workspace state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"
#include "sync/LXPool.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxHeldChanges.h"
#include "workspace/OxIncomingChange.h"
#include "workspace/OxRightsAsOf.h"
#include "workspace/OxSheet.h"

namespace oak {

class OxRightsAsOf;

class LXDelta;
class OxMatrix;

// Told as the workspace loads its sheets one after another: the name of the
// sheet about to load (its records are read then), how many came before it
// and how many there are. Called once more with a null name and loaded ==
// total when every sheet is there. The model knows no window; the caller
// shows the steps.
using OxWorkspaceLoadStep = std::function<void(NSString* sheet, size_t loaded, size_t total)>;

// Asked before each record a push sends; false stops the push.
using OxPushStep = std::function<bool()>;

class OxWorkspace : public NSObject {
  OAK_CLASS(OxWorkspace, NSObject)
 public:
  // A new workspace built from `file` ("conf/cro.oak"), registered in the
  // current pool (the caller keeps its own reference).
  static OxWorkspace* workspaceWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo);
  OxWorkspace* initWithFile_userInfo(NSString* file, NSMutableDictionary* userInfo);
  // The same, telling `step` (may be null) of every sheet as it loads.
  static OxWorkspace* workspaceWithFile_userInfo_loadStep(NSString* file, NSMutableDictionary* userInfo,
                                                          const OxWorkspaceLoadStep& step);
  OxWorkspace* initWithFile_userInfo_loadStep(NSString* file, NSMutableDictionary* userInfo,
                                              const OxWorkspaceLoadStep& step);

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
  OxSheet* sheetNamed(NSString* name);

  // Sends refresh to every sheet (dictionary order) except `sheet`.
  void refreshSheetsExceptThisOne(OxSheet* sheet);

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
  bool currentUserCanDoAction_inSheet(NSString* action, OxSheet* sheet);
  bool currentUserCanSee(OxSheet* sheet);
  bool currentUserCanRead(OxSheet* sheet);
  bool currentUserCanDeposit(OxSheet* sheet);
  bool currentUserCanUpdate(OxSheet* sheet);
  bool currentUserCanUpdateOwn(OxSheet* sheet);
  bool currentUserCanRemove(OxSheet* sheet);
  bool currentUserCanRemoveOwn(OxSheet* sheet);

  // ---- any user's rights, from this instance's copy of users, groups and
  // roles (no alert when a user is missing) ----
  // The user record named by a unique identity ("First Last/Unit/Company-id"):
  // the record with that identifier, whatever names it holds now.
  NSMutableDictionary* userRecordForUniqueIdentity(NSString* identity);
  // The current user's record: the one with the key's unique identifier,
  // else (a key without one) the first whose names match the key's.
  NSMutableDictionary* currentUserRecord();
  // The first user record whose names, unit and company match the identity
  // text ("First Last/Unit/Company"), or null.
  NSMutableDictionary* userRecordForIdentity(NSString* identity);
  // The role names of a user record's groups (a new set).
  NSMutableSet* rolesForUserRecord(NSDictionary* user);
  // The roles of users as they stood at a time, from the histories of the
  // user, group and role sheets.
  OxRightsAsOf rightsAsOf();
  static OxRights rightsOfRoles_inSheet(NSSet* roles, OxSheet* sheet);
  // Sheets every instance needs whole, whatever its user may read: the
  // users, groups and roles the rights are decided from, and the forms.
  static bool isWorkspaceSheet(OxSheet* sheet);
  // The container of the shared transceiver's outgoing queue, for a group
  // commit that spans it (null when the queue could not be opened).
  static LXContainer* outgoingQueue();
  // Whether the sheet holds the users, groups or roles (the rights).
  static bool isRightsSheet(OxSheet* sheet);
  // The text of an entry of the refused list as the user reads it: for a
  // change of his own "your change of FIELD in RECORD was refused: REASON"
  // (the field labels, the record's display text) in his language; for
  // another user's the reason.
  NSString* textOfRefusal(NSDictionary* entry);
  // The text a record is shown by in lists and notices: its first two
  // non-empty declared fields, else its identifier.
  NSString* displayTextOfRecord_inSheet(NSString* recordId, OxSheet* sheet);
  static bool isMessageSheet(OxSheet* sheet);
  // Whether the user of the user record `user` is to hold `record` of
  // `sheet`: a record of a workspace sheet everybody; an instant message its
  // author and its addressee; any other record whoever may see the rows of
  // the sheet whose records it is (the primary sheet, also when `sheet` is
  // a second view of it). The one rule of what a user's copy holds: the
  // addressees of changes and the push follow it.
  bool userRecord_holdsRecord_inSheet(NSDictionary* user, NSDictionary* record, OxSheet* sheet);
  // Whether the record was made by the user of the user record `user`
  // (OxIncomingChange::isOwnRecord: by unique identifier, else by name).
  bool isRecord_ownOfUserRecord(NSDictionary* record, NSDictionary* user);
  // Whether the record was made by the current user: by the current user's
  // record (isRecord_ownOfUserRecord), or by name when the current user has
  // no row here.
  bool isRecordOwnOfCurrentUser(NSDictionary* record);
  // The unique identities of the other users a change of `record` in
  // `sheet` goes to: those who hold it (userRecord_holdsRecord_inSheet).
  // A new array.
  NSMutableArray* addresseesOfRecord_inSheet(NSDictionary* record, OxSheet* sheet);

  // ---- conflicts and refusals ----
  OxConflictList* conflictList();
  OxRefusedList* refusedList();
  // Settles a conflict entry: with takeOther the losing value is written
  // into the record, otherwise the kept value is confirmed; either way as a
  // local change that is sent, and the entry goes.
  void resolveConflict_takeOther(NSMutableDictionary* entry, bool takeOther);
  // Whether the current user is an administrator: may update the user sheet.
  bool currentUserIsAdministrator();
  // The changes of this instance the relay cannot take, which the
  // transceiver set aside (LXSetAside entries: reason, time, sender,
  // addressee, sheet, record); a new array.
  NSMutableArray* setAsideChanges();
  // Queues the change of a set-aside entry again; false when it holds no
  // readable change or the queue cannot take it.
  bool offerSetAsideChangeAgain(NSDictionary* entry);

  // ---- read rights that change ----
  // Compares what every other user may see with what they could see when
  // last looked at ("_readers_"); with push, the records of every sheet a
  // user has newly gained are pushed to that user. Then empties the sheets
  // the current user may no longer see (emptyUnreadableSheets), so that a
  // right lost while the instance runs takes effect at once.
  void updateReaders(bool push);
  // Empties the sheets the current user could see when last looked at and
  // may not see now (workspace and message sheets excepted), at start and
  // whenever users, groups or roles change; what the user may see is kept
  // in "_readable_".
  void emptyUnreadableSheets();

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
  // user; the transceiver's problems are shown to the user
  // (OxShowSyncProblem). Committed changes can be sent from then on.
  void setUpPool();
  void startDataServer();
  void runDataServer(NSObject* argument);
  void synchronizeFields_ofObject_inSheet(NSArray* fields, NSDictionary* record, OxSheet* sheet);
  void synchronizeFields_ofObject_inSheet_toUsers(NSArray* fields, NSDictionary* record, OxSheet* sheet,
                                                  NSArray* users);
  void synchronizeDeletionOfObjectWithId_inSheet(NSString* recordId, OxSheet* sheet);
  // Sends the records of `sheet` (all its fields) that the user named by
  // the unique identity `addressee` is to hold (userRecord_holdsRecord_inSheet:
  // a sheet they may see, of the instant messages those they wrote or
  // receive) to that user alone, after the log line "Pushing sheet: %s": a
  // new user, or one who has just gained the right to see the sheet, starts
  // with every record they may see. A sheet whose records the current user
  // may not all change is left out (the recipient would refuse them), and a
  // sheet of an addressee who is not a user here. What is left out, and
  // why, is added as a text to `leftOut` (logged when it is null). `step`
  // (may be null) is asked before each record sent; when it answers false
  // the push stops there and the answer is false.
  bool pushSheet_toUser_step(OxSheet* sheet, NSString* addressee, const OxPushStep& step, NSMutableArray* leftOut);
  // The unique identity a user record's changes are addressed to: its
  // identity text, "-", its record identifier.
  static NSString* addresseeOfUserRecord(NSDictionary* record);
  // The removal of `record`, to the addressees of the record.
  void synchronizeDeletionOfObject_inSheet(NSDictionary* record, OxSheet* sheet);

  // The pool delegate operation. Called on any thread; the work runs on the
  // main thread and the caller waits for the answer.
  //
  // Answer contract (what the transceiver does with the delta):
  //   YES  dealt with, acknowledge it and forget it. This covers a delta
  //        that was applied (wholly or in the fields that won), one that
  //        was refused and listed (unknown sender, missing right, bad
  //        input), a change to a removed record, and a delta for a sheet
  //        this workspace lacks, whether the user chose to ignore it
  //        (dropped) or to keep it: a kept delta is stored by the workspace
  //        ("_kept_") and applied when such a sheet exists, so the relay
  //        need not hold it. The unknown-sheet question is asked once per
  //        delta; the same delta offered again is answered YES silently.
  //   NO   not dealt with: an action this version does not know. The relay
  //        keeps it and offers it again.
  // The question for an unknown sheet is a modal alert on the main thread;
  // a transceiver that must not wait for it may acknowledge first and hand
  // the delta over later, since the answer for such a delta is always YES.
  bool processDelta(LXDelta* delta);
  // The main-thread part of processDelta:.
  bool processDeltaOnMainThread(LXDelta* delta);
  // processDelta: for a batch of deltas: the answers (NSNumber booleans),
  // one per delta, as processDelta: gives them. The changes to a sheet's
  // records are stored with one commit of its matrix at the end of the
  // batch, and a delta whose change that commit could not store is answered
  // NO. Deltas that act beyond their records as they are applied (users,
  // groups, roles, messages) or name a sheet this workspace lacks are
  // applied on their own, after what the batch holds so far is committed.
  NSArray* processDeltas(NSArray* deltas);
  std::vector<bool> processDeltasOnMainThread(NSArray* deltas);
  // Applies the kept deltas whose sheet exists now (called after login).
  void processKeptDeltas();
  // Takes the deltas of a save that a crash ended before its record was
  // stored out of the outgoing queue (a save queues its deltas first and
  // sends none before its record is kept), so that save is neither kept nor
  // sent. Looks at the newest queued deltas only, down to the first whose
  // change this copy holds. Called before the transceiver starts.
  void forgetDeltasOfAnUnfinishedSave();
  // The deltas kept for sheets this workspace lacks.
  OxChangeList* keptDeltas();
  // The changes stamped too far ahead of this instance's clock, held until
  // their time comes; judged by processHeldChanges (after each exchange
  // with the relay), or at `now` (stamp seconds).
  OxHeldChanges* heldChanges();
  void processHeldChanges();
  void processHeldChangesAt(double now);
  // The stamp time of a change made here, from the time `proposed`: this
  // instance's changes are stamped in rising order, also across restarts
  // (the sheets' histories hold the latest).
  double nextOwnStampTime(double proposed);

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
  void addSheet(OxSheet* sheet);
  bool currentUserCanDo(const char* action, OxSheet* sheet);
  void postToOtherUsers(NSDictionary* contents, NSArray* users);
  bool deltaForUnknownSheet(LXDelta* delta, NSString* sheetName);
  bool applySet(LXDelta* delta, NSDictionary* contents, OxSheet* sheet, NSDictionary* sender);
  bool applyRemoval(NSDictionary* contents, OxSheet* sheet, NSDictionary* sender);
  // What the sheet declares that an incoming change must fit, and the
  // sender of a change as this instance knows it.
  OxChangeShape shapeOfSheet(OxSheet* sheet);
  // The sender of a change and its rights in `sheet`: those its user
  // record held at stamp time `time` (from the users', groups' and roles'
  // histories), or as they stand for a negative time.
  OxChangeSender changeSender(NSString* uniqueIdentity, NSDictionary* senderRecord, OxSheet* sheet,
                              double time = -1);
  // After a change of users, groups or roles stamped at `time`: the
  // changes stamped later that were refused are judged again by the rights
  // as of their times, and those now allowed are applied if they still win
  // their fields (OxJudgeAgain.cc).
  void judgeAgainSince(double time);
  bool undoRefusedChange(OxSheet* sheet, NSString* recordId, NSString* senderId, NSDictionary* object,
                         NSArray* fields, const OxIncomingVerdict& verdict);
  // The conflict entries of a record made again from its history.
  void reviseConflictsOfRecord(OxSheet* sheet, NSString* recordId);
  // Brings back a record whose removal (made as `removal`) is refused now.
  bool restoreRemovedRecord(OxSheet* sheet, NSString* recordId, NSString* senderId, NSDictionary* record,
                            const OxStamp& removal, const OxIncomingVerdict& verdict);
  // Removes the record as `by` removed it; false when it was not stored.
  bool carryOutRemoval(OxSheet* sheet, NSString* recordId, const OxStamp& by);
  // The record `recordId` of the sheet as it stands here, with its stamps.
  OxCurrentRecord currentRecord(OxMatrix* matrix, NSString* recordId);
  // The record's entries in the matrix's field history (from the memo
  // while changes are judged again).
  std::vector<OxHistoryEntry> entriesOfRecord(OxMatrix* matrix, std::string_view recordId);
  // Appends the entries to the matrix's field history; false when they
  // could not be written.
  bool keptInHistory(OxMatrix* matrix, const std::vector<OxHistoryEntry>& entries);
  // Lists the refusal; the user is told when the change was his own.
  void refuse(OxSheet* sheet, NSString* sheetName, NSObject* record, NSString* sender, NSString* reason,
              NSArray* fields = nullptr);

  Ref<NSMutableDictionary> sheets_;
  Ref<NSMutableArray> listOfSheets_;
  Ref<NSMutableDictionary> userInfo_;
  Ref<LXPool> pool_;
  Ref<NSDate> lastSyncBeep_;
  Ref<LXContainer> containerForSeen_;
  Ref<NSMutableDictionary> setsForSeen_;
  Ref<NSString> transceiverHost_;
  Ref<OxConflictList> conflicts_;
  Ref<OxRefusedList> refused_;
  Ref<OxChangeList> kept_;
  Ref<OxHeldChanges> held_;
  bool judgingHeld_ = false;
  bool judgingAgain_ = false;  // judging again after a late change of rights
  // The rights histories read while changes are judged again (forgotten
  // whenever one of them changes).
  std::unique_ptr<OxRightsAsOf::Memo> rightsMemo_;
  // The records' history entries read (and appended) while changes are
  // judged again, by matrix and record.
  std::unique_ptr<OxRightsAsOf::Memo> historyMemo_;
  double lastOwnStamp_ = -1;  // not read from the histories yet
  Ref<LXContainer> containerForReaders_;
  Ref<NSMutableDictionary> readers_;
};

}  // namespace oak
