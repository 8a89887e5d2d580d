#include "sheets/OxActionRegistry.h"

#include <map>
#include <string>

#include "foundation/NSArray.h"
#include "workspace/OxMatrix.h"

namespace oak {

namespace {

std::map<std::string, OxActionFactory>& registry() {
  static std::map<std::string, OxActionFactory> factories;
  return factories;
}

}  // namespace

bool OxRegisterActionClass(const char* className, OxActionFactory factory) {
  if (className && factory) registry()[className] = factory;
  return true;
}

NSObject* OxNewActionObject(NSString* className) {
  if (!className) return nullptr;
  auto it = registry().find(std::string(className->view()));
  return it == registry().end() ? nullptr : it->second();
}

OxMatrix* OxMatrixOfActionArgument(NSObject* argument) {
  if (auto* matrix = cast<OxMatrix>(argument)) return matrix;
  if (auto* list = cast<NSArray>(argument)) return cast<OxMatrix>(list->objectAtIndex(0));
  return nullptr;
}

}  // namespace oak
