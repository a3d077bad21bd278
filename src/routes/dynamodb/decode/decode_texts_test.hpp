// What the DynamoDB decoder tests share: the heads of the "N validation error(s) detected"
// refusals, the member-constraint sentences they hold, and the loops that check each (body,
// outcome) row of a table through one decoder or through the row's own. Plain values and
// functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::test_texts {

inline const std::string one = "ValidationException: 1 validation error detected: ";
inline const std::string two = "ValidationException: 2 validation errors detected: ";
inline const std::string pattern =
    "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+";

inline std::string null_at(std::string_view path) {
    return fmt::format("Value null at '{}' failed to satisfy constraint: Member must not be null",
                       path);
}

inline std::string value_at(std::string_view value, std::string_view path, std::string_view rule) {
    return fmt::format("Value '{}' at '{}' failed to satisfy constraint: {}", value, path, rule);
}

// Each row's body decoded by `decode` answers the row's outcome text.
template <class Decode>
void expect_outcomes(const std::vector<std::pair<std::string, std::string>>& cases, Decode decode) {
    for (const auto& [body, outcome] : cases) {
        EXPECT_EQ(test_support::dynamo_outcome(body, decode), outcome) << body;
    }
}

// A decoder under test with its result dropped: only its refusals count.
using Decoder = std::function<void(const DynamoInput&)>;

// One row of a table that runs several decoders: the row's decoder, body and outcome text.
struct DecoderCase {
    const Decoder* decode;
    std::string body;
    std::string expected;
};

// Each row's body decoded by the row's decoder answers the row's outcome text; a failure names
// the body (its first 200 characters).
template <class Cases>
void expect_decoder_outcomes(const Cases& cases) {
    for (const DecoderCase& c : cases) {
        EXPECT_EQ(test_support::dynamo_outcome(c.body, *c.decode), c.expected)
            << c.body.substr(0, 200);
    }
}

}  // namespace quoravin::routes::dynamodb::decode::test_texts
