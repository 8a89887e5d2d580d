// Notifications and the notification center through which the toolkit
// reports table selection changes.
//
// A notification carries a name and an object. Every notification name is
// also the name of a notification class (a subclass of NSNotification with
// nothing of its own); notificationWithName:object: makes an instance of the
// class of that name, found in the class registry, or a plain NSNotification
// for a name without class.
//
// The center keeps, per notification name, the observers in the order they
// were added; an entry holds one reference to its observer and one to its
// object (NSNull for "any object"). There is no removal.
//
// Ownership: notificationWithName:object: and defaultCenter return borrowed
// objects (the first registered in the current pool). Threading: main
// thread only, like the rest of the toolkit.
#pragma once

#include <string>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSNotification : public NSObject {
  OAK_CLASS(NSNotification, NSObject)
 public:
  static NSNotification* notificationWithName_object(NSString* name, NSObject* object);
  NSNotification* initWithName_object(NSString* name, NSObject* object);
  NSString* name() { return name_; }
  NSObject* object() { return object_; }

 private:
  Ref<NSString> name_;
  Ref<NSObject> object_;
};

class NSTableViewSelectionDidChangeNotification : public NSNotification {
  OAK_CLASS(NSTableViewSelectionDidChangeNotification, NSNotification)
};

class NSWindowDidResizeNotification : public NSNotification {
  OAK_CLASS(NSWindowDidResizeNotification, NSNotification)
};

class NSWindowDidBecomeKeyNotification : public NSNotification {
  OAK_CLASS(NSWindowDidBecomeKeyNotification, NSNotification)
};

class NSNotificationCenter : public NSObject {
  OAK_CLASS(NSNotificationCenter, NSObject)
 public:
  // The single center, created at first use.
  static NSNotificationCenter* defaultCenter();
  NSNotificationCenter* init();

  // Appends (object or NSNull, observer, selector) to the list of `name`.
  void addObserver_selector_name_object(NSObject* observer, SEL selector, NSString* name, NSObject* object);
  // Every entry of `name`, in the order added, whose object is NSNull or
  // isEqual: the posted object receives its selector with a new
  // notification of that name and object.
  void postNotificationName_object(NSString* name, NSObject* object);

  NSDictionary* observers() { return observers_; }

 private:
  Ref<NSMutableDictionary> observers_;
};

}  // namespace oak
