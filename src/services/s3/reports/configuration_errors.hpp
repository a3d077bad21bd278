// The refusals shared by the reports state's readers and the configuration operations. Pure
// values, safe from any thread.
#pragma once

#include "models/error.hpp"

namespace quoravin::services::s3::reports {

// "InvalidArgument" "Invalid reporting configuration" (400).
inline AwsError invalid_configuration() {
    return AwsError("InvalidArgument", "Invalid reporting configuration", 400);
}

}  // namespace quoravin::services::s3::reports
