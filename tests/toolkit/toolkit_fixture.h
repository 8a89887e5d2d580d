// What the toolkit tests share: a fresh application per test, windows that
// are shown, the message loop run until nothing is left, and a recording
// object that serves as target, delegate, observer and data source.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "platform/gui.h"
#include "platform/testing.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak::testing {

namespace input = ::oak::platform::testing;

// One operation received by a Recorder: its name and its argument.
struct Call {
  std::string op;
  NSObject* arg = nullptr;
  bool operator==(const Call& o) const { return op == o.op && arg == o.arg; }
};
using Calls = std::vector<Call>;

inline std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.op << "(" << c.arg << ")"; }

// Target, delegate, observer and data source in one: it writes down every
// operation it receives and answers what the test set up.
class Recorder : public NSObject {
  OAK_CLASS(Recorder, NSObject)
 public:
  Calls calls;
  int shouldTerminate = 1;
  int shouldClose = 1;
  int shouldLeaveTab = 1;
  // Data source contents: rows of cell values (null for an empty cell).
  std::vector<std::vector<Ref<NSObject>>> rows;
  int rowQuestions = 0;
  int cellQuestions = 0;
  // With generated >= 0 the data source has that many rows instead, whose
  // cells are made when asked for: "<prefix><row>c<column>".
  int generated = -1;
  std::string prefix = "r";

  void record(const char* op, NSObject* arg) { calls.push_back(Call{op, arg}); }
  int countOf(const std::string& op) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
  }
  // Fills the data source with `n` rows of `columns` texts "r<row>c<column>".
  void fill(int n, int columns);
};

// A recorder that answers none of the operations.
class Mute : public NSObject {
  OAK_CLASS(Mute, NSObject)
};

// A fresh application for every test; windows of earlier tests are gone.
class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A shown window with the outer rectangle (x, y, width, height).
  NSWindow* window(float x, float y, float width, float height);
  // A control of class T with `frame`, added to `view`.
  template <class T>
  T* add(NSView* view, NSRect frame) {
    T* c = autoreleased(T::alloc()->initWithFrame(frame));
    view->addSubview(c);
    return c;
  }
  // Runs every message the native events produced.
  void pump() { ASSERT_TRUE(app->processPendingMessages()); }
  // Runs the loop for a while (timers).
  void runFor(double seconds) { app->runForInterval(seconds); }

  NSApplication* app = nullptr;
  std::optional<AutoreleasePool> pool;
  Ref<Recorder> recorder;
};

}  // namespace oak::testing
