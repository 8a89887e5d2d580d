#include "sheets/OxMainWindow.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "sheets/OxRemoteRefresh.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxMessageStates.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSProgressIndicator.h"
#include "toolkit/NSStatusBar.h"
#include "workspace/OxStartup.h"
#include "sheets/OxChangeListWindow.h"
#include "sheets/OxImportDialog.h"
#include "sheets/OxSearchField.h"
#include "workspace/OxLocalization.h"
#include "sheets/OxLogin.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxVersion.h"
#include "workspace/OxWorkspace.h"

namespace oak {

namespace {

// The references the windows are reached by for the whole run.
struct Windows {
  Ref<NSWindow> loginWindow;
  Ref<NSWindow> mainWindow;
  Ref<NSMenu> mainMenu;
  Ref<NSSecureTextField> passwordField;
  Ref<NSTextField> loginMessage;  // says what went wrong with a login
  Ref<NSButton> loginButton;
  Ref<OxLogin> login;  // the login button's target (controls do not retain targets)
  Ref<NSTabView> tabView;
  Ref<NSTextField> statusLine;
  // The sync item beside the status line: only the state of synchronisation
  // writes it, so tool tips and other messages never hide it.
  Ref<NSTextField> syncItem;
  // The state of synchronisation last put on the status line.
  std::string syncShown;
  uint64_t arriving = 0;  // changes of an incoming stream, while it lasts
  // The notice of newly listed conflicts and refusals: the entries the
  // lists held when last looked at, and those added since the user last
  // opened the list from the notice.
  Ref<NSButton> notice;
  // Each open conflict and refused change looked at, with what made it
  // (the stamps of both sides; a conflict listed again has others).
  std::unordered_map<NSObject*, std::pair<Ref<NSObject>, std::string>> listed;
  uint32_t newConflicts = 0, newRefused = 0;
  // Where the notice goes (top-left pixels of the content): its top, and
  // its right edge, left of the sync item.
  float noticeTop = 0, noticeRight = 535;
  Ref<NSMutableArray> visibleSheets;
  Ref<OxWorkspace> workspace;
};

Windows& windows() {
  static Windows* w = new Windows;  // outlives every static the toolkit's objects touch
  return *w;
}

// Counts the windows built: a check of the lists scheduled for earlier
// windows stops.
uint64_t& windowsBuilt() {
  static uint64_t built = 0;
  return built;
}

NSString* versionNumber() {
  Ref<OxVersion> version = adopt(static_cast<OxVersion*>(OxVersion::alloc()->init()));
  return version->version();
}

Ref<NSWindow> makeWindow(float x, float y, float width, float height) {
  return adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(x, y, width, height), OxWindowLayout::kStyle, OxWindowLayout::kBacking, true));
}

Ref<NSMenuItem> menuItem(NSString* title, SEL action, NSObject* target) {
  Ref<NSMenuItem> item = adopt(NSMenuItem::alloc()->initWithTitle_action_keyEquivalent(title, action, nullptr));
  if (target) item->setTarget(target);
  return item;
}

// An item of the menu bar with a submenu of one item.
Ref<NSMenuItem> submenuItem(NSString* title, NSString* submenuTitle, NSMenuItem* only) {
  Ref<NSMenu> submenu = adopt(NSMenu::alloc()->initPopupMenuWithTitle(submenuTitle));
  submenu->addItem(only);
  Ref<NSMenuItem> item = menuItem(title, nullptr, nullptr);
  item->setSubmenu(submenu);
  return item;
}

// An item of the menu bar with a submenu of several items.
Ref<NSMenuItem> submenuItemOf(NSString* title, std::initializer_list<NSMenuItem*> items) {
  Ref<NSMenu> submenu = adopt(NSMenu::alloc()->initPopupMenuWithTitle(title));
  for (NSMenuItem* i : items) submenu->addItem(i);
  Ref<NSMenuItem> item = menuItem(title, nullptr, nullptr);
  item->setSubmenu(submenu);
  return item;
}

