// The object model: counts, release callbacks, deferred-release pools,
// literals, attribute access and operations by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSInvocation.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "tests/foundation/capture.h"

using namespace oak;

namespace {

// Records its own destruction and the release callbacks it receives.
std::string journal;

class Probe : public NSObject {
  OAK_CLASS(Probe, NSObject)
 public:
  std::string name;
  bool flag = false;
  int16_t shortField = 0;
  int32_t intField = 0;
  double real = 0;
  Ref<NSString> title;
  Ref<NSObject> keep;  // set by the callback to take a new reference

  // The object is still whole while the callback runs, so its name can be read. Storing it in keep
  // takes a reference, which is what cancels the destruction.
  void willRelease(NSObject* o) {
    journal += "callback(" + static_cast<Probe*>(o)->name + ")";
    if (keepOnCallback) keep = o;
  }
  NSString* greet(NSString* who) { return NSString::stringWithFormat("hello %s", who->UTF8String()); }
  int answer() { return 42; }
  NSObject* pair(NSObject* a, NSObject* b) { return NSArray::arrayWithObjects(a, b, nullptr); }
  bool keepOnCallback = false;

 protected:
  // Protected, so a test cannot delete a Probe or put one on the stack; it has to go through
  // release, and the journal then shows when the count really reached zero.
  ~Probe() override { journal += "dealloc(" + name + ")"; }
};

// Only what is listed here can be reached by name. The fields name, keep and keepOnCallback are
// left out and are used from C++ alone. Each colon in an operation name stands for one argument,
// so "pair::" takes two.
OAK_DEFINE_CLASS(Probe, NSObject,
                 .methods({oak::method("willRelease:", &Probe::willRelease), oak::method("greet:", &Probe::greet),
                           oak::method("answer", &Probe::answer), oak::method("pair::", &Probe::pair)})
                     .fields({oak::field("flag", &Probe::flag), oak::field("shortField", &Probe::shortField),
                              oak::field("intField", &Probe::intField), oak::field("real", &Probe::real),
                              oak::objectField("title", &Probe::title)}));

// Captures every operation its class does not answer.
class Catcher : public NSObject {
  OAK_CLASS(Catcher, NSObject)
 public:
  std::string seen;
  // The word set as return value becomes the result of the performSelector call that found no
  // method.
  void forwardInvocation(NSInvocation* inv) override {
    seen = inv->selector();
    inv->setReturnValue(Word(7));
  }
};
OAK_DEFINE_CLASS(Catcher, NSObject);

// The probe comes back with a count of 1 that belongs to the caller, who must release it, adopt it
// or hand it to a pool.
Probe* makeProbe(const char* name) {
  Probe* p = Probe::alloc();
  p->name = name;
  return p;
}

class ObjectTest : public ::testing::Test {
 protected:
  // The journal is shared by all tests in the file, and probes destroyed by a pool at the end of
  // one test still write to it.
  void SetUp() override { journal.clear(); }
};

TEST_F(ObjectTest, ReleaseDestroysAtZeroAndCallsTheReleaseTargetFirst) {
  Probe* plain = makeProbe("plain");
  EXPECT_EQ(plain->retainCount(), 1);
  plain->retain();
  plain->release();
  EXPECT_EQ(journal, "");
  plain->release();
  EXPECT_EQ(journal, "dealloc(plain)");

  journal.clear();
  Probe* target = makeProbe("target");
  Probe* watched = makeProbe("watched");
  watched->setReleaseCallbackWithTarget_action(target, "willRelease:");
  // Setting the callback retains the target, so the target cannot vanish before the watched
  // object. The reference is given back once the callback has run, which the count of 1 below
  // shows.
  EXPECT_EQ(target->retainCount(), 2);
  watched->release();
  EXPECT_EQ(journal, "callback(watched)dealloc(watched)");
  EXPECT_EQ(target->retainCount(), 1);
  target->release();
}

// The release here drops the last reference, the callback stores the object in keep, and the
// object lives on with a count of 1.
TEST_F(ObjectTest, ReleaseCallbackThatRetainsKeepsTheObjectAlive) {
  Probe* target = makeProbe("target");
  target->keepOnCallback = true;
  Probe* watched = makeProbe("watched");
  watched->setReleaseCallbackWithTarget_action(target, "willRelease:");
  watched->release();
  EXPECT_EQ(journal, "callback(watched)");
  EXPECT_EQ(watched->retainCount(), 1);
  // Clearing keep drops the last reference again. The journal gains only the dealloc entry: a
  // callback is used up by its first run and does not fire a second time.
  target->keep = nullptr;
  EXPECT_EQ(journal, "callback(watched)dealloc(watched)");
  target->release();
}

// Counts the release callbacks it receives, from any thread.
class CallbackCounter : public NSObject {
  OAK_CLASS(CallbackCounter, NSObject)
 public:
  std::atomic<int> calls{0};
  // Relaxed order is enough because the total is read only after both threads have been joined.
  void willRelease(NSObject*) { calls.fetch_add(1, std::memory_order_relaxed); }
};
OAK_DEFINE_CLASS(CallbackCounter, NSObject, .methods({oak::method("willRelease:", &CallbackCounter::willRelease)}));

// Whichever thread brings the count to zero must run the callback, and the other must not. Many
// objects are used because a race on a single one would rarely show.
TEST_F(ObjectTest, ReleaseCallbackFiresOnceWhenTwoThreadsDropTheLastReferences) {
  constexpr int kObjects = 20000;
  Ref<CallbackCounter> target = adopt(CallbackCounter::alloc());
  std::vector<NSObject*> objects;
  for (int i = 0; i < kObjects; ++i) {
    NSObject* o = NSObject::alloc();
    o->setReleaseCallbackWithTarget_action(target, "willRelease:");
    o->retain();  // two references, one for each thread
    objects.push_back(o);
  }
  std::atomic<int> ready{0};
  // Each thread announces itself and spins until both are there. Both then walk the list in the
  // same order, so the two releases of an object fall close together.
  auto drop = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (NSObject* o : objects) o->release();
  };
  std::thread a(drop), b(drop);
  a.join();
  b.join();
  // A higher total would mean a callback that fired twice, a lower one a callback that was lost.
  EXPECT_EQ(target->calls.load(), kObjects);
  EXPECT_EQ(target->retainCount(), 1);  // every callback gave its target up
}

