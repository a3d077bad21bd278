// The factory of Secrets Manager, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "secretsmanager", rotating through Lambda and replicating through the
// partitions; takes Lambda, keeps services::secretsmanager::SecretsManager.
BuiltService secretsmanager(Build& build);

}  // namespace quoravin
