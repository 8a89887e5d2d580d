/*
 * Checks the typed password and, when it matches, turns the login screen into the running
 * workspace. It all happens in one pass of perform: a wrong password returns early with the login
 * window still in place, while a right one unlocks the key material, starts the threads, fills the
 * tabs and finally swaps the windows and adds the status item. The thread starter is looked up
 * during that pass, so a replacement has to be set before it.
 */
#include "sheets/OxLogin.h"

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "sheets/OxSheetWindow.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSStatusBar.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxSearchField.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxPassword.h"
#include "workspace/OxStartup.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxLogin, NSObject, .methods({oak::method("perform", &OxLogin::perform)}));

namespace {

// Made on first use, so it can be set at any point of the program's start.
std::function<void(OxWorkspace*)>& threadStarter() {
  static std::function<void(OxWorkspace*)> starter;
  return starter;
}

void startThreads(OxWorkspace* workspace) {
  // An empty function counts as not set and falls through to the default pair.
  if (threadStarter()) {
    threadStarter()(workspace);
    return;
  }
  workspace->startTransceiver();
  workspace->startDataServer();
}

}  // namespace

void OxSetLoginThreadStarter(std::function<void(OxWorkspace*)> starter) { threadStarter() = std::move(starter); }

void OxLogin::perform() {
  AutoreleasePool pool;
  OxWorkspace* workspace = OxWindowsWorkspace();
  NSSecureTextField* password = OxPasswordField();
  if (!workspace || !password) return;

  // The typed text against the key file's credential.
  NSDictionary* userInfo = workspace->userInfo();
  auto* stored = cast<NSString>(userInfo ? userInfo->objectForKey("Password"_ns) : nullptr);
  // Nothing has been unlocked or started at this point, so a failed try leaves only the message
  // and an empty field behind.
  if (!OxPasswordMatches(stored, password->stringValue())) {
    OxBeep();
    password->setStringValue(NSString::string());
    if (NSTextField* message = OxLoginMessage()) message->setStringValue(OxLocalizedString("wrongpassword"));
    return;
  }
  // Clears what an earlier failed try left under the field.
  if (NSTextField* message = OxLoginMessage()) message->setStringValue(NSString::string());

  // The login controls go; the private key is unlocked with the
  // typed password; the synchronisation starts.
  OxUnlockKeyMaterial(cast<NSMutableDictionary>(userInfo), password->stringValue(), OxApplicationUserKeyPath());
  password->setHidden(true);
  if (NSButton* button = OxLoginButton()) button->setHidden(true);
  startThreads(workspace);

  // One tab page per visible sheet.
  NSTabView* tabs = OxTabView();
  // No sheet is skipped and the order is kept, because OxMainWindow.cc uses one index for both:
  // tab 2 has to be the sheet at index 2 of OxVisibleSheets.
  for (NSObject* o : *OxVisibleSheets()) {
    auto* sheet = cast<OxSheet>(o);
    Ref<NSTabViewItem> item = adopt(NSTabViewItem::alloc()->initWithIdentifier(sheet->title()));
    tabs->addTabViewItem(item);
    OxSheetForm::formOfSheet(sheet)->show(item->view());
    OxSearchField::addToSheet_view(sheet, item->view());
  }

  // The main window takes over; its title names the user and the
  // workspace.
  NSWindow* main = OxMainWindow();
  main->setTitle(OxMainWindowTitle());
  OxLoginWindow()->close();
  // OxSetUpWindows had given this role to the login window, which is now closed.
  NSApplication::setMainWindow(main);
  Ref<OxSheetDelegate> delegate = adopt(OxSearchingWindowDelegate::alloc()->init());
  main->setDelegate(delegate);
  // Another tab, like another row, first asks about typed changes.
  tabs->setDelegate(delegate);
  main->orderFront(nullptr);

  // The notification-area icon.
  NSStatusItem* item = NSStatusBar::systemStatusBar()->statusItemWithLength(0);
  item->setTitle(NSString::stringWithFormat("%s (%s)", OAK_PRODUCT_NAME, OxCurrentUserName()->UTF8String()));
  item->setImage(NSImage::applicationIcon());
  NSApplication* app = NSApplication::shared();
  item->setTarget(app ? app->delegate() : nullptr);
  item->setAction("statusItemClicked:");
  // Sync states and new messages find the icon through OxAppDelegate and replace its title from
  // then on.
  OxAppDelegate::setStatusItem(item);
}

}  // namespace oak
