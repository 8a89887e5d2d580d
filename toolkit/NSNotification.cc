/*
 * Delivers notifications by name. A dictionary maps a notification name to a list of observer
 * entries: adding an observer appends an entry, and posting walks the list and sends the selector
 * to the observers whose entry accepts the posted object. The notification handed over is built
 * anew for each delivery, from the class registered under its name where there is one. Both paths
 * share the dictionary that init creates, so a center must be initialized before use.
 */
#include "toolkit/NSNotification.h"

#include "foundation/NSArray.h"
#include "foundation/NSNull.h"

namespace oak {
namespace {

// One observer entry of the center: the object it listens to (NSNull for
// any), the observer and the operation it receives.
class NSNotificationObservation : public NSObject {
  OAK_CLASS(NSNotificationObservation, NSObject)
 public:
  NSNotificationObservation* initWithObserver_selector_object(NSObject* observer, SEL selector, NSObject* object) {
    // NSNull stands in for a null object, so posting can call a method on the stored object
    // without a null test.
    object_ = object ? object : NSNull::null();
    observer_ = observer;
    selector_ = selector ? selector : "";
    return this;
  }
  NSObject* object() { return object_; }
  NSObject* observer() { return observer_; }
  const std::string& selector() const { return selector_; }

 private:
  Ref<NSObject> object_;
  Ref<NSObject> observer_;
  std::string selector_;
};

}  // namespace

OAK_DEFINE_CLASS(NSNotificationObservation, NSObject);
OAK_DEFINE_CLASS(NSNotification, NSObject,
                 .methods({oak::method("name", &NSNotification::name),
                           oak::method("object", &NSNotification::object)}));
OAK_DEFINE_CLASS(NSTableViewSelectionDidChangeNotification, NSNotification);
OAK_DEFINE_CLASS(NSWindowDidResizeNotification, NSNotification);
OAK_DEFINE_CLASS(NSWindowDidBecomeKeyNotification, NSNotification);
OAK_DEFINE_CLASS(NSNotificationCenter, NSObject,
                 .methods({oak::method("postNotificationName:object:",
                                       &NSNotificationCenter::postNotificationName_object)}));

NSNotification* NSNotification::notificationWithName_object(NSString* name, NSObject* object) {
  NSNotification* n = nullptr;
  if (name) {
    // A name may belong to a class that is no notification, NSStatusBar for instance; the subclass
    // test keeps the cast valid, and such a name gets a plain NSNotification.
    Class* c = classNamed(name->view());
    if (c && c->isSubclassOf(NSNotification::classObject())) n = static_cast<NSNotification*>(c->createInstance());
  }
  if (!n) n = NSNotification::alloc();
  return autoreleased(n->initWithName_object(name, object));
}

NSNotification* NSNotification::initWithName_object(NSString* name, NSObject* object) {
  name_ = name;
  object_ = object;
  return this;
}

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter* center = NSNotificationCenter::alloc()->init();
  return center;
}

NSNotificationCenter* NSNotificationCenter::init() {
  observers_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  return this;
}

// Adding the same observer twice makes two entries, so it is called twice per matching post; a
// null name adds nothing.
void NSNotificationCenter::addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name,
                                                            NSObject* object) {
  if (!name) return;
  auto* list = cast<NSMutableArray>(observers_->objectForKey(name));
  if (!list) {
    list = NSMutableArray::array();
    observers_->setObject_forKey(list, name);
  }
  Ref<NSNotificationObservation> entry =
      adopt(NSNotificationObservation::alloc()->initWithObserver_selector_object(observer, selector, object));
  list->addObject(entry);
}

void NSNotificationCenter::postNotificationName_object(NSString* name, NSObject* object) {
  if (!name) return;
  // Held for the whole loop, since observers run their own code while the list is being walked.
  Ref<NSMutableArray> list = retainRef(cast<NSMutableArray>(observers_->objectForKey(name)));
  if (!list) return;
  // By index: an observer may add entries while it is called.
  for (uint32_t i = 0; i < list->count(); ++i) {
    // The count is read again on each pass: if the first of two observers adds a third under this
    // name, the third is called in this same post.
    Ref<NSNotificationObservation> entry = retainRef(static_cast<NSNotificationObservation*>(list->objectAtIndex(i)));
    NSObject* wanted = entry->object();
    if (wanted != NSNull::null() && !wanted->isEqual(object)) continue;
    NSNotification* n = NSNotification::notificationWithName_object(name, object);
    send(entry->observer(), entry->selector().c_str(), n);
  }
}

}  // namespace oak
