// The action name of a request as IAM's activity records and the operation registry know it,
// without a service prefix. A pure function of the request; safe from any thread.
#pragma once

#include <string>

#include "models/request.hpp"

namespace quoravin::services::iam::authentication {

// A request of an S3 family (S3 Control, S3 Tables …): its recognised operation, "Unknown" when
// none is. "monitoring": "Unknown" until its decoder can name the operation; the S3 services:
// the S3 operation of the request, "Unknown" when it names none; otherwise the first "Action"
// parameter of the query or form body, else the text after
// the last "." of "x-amz-target", else "HTTP:" and the method. Never fails.
std::string request_activity_action(const AwsRequest& request);

}  // namespace quoravin::services::iam::authentication
