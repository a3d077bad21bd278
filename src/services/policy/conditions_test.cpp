/*
 * Pins how Condition elements are read, refused and matched against a request context. Most tests
 * are tables: each row goes through one helper that reads the element with full checking, matches
 * it, and compares both the verdict and the set of absent keys. Separate tests cover refusal
 * messages, the lenient reading used by evaluation, and the date, number and network readers on
 * their own.
 */
#include "services/policy/conditions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::policy::conditions {
namespace {

using matching::Context;
using matching::MissingSet;
using nlohmann::json;

// One case: an element, a request context, the verdict, and exactly the keys that matching must
// record as absent.
struct Row {
    const char* condition;  // a Condition element
    Context context;
    bool expected;
    std::set<std::string> missing;
};

// Reads with `checked` on, so a table row whose condition value does not suit its operator throws
// here instead of giving a verdict. Tables that need lenient reading cannot use this helper.
void check(const Row& row) {
    MissingSet missing;
    const Condition condition(json::parse(row.condition), true);
    EXPECT_EQ(condition.matches(row.context, missing), row.expected)
        << row.condition << " with " << json(row.context).dump();
    // An exact comparison, so a key recorded without need fails a row just as a forgotten one
    // does, even when the verdict is right.
    EXPECT_EQ(missing, row.missing) << row.condition << " with " << json(row.context).dump();
}

TEST(Condition, StringOperatorsAndQualifiers) {
    // Key names ignore case but values do not: "AWS:USERNAME" is found, while "Alice" does not
    // equal "alice". One equal value among several is enough. A key present with an empty list
    // counts as absent and is recorded.
    const char* equals = R"({"StringEquals": {"aws:username": "alice"}})";
    // A negated base passes only when no context value is listed: {"c", "d"} passes and {"c", "a"}
    // fails because of "a". An absent key passes too, yet is still recorded.
    const char* not_equals = R"({"StringNotEquals": {"k": ["a", "b"]}})";
    // With ForAllValues every context value must be listed, so {"a"} passes and {"a", "c"} fails.
    // No values at all pass, but the key still counts as missing.
    const char* all = R"({"ForAllValues:StringEquals": {"k": ["a", "b"]}})";
    // The opposite of ForAllValues on an absent key: with no value to match, the verdict is false.
    const char* any = R"({"ForAnyValue:StringEquals": {"k": ["a", "b"]}})";
    // IfExists changes only the absent case. A present key with the wrong value, "b" here, still
    // fails.
    const char* if_exists = R"({"StringEqualsIfExists": {"k": "a"}})";
    // The suffix outweighs the qualifier for an absent key, turning the plain ForAnyValue failure
    // into a pass.
    const char* any_if_exists = R"({"ForAnyValue:StringEqualsIfExists": {"k": "a"}})";
    // The qualifier changes what a negated base means: against "a", the values {"a", "b"} pass
    // ForAnyValue:StringNotEquals because "b" differs, though an unqualified StringNotEquals would
    // fail on "a".
    const Row rows[] = {
        {equals, {{"AWS:USERNAME", {"alice"}}}, true, {}},
        {equals, {{"aws:username", {"alice", "bob"}}}, true, {}},
        {equals, {{"aws:username", {"Alice"}}}, false, {}},
        {equals, {}, false, {"aws:username"}},
        {equals, {{"aws:username", {}}}, false, {"aws:username"}},
        {not_equals, {}, true, {"k"}},
        {not_equals, {{"k", {"c", "a"}}}, false, {}},
        {not_equals, {{"k", {"c", "d"}}}, true, {}},
        {all, {}, true, {"k"}},
        {all, {{"k", {"a"}}}, true, {}},
        {all, {{"k", {"a", "b"}}}, true, {}},
        {all, {{"k", {"a", "c"}}}, false, {}},
        {any, {}, false, {"k"}},
        {any, {{"k", {"c", "a"}}}, true, {}},
        {any, {{"k", {"c", "d"}}}, false, {}},
        {if_exists, {}, true, {"k"}},
        {if_exists, {{"k", {"b"}}}, false, {}},
        {if_exists, {{"k", {"a"}}}, true, {}},
        {any_if_exists, {}, true, {"k"}},
        {any_if_exists, {{"k", {"b"}}}, false, {}},
        {R"({"ForAllValues:StringNotEquals": {"k": "a"}})", {{"k", {"b", "c"}}}, true, {}},
        {R"({"ForAllValues:StringNotEquals": {"k": "a"}})", {{"k", {"b", "a"}}}, false, {}},
        {R"({"ForAnyValue:StringNotEquals": {"k": "a"}})", {{"k", {"a", "b"}}}, true, {}},
        {R"({"ForAnyValue:StringNotEquals": {"k": "a"}})", {}, false, {"k"}},
        {R"({"ForAllValues:StringNotEqualsIfExists": {"k": "a"}})", {}, true, {"k"}},
        {R"({"StringEqualsIgnoreCase": {"k": "ABC"}})", {{"k", {"aBc"}}}, true, {}},
        {R"({"StringNotEqualsIgnoreCase": {"k": "ABC"}})", {{"k", {"abc"}}}, false, {}},
        {R"({"StringLike": {"k": "a*"}})", {{"k", {"abc"}}}, true, {}},
        {R"({"StringLike": {"k": "a*"}})", {{"k", {"Abc"}}}, false, {}},
        {R"({"StringNotLike": {"k": ["a*", "b*"]}})", {{"k", {"c"}}}, true, {}},
        {R"({"StringLike": {"k": "${aws:username}-*"}})",
         {{"aws:username", {"bob"}}, {"k", {"bob-1"}}},
         true,
         {}},
        {R"({"StringLike": {"k": "${aws:username}-*"}})",
         {{"k", {"bob-1"}}},
         false,
         {"aws:username"}},
        // A substituted "*" is a literal star, not a wildcard.
        {R"({"StringLike": {"k": "${aws:username}"}})",
         {{"aws:username", {"*"}}, {"k", {"x"}}},
         false,
         {}},
        {R"({"StringEquals": {"k": "${v, 'dflt'}"}})", {{"k", {"dflt"}}}, true, {}},
        {R"({"ArnLike": {"k": "arn:aws:iam::*:role/R"}})",
         {{"k", {"arn:aws:iam::123456789012:role/R"}}},
         true,
         {}},
        {R"({"ArnNotEquals": {"k": "arn:aws:iam::1:role/*"}})",
         {{"k", {"arn:aws:iam::1:role/x"}}},
         false,
         {}},
        // Every key is evaluated, so both absent keys are recorded.
        {R"({"StringEquals": {"a": "1", "b": "2"}})", {}, false, {"a", "b"}},
        {R"({})", {}, true, {}},
    };
    for (const auto& row : rows) check(row);
}

// Null is the exception to the recording rule: its rows with an absent key expect an empty missing
// set, because absence is the very thing being tested.
TEST(Condition, NullNumericDateBoolBinaryAndAddresses) {
    // The bound is strict, so "10" fails. A context value that is no number makes the comparison
    // false for every base tried here, including NumericNotEquals, where "ten" does not pass as
    // merely different.
    const char* less = R"({"NumericLessThan": {"n": "10"}})";
    // The bound is the instant 1704067200. One second later passes, in either notation; 01:00 at
    // +01:00 is that same instant and so is not greater; a bare date without a time cannot be read
    // and fails.
    const char* after = R"({"DateGreaterThan": {"d": "2024-01-01T00:00:00Z"}})";
    const char* inside = R"({"IpAddress": {"ip": "10.0.0.0/8"}})";
    const Row rows[] = {
        {R"({"Null": {"k": "true"}})", {}, true, {}},
        {R"({"Null": {"k": "true"}})", {{"k", {}}}, true, {}},
        {R"({"Null": {"k": "true"}})", {{"k", {"v"}}}, false, {}},
        {R"({"Null": {"k": "false"}})", {{"k", {"v"}}}, true, {}},
        {R"({"Null": {"k": "false"}})", {}, false, {}},
        {less, {{"n", {"9.5"}}}, true, {}},
        {less, {{"n", {"10"}}}, false, {}},
        {less, {{"n", {"ten"}}}, false, {}},
        {R"({"NumericNotEquals": {"n": "10"}})", {{"n", {"ten"}}}, false, {}},
        {R"({"NumericEquals": {"n": "1e3"}})", {{"n", {"1000.0"}}}, true, {}},
        {R"({"NumericGreaterThanEquals": {"n": "-1"}})", {{"n", {"-1"}}}, true, {}},
        {after, {{"d", {"1704067201"}}}, true, {}},
        {after, {{"d", {"2024-01-01T00:00:01+00:00"}}}, true, {}},
        {after, {{"d", {"2024-01-01T01:00:00+01:00"}}}, false, {}},
        {after, {{"d", {"2024-01-01"}}}, false, {}},
        {R"({"DateEquals": {"d": "2024-01-01T00:00:00.5Z"}})", {{"d", {"1704067200.5"}}}, true, {}},
        {R"({"Bool": {"aws:SecureTransport": "true"}})",
         {{"aws:securetransport", {"true"}}},
         true,
         {}},
        {R"({"Bool": {"aws:SecureTransport": "true"}})",
         {{"aws:securetransport", {"TRUE"}}},
         false,
         {}},
        {R"({"BinaryEquals": {"b": "YQ=="}})", {{"b", {"YQ=="}}}, true, {}},
        {R"({"BinaryEquals": {"b": "YQ=="}})", {{"b", {"YQ"}}}, false, {}},
        {inside, {{"ip", {"10.1.2.3"}}}, true, {}},
        {inside, {{"ip", {"11.1.2.3"}}}, false, {}},
        {inside, {{"ip", {"::ffff:10.1.2.3"}}}, false, {}},
        {inside, {{"ip", {"10.1.2.3/32"}}}, false, {}},
        {R"({"IpAddress": {"ip": "0.0.0.0/0"}})", {{"ip", {"203.0.113.9"}}}, true, {}},
        {R"({"IpAddress": {"ip": "2001:db8::/32"}})", {{"ip", {"2001:db8:1::5"}}}, true, {}},
        {R"({"IpAddress": {"ip": "2001:db8::/32"}})", {{"ip", {"10.0.0.1"}}}, false, {}},
        {R"({"IpAddress": {"ip": "::/0"}})", {{"ip", {"10.0.0.1"}}}, false, {}},
        {R"({"IpAddress": {"ip": "10.0.0.0/9"}})", {{"ip", {"10.127.0.1"}}}, true, {}},
        {R"({"IpAddress": {"ip": "10.0.0.0/9"}})", {{"ip", {"10.128.0.1"}}}, false, {}},
        {R"({"NotIpAddress": {"ip": "10.0.0.0/8"}})", {{"ip", {"192.168.0.1"}}}, true, {}},
        {R"({"NotIpAddress": {"ip": "10.0.0.0/8"}})", {{"ip", {"garbage"}}}, false, {}},
    };
    for (const auto& row : rows) check(row);
}

TEST(Condition, RefusesMalformedElements) {
    struct Bad {
        const char* condition;
        const char* message;
    };
    // Unsupported-operator messages repeat the whole name as written, while bad-value messages
    // give only the base, so NotIpAddressIfExists is reported as NotIpAddress. Operator names are
    // case-sensitive, and Null takes neither a qualifier nor IfExists.
    const Bad bad[] = {
        {R"("x")", "Condition must be an object"},
        {R"({"StringEquals": "x"})", "Condition values must be objects"},
        {R"({"StringEquals": {"k": []}})", "Condition values cannot be empty"},
        {R"({"StringEquals": {"k": {}}})", "Expected a policy string or string list"},
        {R"({"stringEquals": {"k": "v"}})", "Unsupported condition operator stringEquals"},
        {R"({"NullIfExists": {"k": "true"}})", "Unsupported condition operator NullIfExists"},
        {R"({"ForAllValues:Null": {"k": "true"}})",
         "Unsupported condition operator ForAllValues:Null"},
        {R"({"ForAnyValue:Null": {"k": "true"}})",
         "Unsupported condition operator ForAnyValue:Null"},
        {R"({"ForSomeValues:StringEquals": {"k": "v"}})",
         "Unsupported condition operator ForSomeValues:StringEquals"},
        {R"({"IfExists": {"k": "v"}})", "Unsupported condition operator IfExists"},
        {R"({"IpAddress": {"ip": "10.0.0.0/33"}})", "Invalid IpAddress condition value"},
        {R"({"IpAddress": {"ip": "10.0.0.0/"}})", "Invalid IpAddress condition value"},
        {R"({"NotIpAddressIfExists": {"ip": "::/129"}})", "Invalid NotIpAddress condition value"},
        {R"({"ForAnyValue:DateGreaterThan": {"d": "2024-01-01"}})",
         "Invalid DateGreaterThan condition value"},
        {R"({"NumericLessThan": {"n": "ten"}})", "Invalid NumericLessThan condition value"},
        {R"({"NumericLessThan": {"n": "1e999"}})", "Invalid NumericLessThan condition value"},
        {R"({"Bool": {"b": "yes"}})", "Invalid Bool condition value"},
        {R"({"Null": {"b": "TRUE"}})", "Invalid Null condition value"},
    };
    for (const auto& b : bad) {
        // Names the failing row, since the assertion itself sits in a shared helper and would
        // otherwise not show which element caused it.
        SCOPED_TRACE(b.condition);
        test_support::expect_refusal([&] { validate(json::parse(b.condition)); }, {"InvalidInput", b.message, 400});
    }
    // Values with variables and any BinaryEquals text pass the reading.
    EXPECT_NO_THROW(validate(json::parse(R"({"NumericLessThan": {"n": "${x}"}})")));
    EXPECT_NO_THROW(validate(json::parse(R"({"BinaryEquals": {"b": "%%%"}})")));
    // An empty qualifier before the colon is accepted.
    EXPECT_NO_THROW(validate(json::parse(R"({":StringEquals": {"k": "v"}})")));
}

// The same "ten" that validate refuses above gives a plain false here.
TEST(Condition, EvaluationReadingIsLenientAboutValues) {
    MissingSet missing;
    EXPECT_FALSE(matches(json::parse(R"({"NumericLessThan": {"n": "ten"}})"), Context{{"n", {"1"}}},
                         missing));
    try {
        matches(json("x"), {}, missing);
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Condition must be object");
    }
}

TEST(Condition, ReadsDatesNumbersAndNetworks) {
    EXPECT_EQ(date("2024-01-01T00:00:00Z"), 1704067200.0);
    // Lower-case "t" and "z" are accepted, and digits past the milliseconds are cut off.
    EXPECT_EQ(date("2024-01-01t00:00:00.123456z"), 1704067200.123);
    // The fraction is cut to .999 before it is added to the second -1, giving -0.001; rounding
    // would give 0. EXPECT_EQ compares doubles exactly, so summing -1.0 and 0.999 in floating
    // point would miss the expected value.
    EXPECT_EQ(date("1969-12-31T23:59:59.9999Z"), -0.001);
    // Noon at -02:30 is 14:30 UTC, so a negative offset is added to reach UTC. The day exists
    // because 2024 is a leap year.
    EXPECT_EQ(date("2024-02-29T12:00:00-02:30"), 1709217000.0);
    EXPECT_EQ(date("+12.5"), 12.5);
    for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T24:00:00Z",
                            "2024-01-01T00:00:00+1:00", " 1", "1 ", "nan", "inf", "", "1e"}) {
        EXPECT_FALSE(date(bad)) << bad;
    }
    // Underflow reads as zero, whereas overflow gives no number at all.
    EXPECT_EQ(number("1e-400"), 0.0);
    EXPECT_EQ(number(".5"), 0.5);
    EXPECT_FALSE(number("1e400"));
    EXPECT_FALSE(number("0x10"));
    // ASSERT stops the test here on failure, before the next line dereferences the optional.
    ASSERT_TRUE(network("10.0.0.0/+8"));
    EXPECT_EQ(network("10.0.0.0/+8")->prefix, 8u);
    EXPECT_EQ(network("::1")->prefix, 128u);
    EXPECT_EQ(network("10.0.0.1/0032")->prefix, 32u);
    for (const char* bad : {"10.0.0.0/33", "10.0.0.0/-1", "10.0.0/8", "010.0.0.1", "10.0.0.1/8/8",
                            "::/129", "fe80::1%eth0", "10.0.0.0/ 8", ""}) {
        EXPECT_FALSE(network(bad)) << bad;
    }
}

}  // namespace
}  // namespace quoravin::services::policy::conditions