// ---- the workspace's menu actions ----

// Quitting waits until the typed changes of every form are saved or
// discarded; Cancel keeps the application running.
void menuFileQuit(OxWorkspace*, NSObject*) {
  if (!OxSheetForm::leaveEveryRecord()) return;
  OxTerminateApplication();
}

// The index of the sheet's tab page, or -1.
int tabOfSheet(OxSheet* sheet) {
  NSMutableArray* sheets = OxVisibleSheets();
  NSTabView* tabs = OxTabView();
  if (!sheet || !sheets || !tabs) return -1;
  const int32_t index = sheets->indexOfObject(sheet);
  return index >= 0 && index < tabs->numberOfTabViewItems() ? index : -1;
}

// The sheet of the tab page in front, or null.
OxSheet* frontSheet() {
  NSTabView* tabs = OxTabView();
  const int index = tabs ? tabs->indexOfSelectedTabViewItem() : -1;
  NSMutableArray* sheets = OxVisibleSheets();
  if (index < 0 || !sheets || static_cast<uint32_t>(index) >= sheets->count()) return nullptr;
  return cast<OxSheet>(sheets->objectAtIndex(static_cast<uint32_t>(index)));
}

void menuFileImport(OxWorkspace*, NSObject*) {
  AutoreleasePool pool;
  OxSheet* sheet = frontSheet();
  if (!sheet) {
    OxRunAlert(OxLocalizedString("import_title"), OxLocalizedString("import_nosheet"), nullptr, nullptr);
    return;
  }
  OxImportDialog::openForSheet(sheet);
}

void menuIMCompose(OxWorkspace* workspace, NSObject*) {
  AutoreleasePool pool;
  // The message sheet's form cleared for a new message, the keyboard focus
  // in its first field: in the messages tab, which comes to the front, or
  // (for a user without the tab) in a window of its own.
  OxSheet* sheet = workspace ? workspace->sheetNamed("message"_ns) : nullptr;
  OxSheetForm* messages = OxSheetForm::formOfSheet(sheet);
  if (!messages) {
    if (NSTextField* line = OxStatusLine()) line->setStringValue(OxLocalizedString("msg_nosheet"));
    return;
  }
  NSWindow* window = nullptr;
  if (const int tab = tabOfSheet(sheet); tab >= 0 && messages->isFullyInitialized()) {
    // Leaving the tab in front, then the message shown, asks about typed
    // changes; Cancel stays where the user was.
    if (!OxTabView()->selectTabViewItemAtIndex(tab)) return;
    window = OxMainWindow();
  } else {
    messages->show();
    window = messages->window();
  }
  if (!messages->startNewRecord()) return;
  const std::vector<OxFieldDefinition>& fields = sheet->definition().fieldDefinitions;
  NSView* first = nullptr;
  for (const OxFieldDefinition& field : fields)
    if (!first) first = cast<NSView>(messages->fieldControls()->objectForKey(field.name));
  if (window) {
    window->orderFront(nullptr);
    if (first) window->makeFirstResponder(first);
  }
}

// The notice's text for what was newly listed, conflicts first; empty when
// nothing was.
NSString* noticeText(const Windows& w) {
  if (w.newConflicts > 0)
    return w.newConflicts == 1 ? OxLocalizedString("notice_conflict")
                               : OxLocalizedStringWith("notice_conflicts", {std::to_string(w.newConflicts)});
  if (w.newRefused > 0)
    return w.newRefused == 1 ? OxLocalizedString("notice_refused")
                             : OxLocalizedStringWith("notice_refuseds", {std::to_string(w.newRefused)});
  return NSString::string();
}

