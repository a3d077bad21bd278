/*
 * Runs the parameter rules over tables of inputs and compares the outcome as text. A refusal is
 * expected as its error code and message, and an accepted input as "none", so one comparison
 * covers both. Most rows sit on a limit or break a single rule, and some break two to fix which
 * check comes first. The policies test also feeds a parsed result to expiration and
 * encoded_policies.
 */
#include "services/ssm/rules.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::ssm {
namespace {

using nlohmann::json;

std::string rule_failure(const std::function<void()>& call) {
    return test_support::failure_text<AwsError>(call, "none");
}

// The ARN length is passed on as given and not worked out from the name, so a short name can be
// tried at any length.
std::string name_check(const std::string& name, std::size_t arn_length = 60) {
    return rule_failure([&] { validate_name(name, arn_length); });
}

TEST(ParameterRules, Names) {
    const std::string bad = "ValidationException: Invalid parameter name or hierarchy";
    std::string fifteen;
    // Builds "/l0/l1" and so on up to "/l14", which is exactly the fifteen levels allowed; one
    // more level makes the refused name.
    for (int level = 0; level < 15; ++level) fifteen += "/l" + std::to_string(level);
    const auto sixteen = fifteen + "/l15";
    const struct {
        std::string name;
        std::size_t arn_length;
        // "/a" at 1011 and 1012 bytes marks the two sides of the ARN limit. "aw" and "/ssm" do the
        // same for the reserved words: two letters pass, three are compared. "/awsome" shows that
        // a reserved start is enough, without a whole level matching.
        bool valid;
    } cases[] = {
        {"/a/b", 40, true},    {"a", 40, true},       {"app-1.x_y", 40, true},
        {"//x", 40, true},     {fifteen, 200, true},  {"/a", 1011, true},
        {"a/b", 40, false},    {"/a//b", 40, false},  {"/a/", 40, false},
        {"/", 40, false},      {"", 40, false},       {sixteen, 200, false},
        {"/AWS/x", 40, false}, {"ssmfoo", 40, false}, {"/awsome", 40, false},
        {"/a b", 40, false},   {"/a:b", 40, false},   {"/a", 1012, false},
        {"aw", 40, true},      {"/ssm", 40, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_check(c.name, c.arn_length), c.valid ? "none" : bad) << c.name;
    }
    // Both leading slashes disappear, so "x", "/x" and "//x" share one ARN.
    EXPECT_EQ(parameter_arn("us-east-1", "000000000000", "//x"),
              "arn:aws:ssm:us-east-1:000000000000:parameter/x");
}

TEST(ParameterRules, Labels) {
    const struct {
        std::string label;
        // Lengths 100 and 101 stand on either side of the limit, and "Aws-live" and "SSMx" show
        // that case does not matter for reserved starts.
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(100, 'l'), true},
        {"release_1.2-x", true},
        {"", false},
        {"1st", false},
        {std::string(101, 'l'), false},
        {"Aws-live", false},
        {"SSMx", false},
        {"a/b", false},
        {"live!", false},
        {"aw", true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_label(c.label), c.valid) << c.label;
}

TEST(ParameterRules, Policies) {
    // Gives exactly the three members the rule accepts, so a row can spoil one thing at a time.
    const auto expiration_policy = [](const std::string& timestamp) {
        return json{
            {"Type", "Expiration"}, {"Version", "1.0"}, {"Attributes", {{"Timestamp", timestamp}}}};
    };
    // The offset and the fraction are there for the expiry check further down, which must take
    // account of both.
    const auto good = expiration_policy("2030-01-01T00:00:00.250+02:00");
    const auto attribute = "InvalidPolicyAttributeException: ";
    auto extra = good;
    // A fourth member leaves the required ones valid, so only the member count can refuse this
    // policy.
    extra["Extra"] = 1;
    const struct {
        std::string text;
        // The 4097 spaces are not valid JSON either, so that row proves the size is checked before
        // parsing. The eleven numbers have no Type, yet report the limit. A Type of 3 is reported
        // as missing because it is not text.
        std::string expected;
    } cases[] = {
        {"[]", "none"},
        {json::array({good}).dump(), "none"},
        {std::string(4097, ' '), "ValidationException: Policies exceed the size limit"},
        {"{}", "ValidationException: Policies must be a JSON array"},
        {"[", "ValidationException: Policies must be a JSON array"},
        {json(std::vector<int>(11, 1)).dump(),
         "PoliciesLimitExceededException: At most 10 policies are supported"},
        {"[1]", "ValidationException: Policy Type is required"},
        {R"([{"Type": "NoChangeNotification"}])",
         "UnsupportedOperation: Notification policies require an event delivery backend"},
        {R"([{"Type": "Other"}])", "InvalidPolicyTypeException: Unsupported parameter policy type"},
        {R"([{"Type": "Expiration", "Version": "2.0"}])",
         std::string(attribute) + "Expiration policy must have Version 1.0"},
        {R"([{"Type": "Expiration", "Version": "1.0", "Attributes": {}}])",
         std::string(attribute) + "Expiration timestamp is required"},
        {json::array({expiration_policy("tomorrow")}).dump(),
         std::string(attribute) + "Expiration timestamp must use RFC3339 format"},
        {json::array({extra}).dump(),
         std::string(attribute) + "Expiration policy contains unsupported attributes"},
        {json::array({good, good}).dump(),
         "IncompatiblePolicyException: Expiration policy must be unique"},
        {json::array({good, {{"Type", "ExpirationNotification"}}}).dump(),
         "UnsupportedOperation: Notification policies require an event delivery backend"},
        {json::array({good, {{"Type", 3}}}).dump(), "ValidationException: Policy Type is required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule_failure([&] { parse_policies(c.text); }), c.expected) << c.text;
    }
    const auto parsed = parse_policies(json::array({good}).dump());
    // Midnight at +02:00 is 22:00 UTC on the day before, so 1,893,456,000 less 7,200 gives
    // 1,893,448,800, and 250 milliseconds add .25. A double holds this value exactly, which allows
    // plain equality.
    EXPECT_EQ(expiration(parsed), 1'893'448'800.25);
    EXPECT_EQ(expiration(json::array()), std::nullopt);
    // The text can be compared with a fresh dump because nlohmann::json keeps object members
    // sorted by key, whatever order they were given in.
    EXPECT_EQ(encoded_policies(parsed), json::array({{{"PolicyStatus", "Pending"},
                                                      {"PolicyText", good.dump()},
                                                      {"PolicyType", "Expiration"}}}));
}

TEST(ParameterRules, Filters) {
    using models::ssm::ParameterFilter;
    const std::string refused = "InvalidFilterKey: Unsupported parameter filter or option";
    // The default single value is valid, so rows that leave it out test only the key and the
    // option.
    const auto filter = [](std::string key, std::optional<std::string> option,
                           std::vector<std::string> values = {"v"}) {
        return ParameterFilter{std::move(key), std::move(option), std::move(values)};
    };
    const struct {
        ParameterFilter filter;
        bool by_path;
        // Name with "Contains" appears under both listings and passes in only one, so the key sets
        // must stay separate. Label is the reverse case, accepted by path only. The rows with 51
        // values and with 1025 bytes are each one over their limit.
        bool valid;
    } cases[] = {
        {filter("Type", std::nullopt), true, true},
        {filter("KeyId", "BeginsWith"), true, true},
        {filter("Label", "Equals"), true, true},
        {filter("Label", "BeginsWith"), true, false},
        {filter("Path", "Recursive"), true, false},
        {filter("Name", "Contains"), true, false},
        {filter("Name", "Contains"), false, true},
        {filter("Path", "OneLevel"), false, true},
        {filter("Path", std::nullopt), false, false},
        {filter("Path", "Equals"), false, false},
        {filter("tag:team", "BeginsWith"), false, true},
        {filter("Tier", "Contains"), false, false},
        {filter("Label", "Equals"), false, false},
        {filter("Type", std::nullopt, {}), false, false},
        {filter("Type", std::nullopt, std::vector<std::string>(51, "v")), false, false},
        {filter("Type", std::nullopt, {std::string(1025, 'v')}), false, false},
        {filter("Type", std::nullopt, {""}), false, false},
    };
    for (const auto& c : cases) {
        // Each filter is checked alone, so a failure belongs to the row printed with it.
        EXPECT_EQ(rule_failure([&] { validate_filters({c.filter}, c.by_path); }),
                  c.valid ? "none" : refused)
            << c.filter.key << " " << c.filter.option.value_or("-") << " " << c.by_path;
    }
}

}  // namespace
}  // namespace quoravin::services::ssm
