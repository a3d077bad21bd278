// internal_failure_of: runs an action that should fail with an internal AwsError (500) and gives
// its message, or "no error". For unit tests only.
#pragma once

#include <functional>
#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::test_support {

inline std::string internal_failure_of(const std::function<void()>& action) {
    return outcome_line(action, {.form = "{message}",
                                 .passed = "no error",
                                 .code = "InternalFailure",
                                 .status = 500});
}

}  // namespace quoravin::test_support