// The notice as wide as its text, its right edge against the sync item.
void showNotice() {
  Windows& w = windows();
  if (!w.notice) return;
  NSString* text = noticeText(w);
  if (text->length() == 0) {
    w.notice->setHidden(true);
    return;
  }
  w.notice->setTitle(text);
  w.notice->setStringValue(text);
  const float width = std::ceil(w.notice->fittingWidthForTitle()) + 16;
  w.notice->setFrameFromTopLeft(NSMakeRect(std::max(10.0f, w.noticeRight - width), w.noticeTop, width, 24));
  w.notice->setHidden(false);
}

// The notice's link: the list of what was listed, conflicts first.
void openNoticedList(OxWorkspace* workspace, NSObject*) {
  AutoreleasePool pool;
  Windows& w = windows();
  OxChangeListKind kind = OxChangeListKind::Conflicts;
  if (w.newConflicts > 0) {
    w.newConflicts = 0;
  } else if (w.newRefused > 0) {
    kind = OxChangeListKind::Refused;
    w.newRefused = 0;
  }
  showNotice();
  if (workspace) OxOpenChangeListWindow(workspace, kind);
}

// What made an entry of the lists: a conflict by the stamps of both
// sides, a refused change by its time.
std::string madeOf(NSDictionary* entry) {
  std::string made;
  for (NSString* key : {"lostTime"_ns, "keptTime"_ns, "time"_ns}) {
    NSObject* value = entry->objectForKey(key);
    made += value ? std::string(value->description()->view()) : std::string();
    made += '\x1f';
  }
  return made;
}

// Counts the open conflicts (and, for administrators, the refused changes)
// listed since the lists were last looked at; true when there were any.
bool lookAtChangeLists() {
  Windows& w = windows();
  OxWorkspace* workspace = w.workspace;
  if (!workspace) return false;
  std::unordered_map<NSObject*, std::pair<Ref<NSObject>, std::string>> now;
  uint32_t conflicts = 0, refused = 0;
  auto look = [&](NSArray* entries, bool isConflict) {
    for (NSObject* o : *entries) {
      auto* entry = cast<NSDictionary>(o);
      if (!entry) continue;
      if (isConflict) {
        // A settled conflict (both sides agree) is not open.
        NSObject* lost = entry->objectForKey("lostValue"_ns);
        NSObject* kept = entry->objectForKey("keptValue"_ns);
        if (lost == kept || (lost && kept && lost->isEqual(kept))) continue;
      }
      std::string made = madeOf(entry);
      auto seen = w.listed.find(entry);
      if (seen == w.listed.end() || seen->second.second != made) ++(isConflict ? conflicts : refused);
      now.emplace(entry, std::make_pair(retainRef(o), std::move(made)));
    }
  };
  look(workspace->conflictList()->entries(), true);
  // Refused changes are listed for administrators only.
  if (workspace->currentUserIsAdministrator()) look(workspace->refusedList()->entries(), false);
  w.listed.swap(now);
  w.newConflicts += conflicts;
  w.newRefused += refused;
  return conflicts + refused > 0;
}

void checkListsEvery(double seconds, uint64_t built) {
  NSRunOnMainThreadAfter(seconds, [seconds, built] {
    if (built != windowsBuilt()) return;
    OxCheckChangeLists();
    checkListsEvery(seconds, built);
  });
}

}  // namespace

OAK_EXTEND_CLASS(OxWorkspace, menus,
                 {oak::lambda("menuFileQuit:", [](OxWorkspace* w, NSObject* sender) { menuFileQuit(w, sender); }),
                  oak::lambda("menuFileImport:", [](OxWorkspace* w, NSObject* sender) { menuFileImport(w, sender); }),
                  oak::lambda("openNoticedList:", [](OxWorkspace* w, NSObject* sender) { openNoticedList(w, sender); }),
                  oak::lambda("menuIMCompose:", [](OxWorkspace* w, NSObject* sender) { menuIMCompose(w, sender); }),
                  oak::lambda("menuConflicts:", [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, true); }),
                  oak::lambda("menuRefused:", [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, false); }),
                  oak::lambda("menuSetAside:",
                              [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, OxChangeListKind::SetAside); }),
                  oak::lambda("menuHeld:",
                              [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, OxChangeListKind::Held); })});

