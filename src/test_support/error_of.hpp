// Test helper: the AwsError a call throws, recorded as a test failure when it throws none.
// Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::test_support {

template <typename F>
AwsError error_of(F&& call) {
    try {
        call();
    } catch (const AwsError& error) {
        return error;
    }
    ADD_FAILURE() << "no AwsError thrown";
    return AwsError("", "", 0);
}

}  // namespace quoravin::test_support
