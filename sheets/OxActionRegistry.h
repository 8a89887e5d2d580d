// The registry of action classes: the classes named in a sheet's "action"
// entries, created by class name when their button is pressed. Each action
// class enters itself with OxRegisterActionClass from a static initialiser
// in its .cc file; only registered classes can be created this way, so a
// configuration cannot make the application instantiate arbitrary classes.
//
// Ownership: OxNewActionObject hands the caller one reference.
// Threading: the registry is filled during static initialisation and only
// read afterwards.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxMatrix;

using OxActionFactory = NSObject* (*)();

// Enters `factory` under `className`; answers true (for static initialisers).
// An action that works on the sheet as a whole (needsRecord false) is
// performed without a selected record, with row -1; any other asks the
// user to select one first.
bool OxRegisterActionClass(const char* className, OxActionFactory factory, bool needsRecord = true);

// False for an action class registered as working on the whole sheet; true
// for every other name.
bool OxActionNeedsRecord(NSString* className);

// A new instance (plain initialiser) of the action class, or null when no
// action class of that name is registered.
NSObject* OxNewActionObject(NSString* className);

// The matrix an action's perform:: is handed: the argument itself, or the
// first element of the list (matrix, parameters) a sheet passes when its
// entry has parameters; null for anything else.
OxMatrix* OxMatrixOfActionArgument(NSObject* argument);

// Registers the class T (which has a plain init) under its own name.
template <class T>
NSObject* OxActionFactoryFor() {
  T* object = T::alloc();
  return object ? object->init() : nullptr;
}

}  // namespace oak

#define OAK_REGISTER_ACTION_CLASS(Name)                             \
  [[maybe_unused]] static const bool oak_action_registered_##Name = \
      ::oak::OxRegisterActionClass(#Name, &::oak::OxActionFactoryFor<Name>)

// Registers an action class that works on the sheet as a whole.
#define OAK_REGISTER_SHEET_ACTION_CLASS(Name)                       \
  [[maybe_unused]] static const bool oak_action_registered_##Name = \
      ::oak::OxRegisterActionClass(#Name, &::oak::OxActionFactoryFor<Name>, false)