NSString* OxApplicationTitle() {
  return NSString::stringWithFormat("%s %s", OAK_PRODUCT_NAME, versionNumber()->UTF8String());
}

std::function<void(NSString* sheet, size_t loaded, size_t total)> OxLoadingProgress() {
  auto progress = std::make_shared<Ref<NSProgressIndicator>>();
  return [progress](NSString* sheet, size_t loaded, size_t total) {
    Ref<NSProgressIndicator>& window = *progress;
    if (!sheet) {
      if (window) window->close();
      window = nullptr;
      return;
    }
    AutoreleasePool pool;
    std::string line(OxLocalizedString("loadingsheet")->view());
    if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, sheet->view());
    NSString* text = NSString::stringWithUTF8String(line.c_str());
    if (!window) {
      window = adopt(
          NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(OxApplicationTitle(), text, total, false));
    } else {
      window->setText(text);
    }
    window->setDoneCount(loaded);
  };
}

void OxSetUpWindows(OxWorkspace* workspace) {
  AutoreleasePool pool;
  Windows& w = windows();
  w.workspace = workspace;
  NSString* title = OxApplicationTitle();

  // The login window becomes the application's main window; the main
  // window waits hidden.
  w.loginWindow = makeWindow(OxWindowLayout::kLoginX, OxWindowLayout::kLoginY, OxWindowLayout::kLoginWidth,
                             OxWindowLayout::kLoginHeight);
  NSApplication::setMainWindow(w.loginWindow);
  w.loginWindow->setTitle(title);
  w.mainWindow = makeWindow(OxWindowLayout::kMainX, OxWindowLayout::kMainY, OxWindowLayout::kMainWidth,
                            OxWindowLayout::kMainHeight);
  w.mainWindow->setTitle(title);

  // The main menu.
  w.mainMenu = adopt(NSMenu::alloc()->initWithTitle("Main menu"_ns));
  w.mainMenu->addItem(submenuItemOf(OxLocalizedString("m_File"),
                                    {menuItem(OxLocalizedString("import_menu"), "menuFileImport:", workspace).get(),
                                     menuItem(OxLocalizedString("m_Quit"), "menuFileQuit:", workspace).get()}));
  w.mainMenu->addItem(submenuItem(OxLocalizedString("m_Messages"), OxLocalizedString("m_Messages"),
                                  menuItem(OxLocalizedString("m_Compose"), "menuIMCompose:", workspace)));
  // The changes that lost to later ones, the changes of this instance the
  // relay cannot take, the changes held until their time comes, and for
  // administrators the changes refused on receipt.
  if (workspace) {
    Ref<NSMenuItem> conflicts = menuItem(OxLocalizedString("m_Conflicts"), "menuConflicts:", workspace);
    Ref<NSMenuItem> setAside = menuItem(OxLocalizedString("m_SetAside"), "menuSetAside:", workspace);
    Ref<NSMenuItem> refused = menuItem(OxLocalizedString("m_Refused"), "menuRefused:", workspace);
    Ref<NSMenuItem> held = menuItem(OxLocalizedString("m_Held"), "menuHeld:", workspace);
    if (workspace->currentUserIsAdministrator())
      w.mainMenu->addItem(submenuItemOf(OxLocalizedString("m_Changes"), {conflicts, setAside, held, refused}));
    else
      w.mainMenu->addItem(submenuItemOf(OxLocalizedString("m_Changes"), {conflicts, setAside, held}));
  }
  w.mainWindow->setMenu(w.mainMenu);

  // The login window in front.
  w.loginWindow->orderFront(nullptr);
  const float H = w.loginWindow->contentView()->bounds().height;

  // The tab view and the status line of the main window.
  NSView* content = w.mainWindow->contentView();
  w.tabView = adopt(NSTabView::alloc()->initWithFrame(NSMakeRect(0, 0, 842, 645)));
  content->addSubview(w.tabView);
  w.statusLine = NSTextField::labelInView_frame_string(content, NSMakeRect(10, 5, 520, 30), nullptr);
  NSApplication::setStatusLine(w.statusLine);
  w.syncItem = NSTextField::labelInView_frame_string(content, NSMakeRect(540, 5, 292, 30), nullptr);
  // The notice of newly listed conflicts and refusals, hidden until one
  // is; what the lists hold now is not new.
  w.notice = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(330, 8, 205, 24), ""_ns, workspace,
                                                              "openNoticedList:");
  w.notice->setHidden(true);
  w.noticeTop = content->bounds().height - 32;
  if (workspace) {
    lookAtChangeLists();
    w.newConflicts = w.newRefused = 0;
    checkListsEvery(0.5, ++windowsBuilt());
  }
  // After every exchange the transceiver's thread hands the state of
  // synchronisation to the main thread, which owns the windows.
  // Held changes whose time has come are judged then too.
  LXTransceiver::defaultTransceiver()->setExchangeObserver([](const LXSyncState& state) {
    NSRunOnMainThread(
        [state] {
          OxShowSyncState(state);
          if (OxWorkspace* shown = windows().workspace) shown->processHeldChanges();
          OxCheckChangeLists();
        },
        false);
  });

  // The sheets the current user may see (may end the application).
  w.visibleSheets = adopt(NSMutableArray::alloc()->init());
  if (workspace) {
    for (NSObject* o : *workspace->listOfSheets()) {
      auto* sheet = cast<OxSheet>(o);
      if (sheet && workspace->currentUserCanSee(sheet)) w.visibleSheets->addObject(sheet);
    }
  }

  // The login window's controls.
  NSView* login = w.loginWindow->contentView();
  NSDictionary* userInfo = workspace ? workspace->userInfo() : nullptr;
  NSObject* userId = userInfo ? userInfo->objectForKey("UserID"_ns) : nullptr;
  NSTextField::labelInView_frame_string(login, NSMakeRect(20, H - 30, 300, 20),
                                        userId ? userId->description() : nullptr);
  // The password field has its label in front of it, as wide as the text.
  Ref<NSTextField> passwordLabel =
      NSTextField::labelInView_frame_string(login, NSMakeRect(20, H - 50, 80, 20), OxLocalizedString("password"));
  const float labelWidth = std::ceil(passwordLabel->fittingWidth());
  passwordLabel->setFrameFromTopLeft(NSMakeRect(20, 30, labelWidth, 20));
  const float fieldX = 20 + labelWidth + 5;
  w.passwordField =
      adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(fieldX, H - 50, std::max(80.0f, 225 - fieldX), 20)));
  login->addSubview(w.passwordField);
  w.loginMessage = NSTextField::labelInView_frame_string(login, NSMakeRect(20, H - 75, 310, 20), nullptr);
  w.login = adopt(static_cast<OxLogin*>(OxLogin::alloc()->init()));
  w.loginButton = NSButton::buttonInView_frame_title_target_action(login, NSMakeRect(230, H - 50, 100, 25),
                                                                   OxLocalizedString("login"), w.login, "perform");
  w.loginButton->setKeyEquivalent("\r"_ns);
  NSTextField::labelInView_frame_string(
      login, NSMakeRect(30, H - 100, 310, 20),
      OxLocalizedStringWith("version_line", {OAK_PRODUCT_NAME, versionNumber()->view()}));
  NSTextField::labelInView_frame_string(login, NSMakeRect(30, H - 120, 310, 20), OxLocalizedStringWith("build_line", {"080505"}));
  Ref<NSTextField> report =
      NSTextField::labelInView_frame_string(login, NSMakeRect(30, H - 180, 310, 20), OxLocalizedString("pleasereport"));
  // The sentence is never cut: its label, and the window, grow to hold it.
  const float needed = std::ceil(report->fittingWidth());
  if (needed > 310) {
    report->setFrameFromTopLeft(NSMakeRect(30, 160, needed, 20));
    const NSRect frame = w.loginWindow->frame();
    if (30 + needed + 20 > frame.width)
      w.loginWindow->setFrame(NSMakeRect(frame.x, frame.y, 30 + needed + 20, frame.height));
  }
  w.loginWindow->makeFirstResponder(w.passwordField);
}

