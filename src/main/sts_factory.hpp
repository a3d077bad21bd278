// The factory of STS, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Sessions of the IAM directory; takes IAM.
BuiltService sts(Build& build);

}  // namespace quoravin
