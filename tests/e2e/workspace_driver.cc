// A workspace instance driven by commands: the start-up routine in the
// working directory (lock, data preparation, user key, workspace), the
// transceiver and data server as the login starts them, and the event loop.
// Commands arrive one per line on standard input and run on the main thread
// through the matrix and sheet operations; every answer is one line on
// standard output starting with "@@ ".
//
//   save <sheet> new|<recordId> field=value ...   a transaction committed with sending
//   local <sheet> <recordId> field=value ...      the same committed without sending
//   remove <sheet> <recordId>                     a removal committed with sending
//   get <sheet> <recordId>                        the record in the matrix
//   stored <sheet> <recordId>                     the record as its container holds it
//   queued                                        the number of deltas waiting to be sent
//   count <sheet>                                 the number of rows in the sheet's matrix
//   answer ok|cancel                              the answer to the next alert
//   alerts                                        the number of alerts shown so far
//   issue <recordId> <password> <joinFile>        the user key generator on that user's row:
//                                                 both passwords typed, the join file saved
//                                                 there, the push accepted
//   push <recordId>                               the push action on that user's row; answers
//                                                 what it left out
//   exchanges                                     the number of exchanges with the relay so far
//   conflicts                                     the open conflicts: record/field lost by whom
//   refused                                       the refused changes: sheet record and the text
//                                                 the user reads (for his own, "your change...")
//   told                                          the notices the user was shown, oldest first
//   held                                          the changes held until their time: sheet record
//   forge <seconds> <sheet> <recordId> field=value ...
//                                                 a change as a hand-made client sends it: the
//                                                 record with the fields, stamped that many seconds
//                                                 ahead of the clock, sent but not applied here
//   quit                                          terminate the application
//
// With "--password WORD" the driver does what the login does with a correct
// password before the synchronisation starts: the key material is unlocked
// (in the administrator's installation the own certificate is issued first),
// so that a relay that asks for TLS is reached.
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "persistence/LXContainer.h"
#include "platform/gui.h"
#include "sheets/OxActionPushSpaces.h"
#include "sheets/OxActionUserKeyGenerator.h"
#include "workspace/OxSheet.h"
#include "sync/LXTransceiver.h"
#include "toolkit/NSApplication.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxPassword.h"
#include "workspace/OxStartup.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"

