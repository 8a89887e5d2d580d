// The model's tests run without the user interface: the recorder stands in
// for it from the start (tests/workspace/support.h).
#include "workspace/support.h"

namespace oak::testing {
namespace {

[[maybe_unused]] const bool installed = (RecordedInterface::install(), true);

}  // namespace
}  // namespace oak::testing
