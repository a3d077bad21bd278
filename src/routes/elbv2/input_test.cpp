#include "routes/elbv2/input.hpp"

#include <gtest/gtest.h>

#include "routes/elbv2/rules.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::elbv2 {
namespace {
namespace input_cases {

using models::query::Pairs;
using test_support::Refusal;
using test_support::refusal_of;

Params params(Pairs pairs) { return Params(std::move(pairs)); }

Refusal invalid(std::string message) { return {"ValidationError", std::move(message), 400}; }

Refusal missing(const std::string& name) {
    return {"MissingParameter", "The request must contain the parameter " + name, 400};
}

Refusal bad_value(const std::string& name, const std::string& value) {
    return {"InvalidParameterValue", "Invalid value for parameter " + name + ": " + value, 400};
}

TEST(Elbv2HealthCheck, DefaultsWithoutParameters) {
    const auto check = input::health_with_enabled(params({}), true);
    EXPECT_EQ(check.path, "/health");
    EXPECT_FALSE(check.port);
    EXPECT_EQ(check.interval_seconds, 30u);
    EXPECT_EQ(check.timeout_seconds, 5u);
    EXPECT_EQ(check.healthy_threshold, 5u);
    EXPECT_EQ(check.unhealthy_threshold, 2u);
}

TEST(Elbv2HealthCheck, AcceptedSettings) {
    const struct {
        Pairs given;
        std::string path;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {{{"HealthCheckPath", "/"}}, "/", std::nullopt},
        {{{"HealthCheckPath", "/a b"}}, "/a b", std::nullopt},
        {{{"HealthCheckPath", "/a?b=c"}, {"HealthCheckProtocol", "HTTP"}}, "/a?b=c", std::nullopt},
        {{{"HealthCheckPort", "traffic-port"}, {"Matcher.HttpCode", "200"}}, "/health",
         std::nullopt},
        {{{"HealthCheckPort", "8080"}, {"HealthCheckEnabled", "true"}}, "/health", 8080},
        {{{"HealthCheckPort", "65535"}}, "/health", 65535},
    };
    for (const auto& c : cases) {
        const auto check = input::health_with_enabled(params(c.given), true);
        EXPECT_EQ(check.path, c.path);
        EXPECT_EQ(check.port, c.port) << c.path;
    }
    const auto timed = input::health_with_enabled(
        params({{"HealthCheckIntervalSeconds", "5"}, {"HealthCheckTimeoutSeconds", "2"},
                {"HealthyThresholdCount", "10"}, {"UnhealthyThresholdCount", "10"}}),
        true);
    EXPECT_EQ(timed.interval_seconds, 5u);
    EXPECT_EQ(timed.timeout_seconds, 2u);
    EXPECT_EQ(timed.healthy_threshold, 10u);
    EXPECT_EQ(timed.unhealthy_threshold, 10u);
}

TEST(Elbv2HealthCheck, Refusals) {
    const auto matcher = invalid("Health checks must be enabled with HTTP 200 matcher");
    const auto path = invalid("Invalid health check path");
    const auto timing = invalid("Invalid health check timing or threshold");
    const auto port = invalid("Port must be 1-65535");
    const struct {
        Pairs given;
        Refusal expected;
    } cases[] = {
        {{{"HealthCheckProtocol", "HTTPS"}}, invalid("Only HTTP is supported")},
        {{{"HealthCheckProtocol", "http"}}, invalid("Only HTTP is supported")},
        {{{"Matcher.HttpCode", "200-299"}}, matcher},
        {{{"HealthCheckEnabled", "false"}}, matcher},
        {{{"HealthCheckEnabled", "yes"}}, bad_value("HealthCheckEnabled", "yes")},
        {{{"HealthCheckPath", "health"}}, path},
        {{{"HealthCheckPath", "//x"}}, path},
        {{{"HealthCheckPath", "/a#b"}}, path},
        {{{"HealthCheckPath", "/a\nb"}}, path},
        {{{"HealthCheckPath", "/a\rb"}}, path},
        {{{"HealthCheckPath", ""}}, path},
        {{{"HealthCheckPort", "0"}}, port},
        {{{"HealthCheckPort", "65536"}}, port},
        {{{"HealthCheckPort", "http"}}, bad_value("HealthCheckPort", "http")},
        {{{"HealthCheckIntervalSeconds", "4"}}, timing},
        {{{"HealthCheckIntervalSeconds", "301"}}, timing},
        {{{"HealthCheckTimeoutSeconds", "1"}}, timing},
        {{{"HealthyThresholdCount", "11"}}, timing},
        {{{"UnhealthyThresholdCount", "1"}}, timing},
        {{{"HealthCheckIntervalSeconds", "x"}}, bad_value("HealthCheckIntervalSeconds", "x")},
        {{{"HealthCheckTimeoutSeconds", "30"}}, invalid("Health timeout must be less than interval")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { input::health_with_enabled(params(c.given), true); }),
                  c.expected)
            << c.given.front().first << "=" << c.given.front().second;
    }
    // Without the enabled-check a disabled health check is accepted (Lambda groups).
    EXPECT_NO_THROW(input::health_with_enabled(params({{"HealthCheckEnabled", "false"}}), false));
}

TEST(Elbv2Decoders, PortsAndDefaultActions) {
    EXPECT_EQ(input::port(params({{"Port", "+80"}}), "Port"), 80);
    EXPECT_EQ(refusal_of([] { input::port(params({}), "Port"); }), missing("Port"));
    EXPECT_EQ(input::port(params({}), "Port", 8081), 8081);
    EXPECT_NO_THROW(input::http(params({}), "Protocol"));

    const auto refused = invalid("Exactly one default forward action with TargetGroupArn is supported");
    const struct {
        Pairs given;
        std::optional<Refusal> expected;
    } cases[] = {
        {{{"DefaultActions.member.1.Type", "forward"},
          {"DefaultActions.member.1.TargetGroupArn", "tg"},
          {"DefaultActions.member.1.Order", "7"}},
         std::nullopt},
        {{{"DefaultActions.member.1.Type", "redirect"},
          {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         refused},
        {{{"DefaultActions.member.1.Type", "forward"},
          {"DefaultActions.member.1.TargetGroupArn", "tg"},
          {"DefaultActions.member.2.Type", "forward"},
          {"DefaultActions.member.2.TargetGroupArn", "tg"}},
         refused},
        {{{"DefaultActions.member.1.Type", "forward"},
          {"DefaultActions.member.1.TargetGroupArn", "tg"},
          {"DefaultActions.member.1.ForwardConfig.TargetGroups.member.1.TargetGroupArn", "tg"}},
         refused},
        {{}, refused},
        {{{"DefaultActions.member.1.Type", "forward"}}, missing("TargetGroupArn")},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(refusal_of([&] { input::action(params(c.given)); }), *c.expected);
        } else {
            EXPECT_EQ(input::action(params(c.given)), "tg");
        }
    }
}

TEST(Elbv2Decoders, Targets) {
    const auto decoded = input::targets(params({{"Targets.member.1.Id", "127.0.0.1"},
                                                {"Targets.member.1.AvailabilityZone", "all"},
                                                {"Targets.member.2.Id", "10.0.0.5"},
                                                {"Targets.member.2.Port", "9000"}}),
                                        8081);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].id, "127.0.0.1");
    EXPECT_EQ(decoded[0].port, 8081);
    EXPECT_EQ(decoded[1].id, "10.0.0.5");
    EXPECT_EQ(decoded[1].port, 9000);
    const auto function = input::lambda_targets(params({{"Targets.member.1.Id", "arn:f"}}));
    ASSERT_EQ(function.size(), 1u);
    EXPECT_EQ(function[0].port, 0);

