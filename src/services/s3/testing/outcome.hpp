// The outcome of one step in the table tests of the S3 service and its routes: "passed", or the
// AwsError it threw as "code status message". For tests only; a pure function.
#pragma once

#include <functional>
#include <string>

#include "models/error.hpp"

namespace quoravin::services::s3::testing {

inline std::string outcome(const std::function<void()>& step) {
    try {
        step();
    } catch (const models::error::AwsError& error) {
        return error.code + " " + std::to_string(error.status) + " " + error.message;
    }
    return "passed";
}

}  // namespace quoravin::services::s3::testing
