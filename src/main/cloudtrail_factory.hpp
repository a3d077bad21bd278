// The factory of CloudTrail, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The trail's lookups over the foundation's audit hub.
BuiltService cloudtrail(Build& build);

}  // namespace quoravin
