// The outcome of one step in the table tests of the S3 service and its routes: "passed", or the
// AwsError it threw as "code status message". For tests only; a pure function.
#pragma once

#include <functional>
#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::services::s3::testing {

inline std::string outcome(const std::function<void()>& step) {
    return test_support::outcome_line(step,
                                      {.form = "{code} {status} {message}", .passed = "passed"});
}

}  // namespace quoravin::services::s3::testing
