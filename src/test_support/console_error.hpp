// console_error: the message of the console's own error (code "ConsoleError") that a call
// throws, or `none` when it throws nothing; another code is a test failure. For the console's
// unit tests only; stateless.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clients/aws_http/call.hpp"

namespace quoravin::test_support {

template <typename F>
std::string console_error(F&& call, std::string none) {
    try {
        call();
    } catch (const clients::aws_http::ApiError& error) {
        EXPECT_EQ(error.code, "ConsoleError");
        return error.message;
    }
    return none;
}

}  // namespace quoravin::test_support
