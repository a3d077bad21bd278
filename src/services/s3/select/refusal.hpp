// The one refusal shape of S3 Select: status 400 and the message "Select request could not be
// processed", only the code differs. Stateless helpers, safe from any thread.
#pragma once

#include <string>

#include "models/error.hpp"

namespace quoravin::services::s3::select {

inline AwsError refused(std::string code) {
    return AwsError(std::move(code), "Select request could not be processed", 400);
}

}  // namespace quoravin::services::s3::select