TEST_F(ObjectTest, NestedPoolsReleaseTheirOwnObjectsInRegistrationOrder) {
  AutoreleasePool outerScope;
  Probe* outer = makeProbe("outer");
  outer->autorelease();
  NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
  Probe* a = makeProbe("a");
  Probe* b = makeProbe("b");
  a->autorelease();
  // With this extra reference b has a count of 2, which matches its two registrations below.
  // Without it the second release by the pool would hit a destroyed object.
  b->retain();
  b->autorelease();
  b->autorelease();  // registered twice: released twice
  // Releasing the pool ends it: a is released once, then b twice. The probe named outer was
  // registered before this pool existed and is not touched.
  inner->release();
  EXPECT_EQ(journal, "dealloc(a)dealloc(b)");

  // The outer pool is current again.
  NSMutableDictionary* dict = NSThread::currentThread()->threadDictionary();
  auto* index = cast<NSNumber>(dict->objectForKey("__autorelease_pool_index"_ns));
  ASSERT_NE(index, nullptr);
  // Index 0 is the outermost pool, so ending the inner pool has stepped the index back from 1.
  EXPECT_EQ(index->intValue(), 0);
  auto* stack = cast<NSMutableArray>(dict->objectForKey("__autorelease_pools"_ns));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->objectAtIndex(1), nullptr);  // the ended pool's slot is empty
  Probe* later = makeProbe("later");
  // This goes to the outer pool, so the probe is still alive when the journal is compared; it is
  // destroyed only when outerScope ends.
  later->autorelease();
  EXPECT_EQ(journal, "dealloc(a)dealloc(b)");
}

