/*
 * Walks an array by position: nextObject and allObjects advance one shared index, so allObjects
 * returns just what nextObject has not yet handed out.
 */
#include "foundation/NSEnumerator.h"

#include "foundation/NSArray.h"

namespace oak {

OAK_DEFINE_CLASS(NSEnumerator, NSObject,
                 .methods({oak::method("nextObject", &NSEnumerator::nextObject),
                           oak::method("allObjects", &NSEnumerator::allObjects)}));

NSEnumerator* NSEnumerator::enumeratorWithArray(NSArray* array) {
  return autoreleased(NSEnumerator::alloc()->initWithArray(array));
}

NSEnumerator* NSEnumerator::initWithArray(NSArray* array) {
  array_ = array;
  index_ = 0;
  return this;
}

NSObject* NSEnumerator::nextObject() {
  // Reaching the end changes no state: if the array grows after a null, the next call returns the
  // new element.
  if (!array_ || index_ >= array_->count()) return nullptr;
  return array_->objectAtIndex(index_++);
}

NSMutableArray* NSEnumerator::allObjects() {
  NSMutableArray* rest = NSMutableArray::array();
  while (array_ && index_ < array_->count()) rest->addObject(array_->objectAtIndex(index_++));
  return rest;
}

}  // namespace oak
