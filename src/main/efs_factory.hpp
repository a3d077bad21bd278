// The factory of EFS, in the one shape of main/factory.hpp, registered in main/services.cpp
// after EC2, whose subnets and security groups its mount targets read.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// File systems below "efs" in the data directory; the catalog "efs" and its change log, loaded
// once the server answers. Takes EC2 when its factory kept it; keeps services::efs::Efs.
// Throws Failure with the text that ends the start.
BuiltService efs(Build& build);

}  // namespace quoravin
