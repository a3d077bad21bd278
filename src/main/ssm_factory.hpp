// The factory of SSM Parameter Store, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "ssm", sealing SecureStrings with the registry's protector, gating KMS keys
// through KMS and reading references from Secrets Manager; takes KMS and Secrets Manager, keeps
// services::ssm::ParameterStore.
BuiltService ssm(Build& build);

}  // namespace quoravin