namespace {

// A table's text with its one "%s" filled in.
NSString* localizedWith(const char* key, std::string_view value) { return OxLocalizedStringWith(key, {value}); }

NSString* syncKindText(const LXSyncState& state) {
  switch (state.kind) {
    case LXSyncState::Kind::InStep: return OxLocalizedString("sync_instep");
    case LXSyncState::Kind::Sending: return localizedWith("sync_tosend", std::to_string(state.queued));
    case LXSyncState::Kind::Unreachable: {
      std::tm local{};
      const std::time_t since = state.unreachableSince;
      localtime_r(&since, &local);
      char clock[8];
      std::strftime(clock, sizeof clock, "%H:%M", &local);
      return localizedWith("sync_unreachable", clock);
    }
    case LXSyncState::Kind::Refused: return OxLocalizedString("sync_refused");
    case LXSyncState::Kind::Unknown: break;
  }
  return NSString::string();
}

// The sync item: an incoming stream's count while it lasts, else the
// state of the last exchange.
void showSyncItem() {
  Windows& w = windows();
  if (!w.syncItem) return;
  if (w.arriving > 0) {
    w.syncItem->setStringValue(localizedWith("sync_arriving", std::to_string(w.arriving)));
    return;
  }
  w.syncItem->setStringValue(NSString::stringWithUTF8String(w.syncShown.c_str()));
}

}  // namespace

