/*
 * Checks the JSON input readers at the edges of what they accept, and the exact refusal beyond
 * those edges. Refusals are captured by a helper and compared as code, message and status
 * together, so a changed wording fails here too. Each test builds its own input and shares no
 * mutable state with the others.
 */
#include "services/cloudwatch/input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

const Refusal kBadTime{"InvalidParameterValue", "Invalid timestamp", 400};

TEST(CloudWatchInput, TimeReadsTextAndEpochNumbersRoundedDown) {
    struct Case {
        json value;
        std::int64_t seconds;
    };
    // The last two rows sit just inside the limit of 1e12. The final one passes the bound as
    // -999999999999.5 and only then rounds down to -1000000000000.
    const Case cases[] = {
        // The offset applies and the fraction goes: 2024-05-01T08:00:30Z.
        {"2024-05-01T10:00:30.9+02:00", 1714550430},
        {"2024-05-01T08:00:30Z", 1714550430},
        {1714550430.75, 1714550430},
        {-0.5, -1},
        {999999999999, 999999999999},
        {-999999999999.5, -1000000000000},
    };
    for (const auto& [value, seconds] : cases) {
        EXPECT_EQ(time(value), seconds) << value.dump();
    }
    // 1e12 is held as a float and 1000000000000 as an integer, so the exclusive limit is tested in
    // two branches.
    for (const json& bad : {json(1e12), json(1000000000000), json(-1e12), json("yesterday"),
                            json("2024-05-01"), json(nullptr), json(true), json::array({1})}) {
        EXPECT_EQ(refusal_of([&] { time(bad); }), kBadTime) << bad.dump();
    }
}

TEST(CloudWatchInput, IntegerTakesOnlyWholeNumbersThatFitSixtyFourBits) {
    // Parsing text stores non-negative integers as unsigned, which sends Top and Over through the
    // range check. Over is one more than the largest int64.
    const json input = json::parse(
        R"({"Whole": -3, "Fraction": 5.0, "Text": "5", "Null": null,
            "Top": 9223372036854775807, "Over": 9223372036854775808})");
    EXPECT_EQ(integer(input, "Whole", 0), -3);
    EXPECT_EQ(integer(input, "Top", 0), INT64_MAX);
    EXPECT_EQ(integer(input, "Absent", 42), 42);
    // 5.0 is refused although its value is whole, because JSON text with a fraction is read as a
    // float.
    for (const char* name : {"Fraction", "Text", "Null", "Over"}) {
        EXPECT_EQ(refusal_of([&] { integer(input, name, 0); }),
                  (Refusal{"InvalidParameterValue", name, 400}));
    }
}

TEST(CloudWatchInput, StringBoundsLengthAndControlCharacters) {
    const std::string longest(255, 'a');
    // Accent holds bytes above 7F that are not controls, and C1 holds U+0085 in its two-byte form.
    const json input = {{"Longest", longest},      {"Long", longest + "a"}, {"Empty", ""},
                        {"Tab", "a\tb"},           {"Delete", "a\x7f"},     {"C1", "a\xc2\x85"},
                        {"Accent", "caf\xc3\xa9"}, {"Null", nullptr}};
    EXPECT_EQ(string(input, "Longest", 255), longest);
    EXPECT_EQ(string(input, "Accent", 255), "caf\xc3\xa9");
    for (const char* name : {"Long", "Empty", "Tab", "Delete", "C1"}) {
        EXPECT_EQ(refusal_of([&] { string(input, name, 255); }),
                  (Refusal{"InvalidParameterValue", std::string("Invalid ") + name, 400}));
    }
    // Null and absent members must give the same error.
    for (const char* name : {"Null", "Absent"}) {
        EXPECT_EQ(refusal_of([&] { string(input, name, 255); }),
                  (Refusal{"MissingParameter",
                           std::string("The request must contain the parameter ") + name, 400}));
    }
}

TEST(CloudWatchInput, RejectNamesEveryOptionAndArrayWantsAList) {
    const Refusal unsupported{"InvalidParameterValue",
                              "Unsupported options: IncludeLinkedAccounts, OwningAccount", 400};
    // Each input has one of the two options, yet the message names both; the second shows that
    // null counts as present.
    for (const json& input :
         {json{{"OwningAccount", "1"}}, json{{"IncludeLinkedAccounts", nullptr}}}) {
        EXPECT_EQ(refusal_of([&] {
                      reject(input, {"IncludeLinkedAccounts", "OwningAccount"});
                  }),
                  unsupported);
    }
    // These two calls pass by not throwing: an unlisted member is ignored, and an array has no
    // members.
    reject(json{{"Other", 1}}, {"IncludeLinkedAccounts", "OwningAccount"});
    reject(json::array(), {"IncludeLinkedAccounts"});

    EXPECT_EQ(array(json{{"Items", {1, 2}}}, "Items").size(), 2u);
    for (const json& input : {json::parse(R"({"Items": {"Name": "x"}})"), json::object()}) {
        EXPECT_EQ(refusal_of([&] { array(input, "Items"); }),
                  (Refusal{"InvalidParameterValue", "Items must be a list", 400}));
    }
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