    const struct {
        Pairs given;
        bool lambda;
        Refusal expected;
    } cases[] = {
        {{{"Targets.member.1.Id", "a"}, {"Targets.member.1.AvailabilityZone", "us-east-1a"}},
         false, invalid("Only all availability zones are supported")},
        {{{"Targets.member.1.Port", "80"}}, false, missing("Id")},
        {{{"Targets.member.1.Id", "a"}, {"Targets.member.1.Port", "0"}}, false,
         invalid("Port must be 1-65535")},
        {{{"Targets.member.1.Id", "a"}, {"Targets.member.1.Port", "x"}}, false,
         bad_value("Port", "x")},
        {{{"Targets.member.1.Id", "arn:f"}, {"Targets.member.1.Port", "80"}}, true,
         invalid("Lambda targets accept only Id")},
        {{{"Targets.member.1.Id", "arn:f"}, {"Targets.member.1.AvailabilityZone", "all"}}, true,
         invalid("Lambda targets accept only Id")},
        {{{"Targets.member.1.Name", "f"}}, true, missing("Id")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] {
                      if (c.lambda) {
                          input::lambda_targets(params(c.given));
                      } else {
                          input::targets(params(c.given), 80);
                      }
                  }),
                  c.expected);
    }
}

TEST(Elbv2Decoders, TagAttributeAndPriorityGroups) {
    const auto tags = input::tags(params({{"Tags.member.1.Key", "a"},
                                          {"Tags.member.1.Value", "1"},
                                          {"Tags.member.2.Value", "lost"},
                                          {"Tags.member.3.Key", "b"}}));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], (models::tag::Tag{"a", "1"}));
    EXPECT_EQ(tags[1], (models::tag::Tag{"b", ""}));

    const auto attributes = input::attributes(params({{"Attributes.member.2.Key", "k2"},
                                                      {"Attributes.member.2.Value", ""},
                                                      {"Attributes.member.1.Key", "k1"},
                                                      {"Attributes.member.1.Value", "v"}}));
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"k1", "v"},
                                                                            {"k2", ""}}));
    EXPECT_EQ(refusal_of([] { input::attributes(params({{"Attributes.member.1.Key", "k"}})); }),
              missing("Value"));
    EXPECT_EQ(refusal_of([] { input::attributes(params({{"Attributes.member.1.Value", "v"}})); }),
              missing("Key"));

    const auto priorities =
        rules::rule_priorities(params({{"RulePriorities.member.1.RuleArn", "r1"},
                                       {"RulePriorities.member.1.Priority", "50000"},
                                       {"RulePriorities.member.2.RuleArn", "r2"},
                                       {"RulePriorities.member.2.Priority", "1"}}));
    EXPECT_EQ(priorities,
              (std::vector<std::pair<std::string, std::uint16_t>>{{"r1", 50000}, {"r2", 1}}));
    const auto range = invalid("Priority must be 1-50000");
    const struct {
        Pairs given;
        Refusal expected;
    } cases[] = {
        {{{"RulePriorities.member.1.RuleArn", "r"}, {"RulePriorities.member.1.Priority", "0"}},
         range},
        {{{"RulePriorities.member.1.RuleArn", "r"}, {"RulePriorities.member.1.Priority", "50001"}},
         range},
        {{{"RulePriorities.member.1.RuleArn", "r"}}, range},
        {{{"RulePriorities.member.1.RuleArn", "r"}, {"RulePriorities.member.1.Priority", "one"}},
         bad_value("Priority", "one")},
        {{{"RulePriorities.member.1.Priority", "1"}}, missing("RuleArn")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { rules::rule_priorities(params(c.given)); }), c.expected);
    }
}