namespace oak {
namespace {

void answer(const std::string& line) {
  std::string out = "@@ " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string textOf(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

// Main thread only, like the notices and the commands.
std::vector<std::string>& notices() {
  static std::vector<std::string> shown;
  return shown;
}

std::string describe(NSDictionary* record) {
  if (!record) return "none";
  std::string out;
  NSMutableArray* keys = record->allKeys();
  std::vector<std::string> names;
  for (NSObject* k : *keys) names.push_back(textOf(k));
  std::sort(names.begin(), names.end());
  for (const std::string& k : names)
    out += k + "=" + textOf(record->objectForKey(NSString::stringWithUTF8String(k.c_str()))) + ";";
  return out;
}

OxMatrix* matrixNamed(const std::string& sheet) {
  OxWorkspace* w = OxApplicationWorkspace();
  OxSheet* s = w ? cast<OxSheet>(w->sheetNamed(NSString::stringWithUTF8String(sheet.c_str()))) : nullptr;
  return s ? s->matrix() : nullptr;
}

// The row of the user record `id` in the user sheet's matrix; -1, answered
// as an error, when there is none.
int32_t userRow(OxMatrix* users, const std::string& id) {
  const int32_t row = users ? users->rowForObjectUnlocked(NSDictionary::dictionaryWithObjectsAndKeys(
                                  NSString::stringWithUTF8String(id.c_str()), "__recordId"_ns, nullptr))
                            : -1;
  if (row < 0) answer("error no user " + id);
  return row;
}

void execute(const std::string& line) {
  AutoreleasePool pool;
  std::istringstream in(line);
  std::string command, sheet, id;
  in >> command;
  if (command == "quit") {
    answer("bye");
    NSApplication::shared()->terminate(nullptr);
    return;
  }
  if (command == "queued") {
    answer("queued " + std::to_string(LXTransceiver::defaultTransceiver()->deltaRepository()->count()));
    return;
  }
  if (command == "answer") {
    std::string which;
    in >> which;
    platform::answerNextMessageBox(which == "ok" ? platform::kAnswerOk : platform::kAnswerCancel);
    answer("answer " + which);
    return;
  }
  if (command == "told") {
    std::string out = "told " + std::to_string(notices().size());
    for (const std::string& n : notices()) out += " " + n + ";";
    answer(out);
    return;
  }
  if (command == "conflicts" || command == "refused") {
    OxWorkspace* w = OxApplicationWorkspace();
    NSArray* entries = !w                       ? nullptr
                       : command == "conflicts" ? static_cast<NSArray*>(w->conflictList()->openConflicts())
                                                : static_cast<NSArray*>(w->refusedList()->entries());
    std::string out = command + " " + std::to_string(entries ? entries->count() : 0);
    if (entries) {
      for (NSObject* o : *entries) {
        auto* e = cast<NSDictionary>(o);
        if (command == "conflicts")
          out += " " + textOf(e->objectForKey("record"_ns)) + "/" + textOf(e->objectForKey("field"_ns)) + ":" +
                 textOf(e->objectForKey("lostValue"_ns)) + "<" + textOf(e->objectForKey("keptValue"_ns)) + ";";
        else
          out += " " + textOf(e->objectForKey("sheet"_ns)) + " " + textOf(e->objectForKey("record"_ns)) + " " +
                 textOf(w->textOfRefusal(e)) + ";";
      }
    }
    answer(out);
    return;
  }
  if (command == "exchanges") {
    answer("exchanges " + std::to_string(LXTransceiver::defaultTransceiver()->syncState().exchanges));
    return;
  }
  if (command == "push") {
    in >> id;
    OxMatrix* users = matrixNamed("user");
    const int32_t row = userRow(users, id);
    if (row < 0) return;
    Ref<OxActionPushSpaces> push = adopt(static_cast<OxActionPushSpaces*>(OxActionPushSpaces::alloc()->init()));
    push->perform_(NSNumber::numberWithInt(row), users);
    answer("pushed " + textOf(push->leftOut()));
    return;
  }
  if (command == "held") {
    OxWorkspace* w = OxApplicationWorkspace();
    NSArray* entries = w ? w->heldChanges()->entries() : nullptr;
    std::string out = "held " + std::to_string(entries ? entries->count() : 0);
    if (entries)
      for (NSObject* o : *entries) {
        auto* e = cast<NSDictionary>(o);
        out += " " + textOf(e->objectForKey("sheet"_ns)) + " " + textOf(e->objectForKey("record"_ns)) + ";";
      }
    answer(out);
    return;
  }
  if (command == "forge") {
    double seconds = 0;
    in >> seconds >> sheet >> id;
    OxWorkspace* w = OxApplicationWorkspace();
    OxMatrix* m = matrixNamed(sheet);
    NSDictionary* stored = m ? m->objectWithRecordId(NSString::stringWithUTF8String(id.c_str())) : nullptr;
    if (!w || !stored) {
      answer("error no record " + id);
      return;
    }
    NSMutableDictionary* record = static_cast<NSMutableDictionary*>(stored->mutableCopy());
    autoreleased(record);
    NSMutableArray* fields = NSMutableArray::array();
    std::string pair;
    while (in >> pair) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      NSString* field = NSString::stringWithUTF8String(pair.substr(0, eq).c_str());
      record->setObject_forKey(NSString::stringWithUTF8String(pair.substr(eq + 1).c_str()), field);
      fields->addObject(field);
    }
    record->setObject_forKey(NSDate::date()->addTimeInterval(seconds), "__modified"_ns);
    w->synchronizeFields_ofObject_inSheet(fields, record, cast<OxSheet>(m->sheet()));
    answer("forged " + id);
    return;
  }
  if (command == "alerts") {
    answer("alerts " + std::to_string(platform::messageBoxHistory().size()));
    return;
  }
  if (command == "issue") {
    std::string password, joinFile;
    in >> id >> password >> joinFile;
    OxMatrix* users = matrixNamed("user");
    const int32_t row = userRow(users, id);
    if (row < 0) return;
    Ref<OxActionUserKeyGenerator> generator =
        adopt(static_cast<OxActionUserKeyGenerator*>(OxActionUserKeyGenerator::alloc()->init()));
    generator->perform_(NSNumber::numberWithInt(row), users);
    if (!generator->window()) {
      answer("error no dialog");
      return;
    }
    generator->passwordField()->setStringValue(NSString::stringWithUTF8String(password.c_str()));
    generator->passwordAgainField()->setStringValue(NSString::stringWithUTF8String(password.c_str()));
    platform::answerNextFileDialog(joinFile);
    platform::answerNextMessageBox(platform::kAnswerOk);
    generator->generate();
    answer("issued " + joinFile);
    return;
  }
  in >> sheet >> id;
  OxMatrix* m = matrixNamed(sheet);
  if (m && command == "count") {
    answer("count " + std::to_string(m->numberOfRows()));
    return;
  }
  if (!m) {
    answer("error no sheet " + sheet);
    return;
  }
  NSString* recordId = NSString::stringWithUTF8String(id.c_str());
  if (command == "save" || command == "local") {
    int32_t row =
        id == "new"
            ? static_cast<int32_t>(m->numberOfRows())
            : m->rowForObjectUnlocked(NSDictionary::dictionaryWithObjectsAndKeys(recordId, "__recordId"_ns, nullptr));
    if (row < 0) {
      answer("error no record " + id);
      return;
    }
    m->beginTransaction();
    std::string pair;
    while (in >> pair) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      m->setValue_inRow_column(NSString::stringWithUTF8String(pair.substr(eq + 1).c_str()), static_cast<uint32_t>(row),
                               NSString::stringWithUTF8String(pair.substr(0, eq).c_str()));
    }
    if (command == "save" && m->sheet()) m->sheet()->willStoreRow(row);
    m->commitTransaction_(command == "save");
    answer("saved " + textOf(m->valueInRow_column(row, "__recordId"_ns)));
  } else if (command == "remove") {
    const int32_t row =
        m->rowForObjectUnlocked(NSDictionary::dictionaryWithObjectsAndKeys(recordId, "__recordId"_ns, nullptr));
    if (row < 0) {
      answer("error no record " + id);
      return;
    }
    m->beginTransaction();
    m->removeRow(static_cast<uint32_t>(row));
    m->commitTransaction();
    answer("removed " + id);
  } else if (command == "get") {
    answer("record " + describe(m->objectWithRecordId(recordId)));
  } else if (command == "stored") {
    Ref<LXContainer> c =
        adopt(LXContainer::alloc()->initWithName(NSString::stringWithFormat("data/%s", m->name()->UTF8String())));
    NSDictionary* found = nullptr;
    for (NSObject* o : *c->query(NSMutableDictionary::classObject())) {
      auto* r = cast<NSDictionary>(o);
      if (r && textOf(r->objectForKey("__recordId"_ns)) == id) found = r;
    }
    answer("stored " + describe(found));
  } else {
    answer("error unknown command " + command);
  }
}

// Reads standard input with read(2), not through stdio: the application
// flushes every stdio stream when it terminates, which would wait for a
// stream this thread keeps locked while it waits for input.
void readCommands() {
  std::string pending;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty()) NSRunOnMainThread([line] { execute(line); }, false);
    }
  }
  NSRunOnMainThread([] { execute("quit"); }, false);
}

}  // namespace
}  // namespace oak

