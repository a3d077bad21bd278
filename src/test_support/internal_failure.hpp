// internal_failure_of: runs an action that should fail with an internal AwsError (500) and gives
// its message, or "no error". For unit tests only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/error.hpp"

namespace quoravin::test_support {

inline std::string internal_failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "InternalFailure");
        EXPECT_EQ(error.status, 500);
        return error.message;
    }
    return "no error";
}

}  // namespace quoravin::test_support