TEST(Elbv2RuleDecoders, ConditionsForwardAndPriority) {
    const auto decoded = rules::conditions(
        params({{"Conditions.member.1.Field", "path-pattern"},
                {"Conditions.member.1.Values.member.1", "/api/*"},
                {"Conditions.member.2.Field", "host-header"},
                {"Conditions.member.2.HostHeaderConfig.Values.member.1", "*.x.test"},
                {"Conditions.member.2.HostHeaderConfig.Values.member.2", "y.test"},
                {"Conditions.member.3.Field", "host-header"}}));
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].field, "path-pattern");
    EXPECT_EQ(decoded[0].values, std::vector<std::string>{"/api/*"});
    EXPECT_EQ(decoded[1].values, (std::vector<std::string>{"*.x.test", "y.test"}));
    EXPECT_TRUE(decoded[2].values.empty());
    EXPECT_TRUE(rules::conditions(params({})).empty());

    const struct {
        Pairs given;
        Refusal expected;
    } conditions[] = {
        {{{"Conditions.member.1.Field", "http-header"}}, invalid("Unsupported rule condition")},
        {{{"Conditions.member.1.Field", "Host-Header"}}, invalid("Unsupported rule condition")},
        {{{"Conditions.member.1.Values.member.1", "/a"}}, missing("Field")},
        {{{"Conditions.member.1.Field", "path-pattern"},
          {"Conditions.member.1.Values.member.1", "/a"},
          {"Conditions.member.1.PathPatternConfig.Values.member.1", "/b"}},
         invalid("Specify Values or condition config")},
        {{{"Conditions.member.1.Field", "path-pattern"},
          {"Conditions.member.1.PathPatternConfig.RegexValues.member.1", "^/a"}},
         invalid("Regex rule conditions are unsupported")},
    };
    for (const auto& c : conditions) {
        EXPECT_EQ(refusal_of([&] { rules::conditions(params(c.given)); }), c.expected);
    }

    const Pairs forward = {{"Actions.member.1.Type", "forward"},
                           {"Actions.member.1.TargetGroupArn", "tg"}};
    EXPECT_EQ(rules::forward(params(forward)), "tg");
    auto ordered = forward;
    ordered.emplace_back("Actions.member.1.Order", "1");
    EXPECT_EQ(rules::forward(params(ordered)), "tg");
    const auto refused = invalid("Exactly one forward action with TargetGroupArn is supported");
    const struct {
        Pairs more;
        Refusal expected;
    } actions[] = {
        {{{"Actions.member.1.Order", "2"}}, refused},
        {{{"Actions.member.1.ForwardConfig.TargetGroupStickinessConfig.Enabled", "false"}},
         refused},
        {{{"Actions.member.2.Type", "forward"}}, refused},
        {{{"Actions.member.1.Order", "first"}}, bad_value("Order", "first")},
    };
    for (const auto& c : actions) {
        auto given = forward;
        given.insert(given.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(refusal_of([&] { rules::forward(params(given)); }), c.expected);
    }
    EXPECT_EQ(refusal_of([] { rules::forward(params({{"Actions.member.1.Type", "forward"}})); }),
              missing("TargetGroupArn"));
    EXPECT_EQ(refusal_of([] { rules::forward(params({})); }), refused);

    EXPECT_EQ(rules::priority(params({{"Priority", "5"}})), 5);
    for (const char* bad : {"0", "50001", "-1"}) {
        EXPECT_EQ(refusal_of([&] { rules::priority(params({{"Priority", bad}})); }),
                  invalid("Priority must be 1-50000"));
    }
    EXPECT_EQ(refusal_of([] { rules::priority(params({})); }), invalid("Priority must be 1-50000"));
    EXPECT_EQ(refusal_of([] { rules::priority(params({{"Priority", "5a"}})); }),
              bad_value("Priority", "5a"));
}

}  // namespace input_cases
}  // namespace
}  // namespace quoravin::routes::elbv2
