/*
 * Checks the size bound from two sides. `measure` and `fits` are compared with the text nlohmann's
 * `dump` writes, and intrinsic calls and a payload template are then made to build values past the
 * bound. The evaluation cases expect a thrown StateError, so reaching the line after the call
 * counts as a failure.
 */
#include "services/states/payload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/states/intrinsic.hpp"
#include "services/states/template.hpp"

namespace quoravin::services::states::payload {
namespace {

using nlohmann::json;

TEST(StatesPayload, MeasureIsTheCompactTextLength) {
    const json values[] = {
        json::object(),
        json::array(),
        nullptr,
        true,
        false,
        0,
        -1,
        std::int64_t{-9'223'372'036'854'775'807} - 1,
        std::uint64_t{18'446'744'073'709'551'615u},
        2.5,
        "",
        "quote \" backslash \\ line \n tab \t bell \x07 nul " + std::string(1, '\0'),
        "caf\xc3\xa9",
        json::parse(R"({"a":[1,{"b":null,"c":"d"}],"e":{},"f":[[],[{}]]})"),
    };
    for (const json& value : values) {
        // The limit of 1,048,576 is far above each value here, so counting runs to its end and has
        // to agree with `dump` exactly, escapes included.
        EXPECT_EQ(measure(value, 1 << 20), value.dump().size()) << value.dump();
    }
}

TEST(StatesPayload, MeasureStopsPastItsLimit) {
    // As text the array takes 2007 bytes: two strings of 1002 with their quotes, a comma and two
    // brackets. A count under 2000 therefore shows that the second string was not added.
    const json big = json::array({std::string(1000, 'x'), std::string(1000, 'y')});
    EXPECT_GT(measure(big, 100), 100u);
    EXPECT_LT(measure(big, 100), 2000u) << "the second element is never looked at";
    // The two quotes count: 262142 characters make 262144 bytes, which fit, and one character more
    // does not.
    EXPECT_TRUE(fits(json(std::string(max_payload_bytes - 2, 'x'))));
    EXPECT_FALSE(fits(json(std::string(max_payload_bytes - 1, 'x'))));
}

TEST(StatesPayload, EvaluationStopsAtTheBound) {
    // 100 KB of input, taken many times over by an intrinsic call and by a template.
    const json input{{"d", std::string(100'000, 'x')}};
    // Two copies of the input stay under the bound and three pass it. The last call would yield
    // just the number 3, so its failure shows that values built on the way are charged too.
    const char* calls[] = {"States.Array($.d, $.d, $.d, $.d)",
                           "States.Format('{}{}{}', $.d, $.d, $.d)",
                           "States.JsonToString(States.Array($.d, $.d, $.d))",
                           "States.ArrayLength(States.Array($.d, $.d, $.d))"};
    for (const char* call : calls) {
        try {
            (void)intrinsic::Intrinsic::parse(call).evaluate(input, json::object());
            ADD_FAILURE() << call;
        } catch (const failure::StateError& error) {
            EXPECT_EQ(error.error, "States.DataLimitExceeded") << call;
        }
    }
    // Two copies come to about 200 KB and must still be accepted.
    EXPECT_EQ(intrinsic::Intrinsic::parse("States.Array($.d, $.d)")
                  .evaluate(input, json::object())
                  .size(),
              2u);
    const auto many = template_::compile({{"a.$", "$.d"}, {"b.$", "$.d"}, {"c.$", "$.d"}});
    try {
        (void)many.render(input, json::object());
        ADD_FAILURE() << "rendered past the bound";
    } catch (const failure::StateError& error) {
        EXPECT_EQ(error.error, "States.DataLimitExceeded");
        EXPECT_EQ(error.cause,
                  "The rendered payload template exceeds the maximum size of 262144 bytes");
    }
}

}  // namespace
}  // namespace quoravin::services::states::payload