TEST_F(ObjectTest, PoolSlotsAreReusedByTheNextPoolAtThatDepth) {
  AutoreleasePool outer;
  NSMutableDictionary* dict = NSThread::currentThread()->threadDictionary();
  auto* stack = cast<NSMutableArray>(dict->objectForKey("__autorelease_pools"_ns));
  ASSERT_NE(stack, nullptr);
  uint32_t count = stack->count();
  NSAutoreleasePool* first = NSAutoreleasePool::alloc()->init();
  first->release();
  NSAutoreleasePool* second = NSAutoreleasePool::alloc()->init();
  // The stack keeps the slot of an ended pool. If no pool was ever nested on this thread, the
  // count was 1 and grows to 2; if an earlier test nested one, the slot is already there and the
  // count stays. The condition makes the test independent of the order in which tests run.
  EXPECT_EQ(stack->count(), count + (count == 1 ? 1u : 0u));
  EXPECT_EQ(stack->objectAtIndex(1), second);
  second->release();
}

TEST_F(ObjectTest, AutoreleaseWithoutAPoolLogsAndLeaks) {
  // The test body runs on the main thread without a pool.
  CapturedOutput out;
  NSMutableDictionary* dict = NSThread::currentThread()->threadDictionary();
  auto* index = cast<NSNumber>(dict->objectForKey("__autorelease_pool_index"_ns));
  // The fixture opens no pool, and the test depends on that: with a pool in place the autorelease
  // below would be registered and nothing logged.
  ASSERT_TRUE(index == nullptr || index->intValue() == -1) << "the test starts without pools";
  Probe* leaked = makeProbe("leaked");
  leaked->autorelease();
  EXPECT_EQ(out.text(), "########## no autorelease pool -- leaking\n");
  // The failed autorelease left the count alone, so the test still owns the probe and releases it
  // itself.
  EXPECT_EQ(leaked->retainCount(), 1);
  leaked->release();
}

TEST_F(ObjectTest, LiteralsIgnoreRetainAndRelease) {
  NSString* s = "literal"_ns;
  // The same literal text yields the same object, compared here by pointer.
  EXPECT_EQ(s, "literal"_ns);
  EXPECT_EQ(s->retainCount(), 1);
  s->retain();
  s->release();
  // One release more than there were retains; an ordinary object would be destroyed by now.
  s->release();
  s->autorelease();
  EXPECT_EQ(s->retainCount(), 1);
  EXPECT_STREQ(s->UTF8String(), "literal");
  EXPECT_TRUE(s->isKindOfClass(NSString::classObject()));
  EXPECT_TRUE(s->isMemberOfClass(NSConstantString::classObject()));
}

TEST_F(ObjectTest, DescriptionsOfPlainObjectsAndNull) {
  AutoreleasePool pool;
  Ref<Probe> p = adopt(makeProbe("p"));
  // The number is the address as a signed decimal, so the expected text goes through intptr_t as
  // well.
  EXPECT_EQ(std::string(p->description()->UTF8String()),
            "object:" + std::to_string(static_cast<long>(reinterpret_cast<intptr_t>(p.get()))));
  EXPECT_STREQ(NSNull::null()->description()->UTF8String(), "<NSNull>");
  EXPECT_EQ(NSNull::null(), NSNull::null());
  EXPECT_STREQ(p->className()->UTF8String(), "Probe");
  EXPECT_EQ(p->hash(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.get())));
}

