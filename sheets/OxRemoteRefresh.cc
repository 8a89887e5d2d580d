#include "sheets/OxRemoteRefresh.h"

#include "workspace/OxLocalization.h"
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "sheets/OxMainWindow.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxWorkspace.h"

namespace oak {

namespace {

using Clock = std::chrono::steady_clock;

// A sheet waiting for its refresh, with its workspace (held, so that the
// refresh never meets a workspace that went meanwhile).
struct Mark {
  Ref<OxSheet> sheet;
  Ref<OxWorkspace> workspace;
};

struct Coalescer {
  std::vector<Mark> marked;  // in the order their changes came
  bool armed = false;        // a tick waits in the event loop
  bool refreshedOnce = false;
  Clock::time_point last;  // of the last refresh
  uint64_t arriving = 0;   // changes of the current stream
  uint64_t refreshes = 0;
};

Coalescer& coalescer() {
  static Coalescer c;
  return c;
}

void say(NSString* text) {
  if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(text);
}

// The marked sheets' tables, then every other sheet of their workspaces
// once (they may show these records through references).
void refresh() {
  Coalescer& c = coalescer();
  std::vector<Mark> marked;
  marked.swap(c.marked);
  c.last = Clock::now();
  c.refreshedOnce = true;
  ++c.refreshes;
  std::set<NSObject*> done;
  for (Mark& m : marked) {
    m.sheet->refreshAfterRemoteChanges();
    done.insert(m.sheet.get());
  }
  for (Mark& m : marked) {
    NSArray* sheets = m.workspace ? m.workspace->listOfSheets() : nullptr;
    if (!sheets) continue;
    for (NSObject* other : *sheets)
      if (done.insert(other).second) cast<OxSheet>(other)->refresh();
  }
  if (c.arriving > 1) say(OxArrivingChangesText(c.arriving, false));
  if (c.arriving > 0) OxShowArrivingChanges(c.arriving);
}

void arm(double seconds);

// One interval after a refresh: the changes that came meanwhile are shown;
// if none came, the stream has ended.
void tick() {
  Coalescer& c = coalescer();
  c.armed = false;
  if (!c.marked.empty()) {
    refresh();
    arm(kRemoteRefreshSeconds);
    return;
  }
  if (c.arriving > 1) say(OxArrivingChangesText(c.arriving, true));
  c.arriving = 0;
  OxShowArrivingChanges(0);
}

void arm(double seconds) {
  Coalescer& c = coalescer();
  if (c.armed) return;
  c.armed = true;
  NSRunOnMainThreadAfter(seconds, [] { tick(); });
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Whether any sheet of the workspace shows a table (a workspace without
// windows has nothing to refresh).
bool isShown(OxSheet* sheet) {
  OxSheetForm* form = OxSheetForm::existingFormOfSheet(sheet);
  return form && form->isFullyInitialized();
}

bool showsTables(OxSheet* sheet) {
  if (isShown(sheet)) return true;
  NSArray* sheets = sheet->workspace() ? sheet->workspace()->listOfSheets() : nullptr;
  if (sheets)
    for (NSObject* o : *sheets)
      if (auto* other = cast<OxSheet>(o); other && isShown(other)) return true;
  return false;
}

}  // namespace

void OxRemoteChangeArrived(OxSheet* sheet) {
  if (!sheet || !showsTables(sheet)) return;
  Coalescer& c = coalescer();
  ++c.arriving;
  bool known = false;
  for (Mark& m : c.marked) known = known || m.sheet.get() == sheet;
  if (!known) c.marked.push_back({retainRef(sheet), retainRef(sheet->workspace())});
  if (c.armed) return;
  const double since = std::chrono::duration<double>(Clock::now() - c.last).count();
  if (!c.refreshedOnce || since >= kRemoteRefreshSeconds) {
    // After a quiet spell a change shows at once.
    refresh();
    arm(kRemoteRefreshSeconds);
  } else {
    arm(kRemoteRefreshSeconds - since);
  }
}

void OxRefreshArrivedChangesNow() {
  if (!coalescer().marked.empty()) refresh();
}

void OxForgetArrivedChanges() {
  Coalescer& c = coalescer();
  c.marked.clear();
  c.arriving = 0;
  c.refreshedOnce = false;
}

uint64_t OxArrivingChangeCount() { return coalescer().arriving; }
uint64_t OxRemoteRefreshCount() { return coalescer().refreshes; }

NSString* OxArrivingChangesText(uint64_t count, bool ended) {
  const std::string n = grouped(count);
  return OxLocalizedStringWith(ended ? "sync_received" : "sync_receiving", {n});
}

}  // namespace oak
