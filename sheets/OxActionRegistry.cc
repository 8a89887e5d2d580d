/*
 * Keeps one map from class name to factory and record flag; registration writes it, and the
 * lookups by name only read it.
 */
#include "sheets/OxActionRegistry.h"

#include <map>
#include <string>

#include "foundation/NSArray.h"
#include "workspace/OxMatrix.h"

namespace oak {

namespace {

struct Registered {
  OxActionFactory factory = nullptr;
  bool needsRecord = true;
};

// A function-local static is built on first use, so registrations from other files' static
// initialisers find it whatever order they run in.
std::map<std::string, Registered>& registry() {
  static std::map<std::string, Registered> factories;
  return factories;
}

}  // namespace

// A second registration under the same name replaces the first; a null name or factory enters
// nothing.
bool OxRegisterActionClass(const char* className, OxActionFactory factory, bool needsRecord) {
  if (className && factory) registry()[className] = {factory, needsRecord};
  return true;
}

NSObject* OxNewActionObject(NSString* className) {
  if (!className) return nullptr;
  auto it = registry().find(std::string(className->view()));
  return it == registry().end() ? nullptr : it->second.factory();
}

bool OxActionNeedsRecord(NSString* className) {
  if (!className) return true;
  auto it = registry().find(std::string(className->view()));
  return it == registry().end() || it->second.needsRecord;
}

OxMatrix* OxMatrixOfActionArgument(NSObject* argument) {
  if (auto* matrix = cast<OxMatrix>(argument)) return matrix;
  if (auto* list = cast<NSArray>(argument)) return cast<OxMatrix>(list->objectAtIndex(0));
  return nullptr;
}

}  // namespace oak
