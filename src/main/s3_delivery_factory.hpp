// The factory of S3 event delivery, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The delivery adapter of S3's event notifications over SQS, SNS, Lambda and EventBridge,
// installed into S3 before any service starts; takes IAM, SQS, S3, Lambda, SNS and EventBridge.
BuiltService s3_delivery(Build& build);

}  // namespace quoravin
