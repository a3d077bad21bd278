// The factory of CloudWatch, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The metric store, opened at start, and the CloudWatch API over it; keeps
// services::cloudwatch::CloudWatch.
BuiltService cloudwatch(Build& build);

}  // namespace quoravin
