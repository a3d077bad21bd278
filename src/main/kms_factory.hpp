// The factory of KMS, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "kms", deciding with IAM; takes IAM, keeps services::kms::Kms.
BuiltService kms(Build& build);

}  // namespace quoravin
