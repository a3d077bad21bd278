// The action name of a request as IAM's activity records and the operation registry know it,
// without a service prefix. A pure function of the request; safe from any thread.
#pragma once

#include <string>

#include "models/request.hpp"

namespace quoravin::services::iam::authentication {

// What the classification of the request's service names (the S3 family: its recognised
// operation, "Unknown" when none is; CloudWatch: "Unknown" until its decoder can name the
// operation); otherwise the first "Action" parameter of the query or form body, else the text
// after the last "." of "x-amz-target", else "HTTP:" and the method. Never fails.
std::string request_activity_action(const AwsRequest& request);

}  // namespace quoravin::services::iam::authentication
