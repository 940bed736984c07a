// Unit ErrorExports: the last-error record as the host reads it, a copy of the
// record and its text.
#pragma once

#include "PeltaMain.h"

#include <string>

namespace pelta {

// The text of a last-error record: the fixed texts of codes 0, 1 and 2 and
// "Unknown error." through the translation table, the library error's own
// text for 1000.
std::string PeltaErrorText(const PeltaErrorRec& rec);

}  // namespace pelta
