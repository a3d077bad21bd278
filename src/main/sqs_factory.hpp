// The factory of SQS, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "sqs", handing out queue URLs on this server's endpoint; keeps
// services::sqs::Sqs.
BuiltService sqs(Build& build);

}  // namespace quoravin
