// The collecting and each intermediaries and the continuation: the next
// operation invoked on them by name is applied to every element, or kept
// and performed by call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSIntermediaries.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "tests/support/ns_string.h"

using namespace oak;
using oak::testing::str;

namespace {

std::string calls;  // what Gadgets were asked to do, in order

// Stands for a control whose native window is made on first request.
class Gadget : public NSObject {
  OAK_CLASS(Gadget, NSObject)
 public:
  std::string name;
  int windowsMade = 0;
  int handle = 0;
  Ref<NSString> title;

  int hWnd() {
    calls += name + ".hWnd ";
    if (!handle) handle = 1000 + ++windowsMade;
    return handle;
  }
  void setTitle(NSString* t) {
    calls += name + ".setTitle ";
    title = t;
  }
  NSString* join_with(NSString* a, NSString* b) {
    return NSString::stringWithFormat("%s+%s", a ? a->UTF8String() : "-", b ? b->UTF8String() : "-");
  }
  void poke() { calls += name + ".poke "; }
  NSString* description() override { return NSString::stringWithFormat("gadget %s", name.c_str()); }
};

OAK_DEFINE_CLASS(Gadget, NSObject,
                 .methods({oak::method("hWnd", &Gadget::hWnd), oak::method("setTitle:", &Gadget::setTitle),
                           oak::method("join:with:", &Gadget::join_with), oak::method("poke", &Gadget::poke)}));

Gadget* gadget(const char* name) {
  Gadget* g = Gadget::alloc();
  g->name = std::string(name);
  return autoreleased(g);
}

std::string text(NSObject* o) { return o ? o->description()->UTF8String() : "(null)"; }

NSMutableArray* strings(const std::vector<const char*>& texts) {
  NSMutableArray* a = NSMutableArray::array();
  for (const char* t : texts) a->addObject(str(t));
  return a;
}

class IntermediariesTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
  AutoreleasePool pool_;
};

TEST_F(IntermediariesTest, CollectGathersTheResultsInOrder) {
  struct Case {
    std::vector<const char*> elements;
    const char* op;
    NSString* argument;
    const char* result;
  };
  for (const Case& c : std::vector<Case>{{{" a ", "b  ", "\tc"}, "trim", nullptr, "[a, b, c]"},
                                         {{}, "trim", nullptr, "[]"},
                                         {{"x", "y"}, "stringByAppendingString:", "!"_ns, "[x!, y!]"},
                                         // the root class's operations reach the elements too
                                         {{"p", "q"}, "description", nullptr, "[p, q]"}}) {
    NSMutableArray* input = strings(c.elements);
    Word w = c.argument ? send(input->collect(), c.op, c.argument) : send(input->collect(), c.op);
    auto* result = cast<NSMutableArray>(w.object);
    ASSERT_NE(result, nullptr) << c.op;
    EXPECT_NE(result, input);
    EXPECT_EQ(text(result), c.result) << c.op;
  }

  // An element that answers nothing leaves an empty slot in its place.
  NSMutableArray* mixed = NSArray::arrayWithObjects(gadget("g"), str(" s "), nullptr);
  auto* result = cast<NSArray>(send(mixed->collect(), "trim").object);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->count(), 2u);
  EXPECT_EQ(result->objectAtIndex(0), nullptr);
  EXPECT_EQ(text(result->objectAtIndex(1)), "s");
}

TEST_F(IntermediariesTest, EachSendsToEveryElementAndDropsTheResults) {
  EXPECT_EQ(send(NSMutableArray::array()->each(), "poke").object, nullptr);
  EXPECT_EQ(calls, "");

  NSMutableArray* gadgets = NSArray::arrayWithObjects(gadget("a"), gadget("b"), nullptr);
  Word w = send(gadgets->each(), "hWnd");
  EXPECT_EQ(w.object, nullptr);
  EXPECT_EQ(w.integer, 0);
  EXPECT_EQ(calls, "a.hWnd b.hWnd ");
  send(gadgets->each(), "setTitle:", "t"_ns);
  EXPECT_EQ(text(static_cast<Gadget*>(gadgets->objectAtIndex(1))->title), "t");
}

TEST_F(IntermediariesTest, ContinuationRecordsAndCallsLater) {
  Gadget* g = gadget("g");
  NSContinuation* later = g->continuation();
  EXPECT_EQ(later->target(), g);
  EXPECT_EQ(send(later, "hWnd").object, nullptr);
  EXPECT_EQ(calls, "") << "recording performs nothing";
  EXPECT_STREQ(later->selector(), "hWnd");

  // Called twice: the window is made once and the same handle comes back.
  EXPECT_EQ(later->call().integer, 1001);
  EXPECT_EQ(send(later, "call").integer, 1001);
  EXPECT_EQ(g->windowsMade, 1);
  EXPECT_EQ(calls, "g.hWnd g.hWnd ");

  // A list of waiting continuations is run with each.
  Gadget* h = gadget("h");
  NSMutableArray* awaited = NSArray::arrayWithObjects(later, h->continuation(), nullptr);
  send(awaited->objectAtIndex(1), "hWnd");
  calls.clear();
  send(awaited->each(), "call");
  EXPECT_EQ(calls, "g.hWnd h.hWnd ");
  EXPECT_EQ(h->windowsMade, 1);

  // Nothing recorded: call answers null.
  EXPECT_EQ(gadget("idle")->continuation()->call().object, nullptr);
}

TEST_F(IntermediariesTest, ContinuationKeepsCopiesOfTheArgumentsTheOperationTakes) {
  Gadget* g = gadget("g");
  NSContinuation* later = g->continuation();
  NSMutableString* title = NSMutableString::stringWithString(str("ab"));
  send(later, "setTitle:", title, str("extra"));
  title->appendString(str("c"));
  EXPECT_EQ(text(later->arg1()), "ab");
  EXPECT_EQ(later->arg2(), nullptr) << "setTitle: takes one argument";
  later->call();
  EXPECT_EQ(text(g->title), "ab");

  // Recording again replaces what was recorded; an operation without
  // arguments keeps none.
  send(later, "poke", str("ignored"));
  EXPECT_STREQ(later->selector(), "poke");
  EXPECT_EQ(later->arg1(), nullptr);
  send(later, "unknownOperation:", str("x"));
  EXPECT_EQ(later->arg1(), nullptr) << "the target does not answer it";

  // call: supplies the missing argument: the first, or the second when the
  // first is set.
  send(later, "join:with:", str("one"));
  EXPECT_EQ(text(later->call(str("two")).object), "one+two");
  send(later, "join:with:");
  EXPECT_EQ(text(send(later, "call:", str("first")).object), "first+-");

  // Root operations are recorded too, not answered by the continuation.
  send(later, "description");
  EXPECT_EQ(text(later->call().object), "gadget g");
}

}  // namespace