TEST_F(ObjectTest, AttributesByNameFollowTheTypeTable) {
  AutoreleasePool pool;
  Ref<Probe> p = adopt(makeProbe("p"));
  p->flag = true;
  p->shortField = -2;
  p->real = 2.5;
  EXPECT_EQ(cast<NSNumber>(p->valueForKey("flag"_ns))->intValue(), 1);
  EXPECT_EQ(cast<NSNumber>(p->valueForKey("shortField"_ns))->intValue(), -2);
  EXPECT_EQ(cast<NSNumber>(p->valueForKey("real"_ns))->doubleValue(), 2.5);

  p->setValue_forKey(NSNumber::numberWithInt(0x1234), "flag"_ns);  // low byte only
  EXPECT_EQ(static_cast<int>(p->flag), 1);                         // 0x34 stored in a bool reads true
  // A 16-bit field keeps the low 16 bits: 0x12345 is stored as 0x2345, with no clamping.
  p->setValue_forKey(NSNumber::numberWithInt(0x12345), "shortField"_ns);
  EXPECT_EQ(p->shortField, 0x2345);
  // The fraction is cut off, not rounded.
  p->setValue_forKey(NSNumber::numberWithDouble(7.9), "intField"_ns);
  EXPECT_EQ(p->intField, 7);

  NSString* title = NSString::stringWithUTF8String("t");
  p->setValue_forKey(title, "title"_ns);
  EXPECT_EQ(p->valueForKey("title"_ns), title);
  EXPECT_EQ(title->retainCount(), 2);  // the pool's and the field's

  // Reading an unknown attribute answers null and writing one changes nothing; each attempt logs
  // one line.
  CapturedOutput out;
  EXPECT_EQ(p->valueForKey("nothing"_ns), nullptr);
  p->setValue_forKey(title, "nothing"_ns);
  EXPECT_EQ(out.text(), "unknown attribute nothing\nunknown attribute nothing\n");
}

TEST_F(ObjectTest, OperationsByName) {
  AutoreleasePool pool;
  Ref<Probe> p = adopt(makeProbe("p"));
  EXPECT_TRUE(p->respondsToSelector("greet:"));
  EXPECT_TRUE(p->respondsToSelector("description"));  // inherited
  EXPECT_FALSE(p->respondsToSelector("fly"));
  // The result comes back in a Word: object results are read from its object member, integer
  // results from integer, as in the next check.
  EXPECT_STREQ(cast<NSString>(p->performSelector_withObject("greet:", "you"_ns).object)->UTF8String(), "hello you");
  EXPECT_EQ(p->performSelector("answer").integer, 42);
  auto* pair = cast<NSArray>(p->performSelector_withObject_withObject("pair::", "a"_ns, "b"_ns).object);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->count(), 2u);
  // Not implemented: nothing happens and the result is null.
  Word w = p->performSelector_withObject("fly:", "x"_ns);
  EXPECT_EQ(w.object, nullptr);
  EXPECT_EQ(w.integer, 0);
  // A null receiver yields null.
  EXPECT_EQ(send(nullptr, "answer").integer, 0);
}

TEST_F(ObjectTest, UnknownOperationsReachForwardInvocation) {
  AutoreleasePool pool;
  Catcher* c = Catcher::alloc();
  EXPECT_EQ(c->performSelector_withObject("anything:", "x"_ns).integer, 7);
  EXPECT_EQ(c->seen, "anything:");
  c->release();
}

// The exit happens in the child process of the death test, so the test program goes on. The
// expected text is a regular expression, hence the escaped parentheses, and the format is logged
// as given, with its %d unexpanded.
TEST_F(ObjectTest, RaisingAnExceptionLogsAndExitsWithStatusOne) {
  // The line goes to standard output; the child sends it to standard error
  // so that the death test can match it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        NSException::raise_format("Bad"_ns, "why %d"_ns);
      },
      ::testing::ExitedWithCode(1),
      "an exception has been thrown outside of a during-block thus it cannot be caught: Bad, why %d \\(NSException\\)");
}

}  // namespace
