// For DynamoDB decoder tests: what one decoder makes of one body, as a line a table can hold.
// Test-only; stateless.
#pragma once

#include <string>
#include <string_view>

#include "routes/dynamodb/decode/input.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::test_support {

// "ok" when `decode` accepts the parsed body; else its refusal as "code: message", which must
// be a client error (400).
template <class Decode>
std::string dynamo_outcome(std::string_view body, Decode decode) {
    return outcome_line([&] { decode(routes::dynamodb::decode::DynamoInput::parse(body)); },
                        {.passed = "ok", .status = 400});
}

}  // namespace quoravin::test_support
