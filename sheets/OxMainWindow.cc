#include "sheets/OxMainWindow.h"

#include <algorithm>
#include <cmath>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "sheets/OxSheet.h"
#include "toolkit/NSApplication.h"
#include "sheets/OxChangeListWindow.h"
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
  Ref<NSMutableArray> visibleSheets;
  Ref<OxWorkspace> workspace;
};

Windows& windows() {
  static Windows* w = new Windows;  // outlives every static the toolkit's objects touch
  return *w;
}

NSString* versionNumber() {
  Ref<OxVersion> version = adopt(static_cast<OxVersion*>(OxVersion::alloc()->init()));
  return version->version();
}

Ref<NSWindow> makeWindow(float x, float y, float width, float height) {
  return adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(x, y, width, height), OxWindowLayout::kStyle, OxWindowLayout::kBacking, true));
}

Ref<NSTextField> label(NSView* view, NSRect frame, NSString* text) {
  Ref<NSTextField> field = adopt(NSTextField::alloc()->initWithFrame(frame));
  field->setEditable(false);
  field->setBordered(false);
  field->setStringValue(text ? text : NSString::string());
  view->addSubview(field);
  return field;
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

void menuFileQuit(OxWorkspace*, NSObject*) { OxTerminateApplication(); }

void menuIMCompose(OxWorkspace*, NSObject*) {
  AutoreleasePool pool;
  // The application's window registry keeps the window; closing it hides it.
  Ref<NSWindow> window = makeWindow(OxWindowLayout::kComposeX, OxWindowLayout::kComposeY,
                                    OxWindowLayout::kComposeWidth, OxWindowLayout::kComposeHeight);
  if (!window) return;
  window->setTitle("New instant message"_ns);
  window->orderFront(nullptr);
}

}  // namespace

OAK_EXTEND_CLASS(OxWorkspace, menus,
                 {oak::lambda("menuFileQuit:", [](OxWorkspace* w, NSObject* sender) { menuFileQuit(w, sender); }),
                  oak::lambda("menuIMCompose:", [](OxWorkspace* w, NSObject* sender) { menuIMCompose(w, sender); }),
                  oak::lambda("menuConflicts:", [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, true); }),
                  oak::lambda("menuRefused:", [](OxWorkspace* w, NSObject*) { OxOpenChangeListWindow(w, false); }),
                  oak::lambda("menuSetAside:", [](OxWorkspace* w, NSObject*) {
                    OxOpenChangeListWindow(w, OxChangeListKind::SetAside);
                  })});

NSString* OxApplicationTitle() {
  return NSString::stringWithFormat("%s %s", OAK_PRODUCT_NAME, versionNumber()->UTF8String());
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
  w.mainMenu->addItem(
      submenuItem(OxLocalizedString("m_File"), "File"_ns, menuItem(OxLocalizedString("m_Quit"), "menuFileQuit:", workspace)));
  w.mainMenu->addItem(
      submenuItem("Instant messages"_ns, "Instant messages"_ns, menuItem("Compose..."_ns, "menuIMCompose:", workspace)));
  // The changes that lost to later ones, the changes of this instance the
  // relay cannot take, and for administrators the changes refused on
  // receipt.
  if (workspace) {
    Ref<NSMenuItem> conflicts = menuItem("Conflicts..."_ns, "menuConflicts:", workspace);
    Ref<NSMenuItem> setAside = menuItem("Set-aside changes..."_ns, "menuSetAside:", workspace);
    Ref<NSMenuItem> refused = menuItem("Refused changes..."_ns, "menuRefused:", workspace);
    if (workspace->currentUserIsAdministrator())
      w.mainMenu->addItem(submenuItemOf("Changes"_ns, {conflicts, setAside, refused}));
    else
      w.mainMenu->addItem(submenuItemOf("Changes"_ns, {conflicts, setAside}));
  }
  w.mainWindow->setMenu(w.mainMenu);

  // The login window in front.
  w.loginWindow->orderFront(nullptr);
  const float H = w.loginWindow->contentView()->bounds().height;

  // The tab view and the status line of the main window.
  NSView* content = w.mainWindow->contentView();
  w.tabView = adopt(NSTabView::alloc()->initWithFrame(NSMakeRect(0, 0, 842, 645)));
  content->addSubview(w.tabView);
  w.statusLine = label(content, NSMakeRect(10, 5, 800, 30), nullptr);
  NSApplication::setStatusLine(w.statusLine);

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
  label(login, NSMakeRect(20, H - 30, 300, 20), userId ? userId->description() : nullptr);
  // The password field has its label in front of it, as wide as the text.
  Ref<NSTextField> passwordLabel = label(login, NSMakeRect(20, H - 50, 80, 20), OxLocalizedString("password"));
  const float labelWidth = std::ceil(passwordLabel->fittingWidth());
  passwordLabel->setFrameFromTopLeft(NSMakeRect(20, 30, labelWidth, 20));
  const float fieldX = 20 + labelWidth + 5;
  w.passwordField =
      adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(fieldX, H - 50, std::max(80.0f, 225 - fieldX), 20)));
  login->addSubview(w.passwordField);
  w.loginMessage = label(login, NSMakeRect(20, H - 75, 310, 20), nullptr);
  w.login = adopt(static_cast<OxLogin*>(OxLogin::alloc()->init()));
  w.loginButton = adopt(NSButton::alloc()->initWithFrame(NSMakeRect(230, H - 50, 100, 25)));
  w.loginButton->setTitle(OxLocalizedString("login"));
  w.loginButton->setTarget(w.login);
  w.loginButton->setAction("perform");
  w.loginButton->setBezelStyle(1);
  w.loginButton->setKeyEquivalent("\r"_ns);
  login->addSubview(w.loginButton);
  label(login, NSMakeRect(30, H - 100, 310, 20),
        NSString::stringWithFormat("%s version %s", OAK_PRODUCT_NAME, versionNumber()->UTF8String()));
  label(login, NSMakeRect(30, H - 120, 310, 20), "build 080505"_ns);
  Ref<NSTextField> report = label(login, NSMakeRect(30, H - 180, 310, 20), OxLocalizedString("pleasereport"));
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

NSWindow* OxLoginWindow() { return windows().loginWindow; }
NSWindow* OxMainWindow() { return windows().mainWindow; }
NSMenu* OxMainMenu() { return windows().mainMenu; }
NSSecureTextField* OxPasswordField() { return windows().passwordField; }
NSButton* OxLoginButton() { return windows().loginButton; }
NSTextField* OxLoginMessage() { return windows().loginMessage; }
NSTabView* OxTabView() { return windows().tabView; }
NSTextField* OxStatusLine() { return windows().statusLine; }
NSMutableArray* OxVisibleSheets() { return windows().visibleSheets; }
OxWorkspace* OxWindowsWorkspace() { return windows().workspace; }

void OxForgetWindows() { windows() = Windows{}; }

}  // namespace oak
