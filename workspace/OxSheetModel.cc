/*
 * Supplies the base sheet's empty role answers, its withdrawal from the matrix's colleagues on
 * dealloc, and the one process-wide slot that holds the sheet maker.
 */
#include "workspace/OxSheetModel.h"

#include "workspace/OxMatrix.h"

namespace oak {

OAK_DEFINE_ABSTRACT_CLASS(OxSheetModel, NSObject);

NSMutableSet* OxSheetModel::rolesForAction(NSString*) { return NSMutableSet::set(); }

NSMutableArray* OxSheetModel::rolesForField(NSString*) { return NSMutableArray::array(); }

void OxSheetModel::dealloc() {
  OxMatrix* own = matrix();
  if (NSMutableArray* colleagues = own ? own->colleagues() : nullptr) colleagues->removeObject(own);
  NSObject::dealloc();
}

namespace {

OxSheetMaker& installedMaker() {
  // Built on first use, so a maker can be installed during static initialisation whatever the
  // order.
  static OxSheetMaker maker;
  return maker;
}

}  // namespace

void OxSetSheetMaker(OxSheetMaker maker) { installedMaker() = std::move(maker); }

const OxSheetMaker& OxInstalledSheetMaker() { return installedMaker(); }

}  // namespace oak
