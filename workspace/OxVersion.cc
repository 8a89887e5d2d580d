/*
 * Registers OxVersion and its subclass OxVersionExt with the object runtime under their selector
 * names, so that their answers can also be asked for by name.
 */
#include "workspace/OxVersion.h"

namespace oak {

OAK_DEFINE_CLASS(OxVersion, NSObject,
                 .methods({oak::method("version", &OxVersion::version), oak::method("isAlpha", &OxVersion::isAlpha),
                           oak::method("isBeta", &OxVersion::isBeta),
                           oak::method("isReleaseCandidate", &OxVersion::isReleaseCandidate),
                           oak::method("ext", &OxVersion::ext)}));
OAK_DEFINE_CLASS(OxVersionExt, OxVersion, .methods({oak::method("APIVersion", &OxVersionExt::APIVersion)}));

}  // namespace oak
