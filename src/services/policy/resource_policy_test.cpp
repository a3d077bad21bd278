/*
 * Checks the policy readers mostly by comparing the single line a refusal gives, "code: message".
 * Errors handed in by the tests carry the code "Own", which tells them apart from the policy
 * language's InvalidInput. Tables cover the order of checks and the shapes "Statement" may take.
 */
#include "services/policy/resource_policy.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::policy::resource_policy {
namespace {

using nlohmann::json;

// Runs the call and gives its outcome as text, so that accepted and refused cases fit one table
// column.
template <class F>
std::string refusal(F&& run) {
    return test_support::outcome_line(std::forward<F>(run));
}

TEST(ResourcePolicy, ChecksTheTextInTheServicesOrderWithItsErrors) {
    // The limit matches the rows below: the fixed text around the Id is 24 bytes, so 19 letters
    // make exactly 43 and pass, and 20 make 44 and are refused.
    const Checks checks{.most_bytes = 43,
                        .unreadable = AwsError("Own", "not JSON", 400),
                        .invalid = AwsError("Own", "no statement list", 400)};
    // At 61 bytes this breaks both rules, which shows that the unreadable error wins over the size
    // error.
    const std::string long_unreadable = "{" + std::string(60, ' ');
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"a statement list", R"({"Statement":[]})", ""},
        {"at the size limit", R"({"Statement":[],"Id":")" + std::string(19, 'x') + "\"}", ""},
        {"past the size limit", R"({"Statement":[],"Id":")" + std::string(20, 'x') + "\"}",
         "Own: no statement list"},
        {"unreadable before too long", long_unreadable, "Own: not JSON"},
        {"one statement object", R"({"Statement":{}})", "Own: no statement list"},
        {"no statement", R"({"Version":"2012-10-17"})", "Own: no statement list"},
        {"no object", R"([{"Statement":[]}])", "Own: no statement list"},
        {"truncated", R"({"Statement":[)", "Own: not JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { statement_list(c.text, checks); }), c.refusal) << c.name;
    }
    // The whole document comes back, not just its statement list.
    EXPECT_EQ(statement_list(R"({"Statement":[{"Sid":"a"}]})", checks),
              json::parse(R"({"Statement":[{"Sid":"a"}]})"));
}

TEST(ResourcePolicy, ReadsWithTheNestingBoundAndGivesTheReason) {
    // Ten nested arrays fit the default bound of 128 but not a bound of 5.
    const std::string deep = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(read(deep).has_value());
    EXPECT_FALSE(read(deep, 5).has_value());
    EXPECT_FALSE(read("{").has_value());
    const auto refused = refusal([] {
        read("{", [](std::string_view reason) {
            return AwsError("Own", "bad: " + std::string(reason), 400);
        });
    });
    EXPECT_EQ(refused, "Own: bad: EOF while parsing an object at line 1 column 1");
}

TEST(ResourcePolicy, ListsStatementsAsEachServiceReadsThem) {
    struct Case {
        const char* text;
        std::size_t any;      // statements under Single::any
        std::size_t objects;  // under Single::objects
    };
    // Array elements are counted without regard to type, so "x" counts under both modes. The modes
    // differ only when "Statement" is no array.
    const Case cases[] = {
        {R"({"Statement":[{},{},"x"]})", 3, 3},
        {R"({"Statement":{"Effect":"Deny"}})", 1, 1},
        {R"({"Statement":"x"})", 1, 0},
        {R"({"Version":"1"})", 1, 0},
        {R"([1,2])", 1, 0},
    };
    for (const auto& c : cases) {
        const auto document = json::parse(c.text);
        EXPECT_EQ(statements(document, Single::any).size(), c.any) << c.text;
        EXPECT_EQ(statements(document, Single::objects).size(), c.objects) << c.text;
    }
    // The one statement reported for a missing member is a null value, so callers using
    // Single::any must expect null.
    EXPECT_TRUE(statements(json::parse(R"({"Version":"1"})"), Single::any).front()->is_null());
}

TEST(ResourcePolicy, ValidatesWithThePolicyLanguage) {
    const std::string good =
        R"({"Statement":[{"Effect":"Allow","Principal":"*","Action":"s3:*","Resource":"*"}]})";
    EXPECT_NO_THROW(validate(good));
    EXPECT_EQ(refusal([] { validate("{"); }), "InvalidInput: Malformed policy JSON");
    const AwsError own("Own", "refused", 400);
    EXPECT_NO_THROW(validate(good, good.size(), own));
    // The same text passed with a limit of its exact size; one byte less refuses it.
    EXPECT_EQ(refusal([&] { validate(good, good.size() - 1, own); }), "Own: refused");
    // The text is far below 1000 bytes, so the language itself refuses it: an empty list, which
    // statement_list accepts, does not pass here.
    EXPECT_EQ(refusal([&] { validate(R"({"Statement":[]})", 1000, own); }), "Own: refused");
}

}  // namespace
}  // namespace quoravin::services::policy::resource_policy