int main(int argc, char** argv) {
  using namespace oak;
  // The notices the user is shown, kept for "told" beside the status line.
  OxUserInterfaceServices services = OxInstalledUserInterfaceServices();
  services.showNotice = [shown = services.showNotice](NSString* message) {
    notices().push_back(textOf(message));
    if (shown) shown(message);
  };
  OxSetUserInterfaceServices(services);
  std::string password;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--password") password = argv[i + 1];
  OxStartupHooks hooks;
  hooks.createApplication = [] { NSApplication::sharedApplication(); };
  hooks.showWindows = [password](OxWorkspace* workspace) {
    // What the login does after a correct password.
    if (!password.empty()) {
      NSString* typed = NSString::stringWithUTF8String(password.c_str());
      NSDictionary* userInfo = workspace->userInfo();
      if (!OxPasswordMatches(cast<NSString>(userInfo ? userInfo->objectForKey("Password"_ns) : nullptr), typed)) {
        answer("error wrong password");
        return;
      }
      OxUnlockKeyMaterial(cast<NSMutableDictionary>(userInfo), typed, OxApplicationUserKeyPath());
    }
    workspace->startTransceiver();
    workspace->startDataServer();
    answer("ready " + textOf(workspace->currentUserUniqueId()));
  };
  hooks.installDelegate = [](NSObject* delegate) { NSApplication::shared()->setDelegate(delegate); };
  hooks.runEventLoop = [] {
    std::thread(readCommands).detach();
    NSApplication::shared()->run();
  };
  return OxRunStartup(hooks);
}
