// The factory of SNS, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "sns", delivering to SQS and Lambda; takes IAM, SQS and Lambda, keeps
// services::sns::Sns.
BuiltService sns(Build& build);

}  // namespace quoravin