// The state, and the changes set aside until the user sees to them (menu
// Changes, Set-aside changes).
NSString* OxSyncStatusText(const LXSyncState& state) {
  NSString* text = syncKindText(state);
  // Every user of a plain relay sees that nothing protects the changes.
  if (state.unencrypted)
    text = text->length() == 0 ? OxLocalizedString("sync_unencrypted")
                               : NSString::stringWithFormat("%s; %s", OxLocalizedString("sync_unencrypted")->UTF8String(),
                                                            text->UTF8String());
  if (state.setAside == 0) return text;
  NSString* setAside = state.setAside == 1
                           ? OxLocalizedString("sync_setaside1")
                           : localizedWith("sync_setaside", std::to_string(state.setAside));
  return text->length() == 0 ? setAside
                             : NSString::stringWithFormat("%s; %s", text->UTF8String(), setAside->UTF8String());
}

NSString* OxPersonOfIdentity(NSString* identity) {
  if (!identity) return NSString::string();
  const std::string_view text = identity->view();
  return NSString::stringWithUTF8String(std::string(text.substr(0, text.find('/'))).c_str());
}

NSString* OxCurrentUserName() {
  OxWorkspace* workspace = windows().workspace;
  return OxPersonOfIdentity(workspace ? workspace->currentUserId() : nullptr);
}

void OxCheckChangeLists() {
  AutoreleasePool pool;
  if (lookAtChangeLists()) showNotice();
}

NSString* OxWorkspaceName() {
  char buffer[4096];
  const char* cwd = ::getcwd(buffer, sizeof buffer);
  if (!cwd) return NSString::string();
  std::string_view path(cwd);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return NSString::stringWithUTF8String(std::string(path.substr(path.rfind('/') + 1)).c_str());
}

NSString* OxMainWindowTitle() {
  return NSString::stringWithFormat("%s - %s - %s", OxApplicationTitle()->UTF8String(),
                                    OxCurrentUserName()->UTF8String(), OxWorkspaceName()->UTF8String());
}

