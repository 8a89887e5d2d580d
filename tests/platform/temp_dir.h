// The temporary directory of the tests now lives in tests/support/; this
// header stays for the files that include it by its old name.
#pragma once

#include "tests/support/temp_dir.h"
