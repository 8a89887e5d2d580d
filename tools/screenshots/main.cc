// oak-screenshots: the pictures of the user guide, taken from the real
// program. Run in a demo working directory made by oak-demo-prepare, it goes
// through the start-up routine as oak does, saves the login window, logs in
// as the demo administrator, enters a few contacts, and saves the main
// window (with the search field over each table), the import dialog after
// a dry run, the contact sheet's window, the user key dialog and the lists
// of conflicts, refused and set-aside changes (one entry each), then ends.
// scripts/screenshots runs it offscreen and writes docs/images/.
//
//   oak-screenshots OUT_DIR     (in the demo working directory)
//
// The login starts no synchronisation threads here: the pictures need no
// relay. Everything runs on the main thread.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSDate.h"
#include "sheets/OxActionUserKeyGenerator.h"
#include "sheets/OxChangeListWindow.h"
#include "sync/LXDelta.h"
#include "sync/LXTransceiver.h"
#include "sync/LXUser.h"
#include "workspace/OxChangeLists.h"
#include "sheets/OxImportDialog.h"
#include "sheets/OxLogin.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSApplication.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxStartup.h"
#include "workspace/OxWorkspace.h"

namespace oak {
namespace {

std::string outDir;
int failures = 0;

// The pages make their controls from a timer: the loop runs a little so
// that the pictures show them on a busy machine too.
void settle() {
  for (int i = 0; i < 5; ++i) NSApplication::shared()->processPendingMessages();
  NSApplication::shared()->runForInterval(0.3);
}

void save(NSWindow* window, const char* name) {
  settle();
  const std::string path = outDir + "/" + name;
  if (!window || !window->writePNGToFile(NSString::stringWithUTF8String(path.c_str()))) {
    std::fprintf(stderr, "oak-screenshots: could not save %s\n", path.c_str());
    ++failures;
    return;
  }
  std::printf("%s\n", path.c_str());
}

void addContact(OxMatrix* m, const char* last, const char* first, const char* company) {
  const uint32_t row = m->numberOfRows();
  m->beginTransaction();
  m->setValue_inRow_column(NSString::stringWithUTF8String(last), row, "lastName"_ns);
  m->setValue_inRow_column(NSString::stringWithUTF8String(first), row, "firstName"_ns);
  m->setValue_inRow_column(NSString::stringWithUTF8String(company), row, "company"_ns);
  m->commitTransaction_(false);
}

// The three lists of changes that need the user, each with an entry: Bea
// changed a contact's company before Ada did (a conflict), Bea's change of a
// contact was refused, and a change of Ada's for a user without a key was
// set aside.
void takeListPictures(OxWorkspace* workspace, OxSheet* contacts, OxMatrix* users, int32_t bea) {
  OxMatrix* m = contacts->matrix();
  if (!m || m->numberOfRows() == 0 || bea < 0) return;
  NSObject* beaId = users->valueInRow_column(bea, "__recordId"_ns);
  NSString* beaIdentity = NSString::stringWithFormat("Bea Berg/Sales/Acme-%s", beaId ? beaId->description()->UTF8String() : "");
  auto* record = cast<NSString>(m->valueInRow_column(0, "__recordId"_ns));
  NSString* me = workspace->currentUserUniqueId();
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  OxChangeSide mine{m->valueInRow_column(0, "company"_ns), OxStamp{now - 60, std::string(me ? me->view() : "")}};
  OxChangeSide hers{"Acme Holding"_ns, OxStamp{now - 600, std::string(beaIdentity->view())}};
  workspace->conflictList()->changeLost("contact"_ns, record, "company"_ns, hers, mine);
  workspace->refusedList()->addRefusal("contact"_ns, record, beaIdentity, "no right to remove records"_ns);
  if (LXSetAside* setAside = LXTransceiver::defaultTransceiver()->setAside()) {
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(
        workspace->pool(), LXUser::userWithString(me ? me : ""_ns),
        NSDictionary::dictionaryWithObjectsAndKeys("set"_ns, "action"_ns, "contact"_ns, "sheet"_ns,
                                                   m->objectWithRecordId(record), "object"_ns, nullptr));
    delta->setAddressee(LXUser::userWithString("Cyril Dvorak/Sales/Acme"_ns));
    setAside->addDelta_reason_what(delta, "its addressee has no unique identifier"_ns, "picture"_ns);
  }
  const struct {
    OxChangeListKind kind;
    const char* file;
  } lists[] = {{OxChangeListKind::Conflicts, "conflicts.png"},
               {OxChangeListKind::Refused, "refused_changes.png"},
               {OxChangeListKind::SetAside, "set_aside_changes.png"}};
  for (const auto& l : lists) {
    OxChangeListWindow* list = OxOpenChangeListWindow(workspace, l.kind);
    list->table()->selectRow_byExtendingSelection(0, false);
    list->rowSelected(nullptr);
    save(list->window(), l.file);
    list->window()->close();
  }
}

void takePictures(OxWorkspace* workspace) {
  AutoreleasePool pool;
  save(OxLoginWindow(), "login.png");

  OxPasswordField()->setStringValue("oak"_ns);
  send(OxLoginButton()->target(), OxLoginButton()->action(), OxLoginButton());
  settle();

  auto* contacts = cast<OxSheet>(workspace->sheetNamed("contact"_ns));
  if (contacts && contacts->matrix() && contacts->matrix()->numberOfRows() == 0) {
    addContact(contacts->matrix(), "Novak", "Jan", "Acme");
    addContact(contacts->matrix(), "Dvorak", "Eva", "Birch & Co");
    addContact(contacts->matrix(), "Meyer", "Lena", "Acme");
  }
  workspace->refreshSheetsExceptThisOne(nullptr);
  save(OxMainWindow(), "main_window.png");

  if (contacts) {
    // The import dialog over a small file with a row it refuses, after a
    // dry run.
    const char* file = "tmp/contacts.csv";
    if (std::FILE* f = std::fopen(file, "wb")) {
      std::fputs("Last name,First name,Company,Kind,Birthday\r\n"
                 "Novak,Jan,Acme Ltd,customer,3.4.1980\r\n"
                 "Horak,Petr,Birch & Co,supplier,\r\n"
                 "Fischer,Anna,Acme,reseller,\r\n",
                 f);
      std::fclose(f);
    }
    if (OxImportDialog* dialog = OxImportDialog::openForSheet_path(contacts, file)) {
      dialog->keyPopUp()->selectItemAtIndex(1);  // match on the last name
      dialog->dryRun(nullptr);
      save(dialog->window(), "import_dialog.png");
      dialog->close(nullptr);
    }
    // The contact sheet is shown in its tab page of the main window.
    const int32_t tab = OxVisibleSheets()->indexOfObject(contacts);
    if (tab >= 0) OxTabView()->selectTabViewItemAtIndex(tab);
    save(OxMainWindow(), "contact_sheet.png");
  }

  auto* users = cast<OxSheet>(workspace->sheetNamed("user"_ns));
  if (users && users->matrix() && users->matrix()->numberOfRows() > 0) {
    Ref<OxActionUserKeyGenerator> generator =
        adopt(static_cast<OxActionUserKeyGenerator*>(OxActionUserKeyGenerator::alloc()->init()));
    // Ada is the demo's first administrator and gets no key; a second user
    // shows the dialog.
    OxMatrix* m = users->matrix();
    const uint32_t row = m->numberOfRows();
    m->beginTransaction();
    m->setValue_inRow_column("Bea"_ns, row, "firstName"_ns);
    m->setValue_inRow_column("Berg"_ns, row, "lastName"_ns);
    m->setValue_inRow_column("Sales"_ns, row, "orgUnit"_ns);
    m->setValue_inRow_column("Acme"_ns, row, "company"_ns);
    m->commitTransaction_(false);
    int32_t bea = -1;
    for (uint32_t r = 0; r < m->numberOfRows(); ++r) {
      NSObject* first = m->valueInRow_column(r, "firstName"_ns);
      if (first && first->isEqual("Bea"_ns)) bea = static_cast<int32_t>(r);
    }
    generator->perform_(NSNumber::numberWithInt(bea), m);
    save(generator->window(), "user_key_dialog.png");
    generator->close();
    if (contacts) takeListPictures(workspace, contacts, m, bea);
  }
  NSApplication::shared()->terminate(nullptr);
}

}  // namespace
}  // namespace oak

int main(int argc, char** argv) {
  using namespace oak;
  if (argc != 2) {
    std::fputs("usage: oak-screenshots OUT_DIR   (in a demo working directory)\n", stderr);
    return 2;
  }
  outDir = argv[1];
  OxSetLoginThreadStarter([](OxWorkspace*) {});
  OxStartupHooks hooks;
  hooks.createApplication = [] { NSApplication::sharedApplication(); };
  hooks.showWindows = [](OxWorkspace* workspace) { OxSetUpWindows(workspace); };
  hooks.installDelegate = [](NSObject* delegate) { NSApplication::shared()->setDelegate(delegate); };
  hooks.runEventLoop = [] {
    NSRunOnMainThread([] { takePictures(OxApplicationWorkspace()); }, false);
    NSApplication::shared()->run();
  };
  const int status = OxRunStartup(hooks);
  std::fflush(nullptr);
  std::_Exit(status != 0 ? status : failures != 0 ? 1 : 0);
}
