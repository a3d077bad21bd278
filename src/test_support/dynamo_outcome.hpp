// For DynamoDB decoder tests: what one decoder makes of one body, as a line a table can hold.
// Test-only; stateless.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::test_support {

// "ok" when `decode` accepts the parsed body; else its refusal as "code: message", which must
// be a client error (400).
template <class Decode>
std::string dynamo_outcome(std::string_view body, Decode decode) {
    try {
        decode(routes::dynamodb::decode::DynamoInput::parse(body));
        return "ok";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.status, 400) << error.message;
        return error.code + ": " + error.message;
    }
}

}  // namespace quoravin::test_support
