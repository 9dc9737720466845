// The first row of a registry table value of the SIP call controller, split into its
// ','-separated fields.
#pragma once

#include <vector>

#include "toolkit/estring.h"

namespace sipctl {

// FALSE when the value cannot be read (missing, wrong type) or holds no row; fields are then
// left empty. The fields are not trimmed.
bool ReadFirstRowFields(const char* component, const char* valueName, std::vector<eString>& fields);

}  // namespace sipctl
