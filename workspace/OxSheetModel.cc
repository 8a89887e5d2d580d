#include "workspace/OxSheetModel.h"

namespace oak {

OAK_DEFINE_ABSTRACT_CLASS(OxSheetModel, NSObject);

NSMutableSet* OxSheetModel::rolesForAction(NSString*) { return NSMutableSet::set(); }

namespace {

OxSheetMaker& installedMaker() {
  static OxSheetMaker maker;
  return maker;
}

}  // namespace

void OxSetSheetMaker(OxSheetMaker maker) { installedMaker() = std::move(maker); }

const OxSheetMaker& OxInstalledSheetMaker() { return installedMaker(); }

}  // namespace oak