void OxShowSyncState(const LXSyncState& state) {
  AutoreleasePool pool;
  NSString* text = OxSyncStatusText(state);
  Windows& w = windows();
  const bool changed = w.syncShown != text->view();
  if (changed) {
    w.syncShown = std::string(text->view());
    if (w.statusLine) w.statusLine->setStringValue(text);
  }
  showSyncItem();
  // The message tables say which messages still wait to be sent: shown
  // again when the queue may have moved.
  if (w.visibleSheets) {
    for (NSObject* o : *w.visibleSheets) {
      auto* sheet = cast<OxSheet>(o);
      auto* messages = sheet ? cast<OxMessageDataSource>(sheet->dataSource()) : nullptr;
      if (messages && (changed || messages->hasWaiting())) sheet->refresh();
    }
  }
  // The tool tip names the user: two instances on one desktop are told
  // apart.
  if (auto* item = cast<NSStatusItem>(OxAppDelegate::statusItem()))
    item->setTitle(NSString::stringWithFormat("%s (%s): %s", OAK_PRODUCT_NAME, OxCurrentUserName()->UTF8String(),
                                              text->UTF8String()));
}

void OxAnnounceNewMessage(NSString* text, NSString* sender) {
  std::string message(text ? text->view() : std::string_view());
  std::string from(sender ? sender->view() : std::string_view());
  NSRunOnMainThread(
      [message, from] {
        AutoreleasePool pool;
        NSString* body = NSString::stringWithUTF8String(message.c_str());
        NSString* person = OxPersonOfIdentity(NSString::stringWithUTF8String(from.c_str()));
        if (auto* item = cast<NSStatusItem>(OxAppDelegate::statusItem())) {
          NSString* user = OxCurrentUserName();
          item->showMessage(OxLocalizedStringWith("msg_new_title", {person->view(), user->view()}), body);
          item->setTitle(NSString::stringWithFormat("%s (%s): %s", OAK_PRODUCT_NAME, user->UTF8String(),
                                                    OxLocalizedString("msg_new_tray")->UTF8String()));
        }
        if (NSTextField* line = windows().statusLine)
          line->setStringValue(OxLocalizedStringWith("msg_new_line", {person->view(), body->view()}));
      },
      false);
}

NSWindow* OxLoginWindow() { return windows().loginWindow; }
NSWindow* OxMainWindow() { return windows().mainWindow; }
NSMenu* OxMainMenu() { return windows().mainMenu; }
NSSecureTextField* OxPasswordField() { return windows().passwordField; }
NSButton* OxLoginButton() { return windows().loginButton; }
NSTextField* OxLoginMessage() { return windows().loginMessage; }
NSTabView* OxTabView() { return windows().tabView; }
NSTextField* OxStatusLine() { return windows().statusLine; }
NSTextField* OxSyncItem() { return windows().syncItem; }
NSButton* OxListNotice() { return windows().notice; }

void OxLayOutStatusRow(float width, float height) {
  AutoreleasePool pool;
  Windows& w = windows();
  // The sync item keeps its width at the right edge; the status line takes
  // the rest, the notice (when shown) lies over its right end.
  constexpr float kSyncWidth = 292;
  const float top = height - 74;
  const float syncX = width - 13 - kSyncWidth;
  if (w.syncItem) w.syncItem->setFrameFromTopLeft(NSMakeRect(syncX, top, kSyncWidth, 20));
  if (w.statusLine) w.statusLine->setFrameFromTopLeft(NSMakeRect(5, top, std::max(50.0f, syncX - 10), 20));
  w.noticeTop = top - 2;
  w.noticeRight = syncX - 5;
  if (w.notice && !w.notice->isHidden()) showNotice();
}

void OxShowArrivingChanges(uint64_t count) {
  AutoreleasePool pool;
  windows().arriving = count;
  showSyncItem();
}
NSMutableArray* OxVisibleSheets() { return windows().visibleSheets; }
OxWorkspace* OxWindowsWorkspace() { return windows().workspace; }

void OxForgetWindows() {
  ++windowsBuilt();
  OxForgetArrivedChanges();
  windows() = Windows{};
  OxSearchField::forgetAll();
}

}  // namespace oak
