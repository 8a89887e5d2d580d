// oak-screenshots: the pictures of the user guide, taken from the real
// program. Run in a demo working directory made by oak-demo-prepare, it goes
// through the start-up routine as oak does, saves the login window, logs in
// as the demo administrator, enters a few contacts, and saves the main
// window (with the search field over each table), the import dialog after
// a dry run, the contact sheet's window and the user key dialog, then ends.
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
#include "sheets/OxActionUserKeyGenerator.h"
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
