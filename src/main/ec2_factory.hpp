// The factory of EC2, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// In memory, resolving instance profiles with IAM; takes IAM, keeps services::ec2::Ec2 (which
// the load balancers and file systems read).
BuiltService ec2(Build& build);

}  // namespace quoravin
