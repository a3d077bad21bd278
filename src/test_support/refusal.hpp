// Test helper: the code, message and status of the AwsError a call throws, compared whole, so
// that a table of refusals reads as one value per row. Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "models/error_of.hpp"

namespace quoravin::test_support {

struct Refusal {
    std::string code;
    std::string message;
    int status = 0;

    bool operator==(const Refusal&) const = default;
};

inline void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.code << " (" << refusal.status << ") \"" << refusal.message << '"';
}

// The refusal of the call; a test failure when it throws no AwsError.
template <typename F>
Refusal refusal_of(F&& call) {
    const auto error = error_of(std::forward<F>(call));
    return {error.code, error.message, error.status};
}

template <typename F>
void expect_refusal(F&& call, const Refusal& expected) {
    EXPECT_EQ(refusal_of(std::forward<F>(call)), expected);
}

}  // namespace quoravin::test_support
