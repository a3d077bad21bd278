/*
 * Pins the rules for health checks and for the record sets that depend on them: how a
 * configuration is completed or refused, how deep checks may depend on one another, which records
 * may be stored and which of them answer. The larger tests are tables whose rows hold an input and
 * one expected line. A helper turns the result or the AwsError into text, so the error code and
 * its wording are compared together. The record tests build their sets with a few small factories
 * and judge them against one constant map of stored checks, so a change to that map or to a
 * factory reaches several tests.
 */
#include "services/route53/health.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::services::route53::health {
namespace {

using models::route53::AliasTarget;
using models::route53::DnsName;
using models::route53::RecordType;
using nlohmann::json;
using test_support::outcome_line;

// Gives the completed configuration as compact JSON, or the refusal as "Code: message". nlohmann's
// default object keeps its keys sorted, so the expected texts list the members alphabetically
// whatever order the input had.
std::string normalized(const json& config) {
    return outcome_line([&] { return normalize_config(config).dump(); });
}

TEST(Route53Health, EndpointAddressesOffThisHostAreRefused) {
    const std::string refused = "InvalidInput: " + std::string(off_host_message);
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1", true},        {"127.255.3.4", true},  {"::1", true},
        {"::ffff:127.0.0.2", true}, {"10.0.0.1", false},    {"192.0.2.1", false},
        {"0.0.0.0", false},         {"::", false},          {"::ffff:10.1.1.1", false},
        {"::127.0.0.1", false},     {"2001:db8::1", false},
    };
    for (const auto& [address, accepted] : cases) {
        // A string-match type given with its search string is otherwise complete, so the address
        // is the one thing left to refuse.
        const auto outcome = normalized(
            {{"Type", "HTTP_STR_MATCH"}, {"IPAddress", address}, {"SearchString", "secret"}});
        if (accepted) {
            EXPECT_EQ(outcome.find("InvalidInput"), std::string::npos) << address << outcome;
        } else {
            // The whole line is compared, so a refusal for some other reason fails the row too.
            EXPECT_EQ(outcome, refused) << address;
        }
    }
}

// The first four rows give minimal inputs and show what is filled in: an endpoint gets port 80, or
// 443 and EnableSNI for HTTPS, while CALCULATED and CLOUDWATCH_METRIC get neither port nor
// interval. Some refused rows break two rules and so fix the order of the tests: TCP with Regions
// has no address either, yet the unsupported field is what gets reported.
TEST(Route53Health, NormalizeConfigFillsDefaultsOrRefuses) {
    // 255 characters with the slash, the longest ResourcePath accepted. The table appends one more
    // to get a refusal; the last assertion passes it as it is.
    const std::string path255 = "/" + std::string(254, 'p');
    const struct {
        json config;
        std::string outcome;
    } cases[] = {
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}},
         R"({"Disabled":false,"FailureThreshold":3,"IPAddress":"127.0.0.1","Inverted":false,"Port":80,"RequestInterval":30,"Type":"TCP"})"},
        {{{"Type", "HTTPS"}, {"FullyQualifiedDomainName", "a.example"}},
         R"({"Disabled":false,"EnableSNI":true,"FailureThreshold":3,"FullyQualifiedDomainName":"a.example","Inverted":false,"Port":443,"RequestInterval":30,"Type":"HTTPS"})"},
        {{{"Type", "CALCULATED"}},
         R"({"ChildHealthChecks":[],"Disabled":false,"HealthThreshold":1,"Inverted":false,"Type":"CALCULATED"})"},
        {{{"Type", "CLOUDWATCH_METRIC"},
          {"AlarmIdentifier", {{"Name", "a"}, {"Region", "us-east-1"}}}},
         R"({"AlarmIdentifier":{"Name":"a","Region":"us-east-1"},"Disabled":false,"InsufficientDataHealthStatus":"LastKnownStatus","Inverted":false,"Type":"CLOUDWATCH_METRIC"})"},
        {nullptr, "InvalidInput: HealthCheckConfig Type is required"},
        {{{"Type", "UDP"}}, "InvalidInput: Unsupported health check type"},
        {{{"Type", "TCP"}, {"Regions", json::array()}},
         "InvalidInput: Unsupported health check configuration field"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"MeasureLatency", "false"}},
         "InvalidInput: Invalid health boolean"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"MeasureLatency", true}},
         "InvalidInput: Latency measurements are not implemented"},
        {{{"Type", "TCP"}, {"IPAddress", 7}}, "InvalidInput: IPAddress"},
        {{{"Type", "TCP"}, {"IPAddress", "300.1.1.1"}}, "InvalidInput: Invalid IPAddress"},
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "a.example:80"}},
         "InvalidInput: Invalid FullyQualifiedDomainName"},
        {{{"Type", "HTTP"}, {"FullyQualifiedDomainName", "a..b"}},
         "InvalidDomainName: a..b is not a valid DNS name"},
        {{{"Type", "TCP"}},
         "InvalidInput: Endpoint checks require IPAddress or FullyQualifiedDomainName"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"Port", 0}},
         "InvalidInput: Port requires 1..65535"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"Port", 65536}},
         "InvalidInput: Port requires 1..65535"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"RequestInterval", 20}},
         "InvalidInput: Invalid interval/threshold"},
        {{{"Type", "TCP"}, {"IPAddress", "127.0.0.1"}, {"FailureThreshold", 11}},
         "InvalidInput: Invalid interval/threshold"},
        {{{"Type", "HTTP_STR_MATCH"}, {"IPAddress", "127.0.0.1"}},
         "InvalidInput: String-match checks require SearchString of 1..255 bytes"},
        {{{"Type", "HTTP_STR_MATCH"},
          {"IPAddress", "127.0.0.1"},
          {"SearchString", std::string(256, 's')}},
         "InvalidInput: String-match checks require SearchString of 1..255 bytes"},
        {{{"Type", "HTTP"}, {"IPAddress", "127.0.0.1"}, {"ResourcePath", "//x"}},
         "InvalidInput: ResourcePath must start with /"},
        {{{"Type", "HTTP"}, {"IPAddress", "127.0.0.1"}, {"ResourcePath", path255 + "p"}},
         "InvalidInput: ResourcePath must start with /"},
        {{{"Type", "HTTP"}, {"IPAddress", "127.0.0.1"}, {"HealthThreshold", 1}},
         "InvalidInput: Derived-check fields cannot be used with endpoint types"},
        {{{"Type", "CLOUDWATCH_METRIC"}, {"Port", 80}},
         "InvalidInput: Endpoint/child fields cannot be used with CLOUDWATCH_METRIC checks"},
        {{{"Type", "CLOUDWATCH_METRIC"}, {"AlarmIdentifier", {{"Name", "a"}}}},
         "InvalidInput: AlarmIdentifier requires Name and Region"},
        {{{"Type", "CALCULATED"}, {"ChildHealthChecks", {"a", "a"}}},
         "InvalidInput: Invalid child checks"},
        {{{"Type", "CALCULATED"}, {"HealthThreshold", 257}},
         "InvalidInput: HealthThreshold requires 0..256"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(normalized(each.config), each.outcome) << each.config.dump();
    }
    // The accepted side of the limits above: a path of exactly 255 characters, an interval of 10
    // where 20 is refused, an empty SearchString on a type that matches nothing, and
    // MeasureLatency present but false.
    EXPECT_NO_THROW(normalize_config({{"Type", "HTTP"},
                                      {"IPAddress", "::1"},
                                      {"ResourcePath", path255},
                                      {"SearchString", ""},
                                      {"RequestInterval", 10},
                                      {"MeasureLatency", false}}));
}

// A stored check cut down to its configuration, which is all these dependency tests supply; it has
// no id and no health.
json calculated(std::vector<std::string> children) {
    return {{"HealthCheckConfig", {{"Type", "CALCULATED"}, {"ChildHealthChecks", children}}}};
}

// A chain c1 -> c2 -> ... -> c<n>, each calculated on the next.
std::map<std::string, json> chain(int n) {
    std::map<std::string, json> checks;
    for (int i = 1; i <= n; ++i) {
        // chain(3) gives c1 -> c2, c2 -> c3 and c3 with an empty list. The last link must have no
        // child, or the walk would end at a check that is not in the map.
        checks["c" + std::to_string(i)] =
            calculated(i < n ? std::vector<std::string>{"c" + std::to_string(i + 1)}
                             : std::vector<std::string>{});
    }
    return checks;
}

TEST(Route53Health, DependenciesStopAtSixteenAndCycles) {
    // A passed validation is written as "ok", so acceptance and refusal can be compared as text
    // alike.
    const auto outcome = [](const std::string& id, const json& config,
                            const std::map<std::string, json>& checks, const AlarmLookup& alarms) {
        return outcome_line([&] { validate_dependencies(id, config, checks, alarms); },
                            {.passed = "ok"});
    };
    // The configuration under test, calculated on the check of that number. A number beyond the
    // chain names a missing check, as top(99) does over chain(2).
    const auto top = [](int next) {
        return json{{"Type", "CALCULATED"}, {"ChildHealthChecks", {"c" + std::to_string(next)}}};
    };
    // The new check on top of a chain of 15 makes 16; of 16, 17.
    EXPECT_EQ(outcome("new", top(1), chain(15), {}), "ok");
    EXPECT_EQ(outcome("new", top(1), chain(16), {}),
              "InvalidInput: Health/alarm dependency cycle or depth >16");
    // c15's update to depend on c1 closes a cycle.
    EXPECT_EQ(outcome("c15", top(1), chain(15), {}),
              "InvalidInput: Health/alarm dependency cycle or depth >16");
    // A missing child has an error code of its own, whereas a missing alarm, further down, is an
    // InvalidInput.
    EXPECT_EQ(outcome("new", top(99), chain(2), {}),
              "NoSuchHealthCheck: Health check does not exist");

    const json alarm_config = {{"Type", "CLOUDWATCH_METRIC"},
                               {"AlarmIdentifier", {{"Name", "watch"}, {"Region", "us-east-1"}}}};
    // An empty AlarmLookup means there is no monitoring service to ask. It has to be tested before
    // the call, since calling an empty std::function throws std::bad_function_call instead of an
    // AwsError.
    EXPECT_EQ(outcome("new", alarm_config, {}, {}), "InvalidInput: Monitoring service required");
    // A CloudWatch double: "watch" watches c1's status; any other alarm is missing.
    const AlarmLookup alarms = [](std::string_view, std::string_view name) -> json {
        // This ResourceNotFound must not reach the caller as it is: the last assertion expects it
        // turned into an InvalidInput about the referenced alarm.
        if (name != "watch") throw AwsError("ResourceNotFound", "no alarm", 404);
        return {{"Namespace", "AWS/Route53"},
                {"MetricName", "HealthCheckStatus"},
                {"Dimensions", {{{"Name", "HealthCheckId"}, {"Value", "c1"}}}}};
    };
    // The alarm leads on to c1 through its HealthCheckId dimension but takes no level itself: the
    // new check and c1 to c15 make 16 and pass, while one more link makes 17 and is refused.
    EXPECT_EQ(outcome("new", alarm_config, chain(15), alarms), "ok");
    EXPECT_EQ(outcome("new", alarm_config, chain(16), alarms),
              "InvalidInput: Health/alarm dependency cycle or depth >16");
    auto missing = alarm_config;
    missing["AlarmIdentifier"]["Name"] = "gone";
    EXPECT_EQ(outcome("new", missing, {}, alarms),
              "InvalidInput: Referenced CloudWatch alarm does not exist");
}

// A simple set: no identifier, weight, failover role or health check. The value is an address for
// TXT as well, since these tests turn on kind and policy rather than on values.
RecordSet set(const std::string& name, const std::string& kind) {
    RecordSet record;
    record.name = DnsName::parse(name);
    record.kind = RecordType::parse(kind);
    record.ttl = 60;
    record.values = {"127.0.0.1"};
    return record;
}

RecordSet failover(const std::string& role, std::optional<std::string> check = std::nullopt,
                   const std::string& kind = "A") {
    auto record = set("f.alpha.net", kind);
    // Role and kind joined, so the secondary of type A is "SECONDARYA", the text the selection
    // table expects.
    record.set_identifier = role + kind;
    record.failover = role;
    record.health_check_id = std::move(check);
    return record;
}

RecordSet alias_to(const std::string& name, const std::string& zone = "ZLOCALALB") {
    auto record = set("a.alpha.net", "A");
    // An alias has a target in place of a TTL and values, so what set() filled in is emptied
    // again. The true below asks for the target's health to be evaluated.
    record.ttl.reset();
    record.values.clear();
    record.alias = AliasTarget{zone, DnsName::parse(name), true};
    return record;
}

// Checks: "up" healthy, "down" unhealthy, "off" disabled, "off-inverted" disabled and inverted.
const std::map<std::string, json> stored_checks = {
    {"up", {{"_healthy", true}, {"HealthCheckConfig", json::object()}}},
    {"down", {{"_healthy", false}, {"HealthCheckConfig", json::object()}}},
    {"off", {{"_healthy", false}, {"HealthCheckConfig", {{"Disabled", true}}}}},
    {"off-inverted",
     {{"_healthy", true}, {"HealthCheckConfig", {{"Disabled", true}, {"Inverted", true}}}}},
};

// The pointer leads into a constant map, so it stays valid for as long as the tests run. Null
// means an unknown check, which validation refuses and selection counts as unhealthy.
const CheckLookup lookup = [](const std::string& id) -> const json* {
    const auto found = stored_checks.find(id);
    return found == stored_checks.end() ? nullptr : &found->second;
};

// The order of the sets decides which rule is reported: a simple set followed by a PRIMARY gives
// the message about mixed policies, and the same two the other way round give the one about a
// conflicting policy.
TEST(Route53Health, ValidateRecordsRefusesTheFirstBrokenRule) {
    auto weighted_primary = failover("PRIMARY");
    weighted_primary.weight = 1;
    auto mistyped = failover("PRIMARY", std::nullopt, "TXT");
    // The keys are normalized names with their final dot, while the aliases are written without
    // it, so a hit depends on DnsName::parse adding the dot. An entry without a verdict is refused
    // just as a missing source is.
    const AliasVerdicts verdicts = {{"lb.example.", true}, {"nothing.example.", std::nullopt}};
    auto unknown_check = set("a.alpha.net", "A");
    unknown_check.health_check_id = "nope";
    const struct {
        const char* name;
        std::vector<RecordSet> records;
        const AliasVerdicts* verdicts;
        std::string outcome;
    } cases[] = {
        {"simple and failover pair",
         {failover("PRIMARY", "up"), failover("SECONDARY")},
         nullptr,
         "ok"},
        {"unknown check",
         {unknown_check},
         nullptr,
         "InvalidInput: Record references a nonexistent health check"},
        {"alias with a verdict", {alias_to("lb.example")}, &verdicts, "ok"},
        {"alias without source",
         {alias_to("lb.example")},
         nullptr,
         "InvalidInput: Alias target has no health adapter"},
        {"alias with no verdict",
         {alias_to("nothing.example")},
         &verdicts,
         "InvalidInput: Alias target has no health adapter"},
        {"alias of another zone",
         {alias_to("lb.example", "Z2")},
         &verdicts,
         "InvalidInput: Alias target has no health adapter"},
        {"weighted failover",
         {weighted_primary},
         nullptr,
         "InvalidInput: Failover requires PRIMARY/SECONDARY, set identifier, A/AAAA/CNAME and no "
         "weight"},
        {"failover TXT",
         {mistyped},
         nullptr,
         "InvalidInput: Failover requires PRIMARY/SECONDARY, set identifier, A/AAAA/CNAME and no "
         "weight"},
        {"two primaries",
         {failover("PRIMARY"),
          [] {
              auto other = failover("PRIMARY");
              // An identifier of its own leaves the shared PRIMARY role as the only conflict
              // between the two sets.
              other.set_identifier = "other";
              return other;
          }()},
         nullptr,
         "InvalidInput: Conflicting failover record policy"},
        {"simple first",
         {set("f.alpha.net", "A"), failover("PRIMARY")},
         nullptr,
         "InvalidInput: Simple and failover policies cannot be mixed"},
        {"failover first",
         {failover("PRIMARY"), set("f.alpha.net", "A")},
         nullptr,
         "InvalidInput: Conflicting failover record policy"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line(
                      [&] { validate_records(each.records, each.records, lookup, each.verdicts); },
                      {.passed = "ok"}),
                  each.outcome)
            << each.name;
    }
}

// Only the sets a batch touched are judged; the others are only looked at beside them.
TEST(Route53Health, ValidateRecordsJudgesOnlyTheSubject) {
    // It would be refused if it were judged, since no verdicts are passed and an alias then has no
    // health adapter. A name of its own keeps it from conflicting with the fresh set.
    auto stale = alias_to("gone.example");
    stale.name = DnsName::parse("old.alpha.net");
    const auto fresh = set("new.alpha.net", "A");
    EXPECT_NO_THROW(validate_records({fresh}, {fresh, stale}, lookup, nullptr));
    // The simple set is valid by itself; what refuses it is the PRIMARY beside it at the same name
    // and type, although that one is not being judged.
    EXPECT_THROW(validate_records({set("f.alpha.net", "A")},
                                  {set("f.alpha.net", "A"), failover("PRIMARY")}, lookup, nullptr),
                 AwsError);
}

// Writes each chosen set as kind:identifier, with "-" where it has no identifier, so that one
// string checks both the choice and its order.
std::string chosen(std::vector<RecordSet> records,
                   std::function<std::optional<bool>(const std::string&)> alias = {}) {
    std::string line;
    for (const auto& record : select_records(std::move(records), lookup, alias)) {
        line += (line.empty() ? "" : " ") + record.kind.text() + ":" +
                record.set_identifier.value_or("-");
    }
    return line;
}

TEST(Route53Health, SelectRecordsLetsOnlyFailoverDecide) {
    auto weighted = [](const std::string& id, std::optional<std::string> check) {
        auto record = set("f.alpha.net", "A");
        record.set_identifier = id;
        record.weight = 10;
        record.health_check_id = std::move(check);
        return record;
    };
    // Its name stays a.alpha.net while the secondaries beside it are at f.alpha.net. The rows
    // still expect a single answer from the two, so the caller is the one who must pass the sets
    // of one name only.
    auto alias_primary = alias_to("lb.example");
    alias_primary.failover = "PRIMARY";
    alias_primary.set_identifier = "PRIMARYA";
    auto alias_plain = alias_primary;
    // With evaluation off the alias counts as healthy without any source; alias_primary gives way
    // to its secondary in the same situation.
    alias_plain.alias->evaluate_target_health = false;
    const auto healthy_lb = [](const std::string& name) -> std::optional<bool> {
        return name == "lb.example." ? std::optional(true) : std::nullopt;
    };
    // A failover pair gives one answer per type: the primary if healthy, else a healthy secondary,
    // and the primary again when both are down. A lone secondary answers even when down. A set
    // without a check counts as healthy, as "disabled inverted" shows, and one whose check is not
    // stored as unhealthy. Weighted sets all answer, w2 included although its check is down.
    const struct {
        const char* name;
        std::vector<RecordSet> records;
        std::function<std::optional<bool>(const std::string&)> alias;
        std::string chosen;
    } cases[] = {
        {"both healthy",
         {failover("PRIMARY", "up"), failover("SECONDARY", "up")},
         {},
         "A:PRIMARYA"},
        {"primary down",
         {failover("PRIMARY", "down"), failover("SECONDARY", "up")},
         {},
         "A:SECONDARYA"},
        {"both down",
         {failover("PRIMARY", "down"), failover("SECONDARY", "down")},
         {},
         "A:PRIMARYA"},
        {"lone secondary down", {failover("SECONDARY", "down")}, {}, "A:SECONDARYA"},
        {"missing check",
         {failover("PRIMARY", "nope"), failover("SECONDARY", "up")},
         {},
         "A:SECONDARYA"},
        {"disabled check",
         {failover("PRIMARY", "off"), failover("SECONDARY", "up")},
         {},
         "A:PRIMARYA"},
        {"disabled inverted",
         {failover("PRIMARY", "off-inverted"), failover("SECONDARY")},
         {},
         "A:SECONDARYA"},
        {"alias without source", {alias_primary, failover("SECONDARY")}, {}, "A:SECONDARYA"},
        {"alias healthy", {alias_primary, failover("SECONDARY")}, healthy_lb, "A:PRIMARYA"},
        {"alias not evaluated", {alias_plain, failover("SECONDARY")}, {}, "A:PRIMARYA"},
        {"weighted all answered",
         {weighted("w1", "up"), weighted("w2", "down"), weighted("w3", std::nullopt)},
         {},
         "A:w1 A:w2 A:w3"},
        {"per type, plain first",
         {failover("PRIMARY", "up", "AAAA"), failover("SECONDARY", "up", "AAAA"),
          failover("PRIMARY", "down"), failover("SECONDARY", "up"), set("f.alpha.net", "TXT")},
         {},
         "TXT:- A:SECONDARYA AAAA:PRIMARYAAAA"},
        {"empty", {}, {}, ""},
    };
    // In the row "per type, plain first" A falls to its secondary while AAAA keeps its primary,
    // and the simple TXT set leads the answer although it was passed last.
    for (const auto& each : cases) {
        EXPECT_EQ(chosen(each.records, each.alias), each.chosen) << each.name;
    }
}

TEST(Route53Health, EffectiveAndPublicView) {
    // Disabled replaces the stored health: "off" is stored as unhealthy and counts as healthy.
    // Inverted then turns that round, so "off-inverted" counts as unhealthy though stored as
    // healthy.
    EXPECT_TRUE(effective(stored_checks.at("off")));
    EXPECT_FALSE(effective(stored_checks.at("off-inverted")));
    // A check with no "_healthy" yet counts as unhealthy.
    EXPECT_FALSE(effective(json{{"HealthCheckConfig", json::object()}}));
    // "_healthy" is the service's own bookkeeping and must not show in what the API answers.
    EXPECT_EQ(public_view(json{{"Id", "x"}, {"_healthy", true}}), (json{{"Id", "x"}}));
    EXPECT_TRUE(is_endpoint(json{{"Type", "TCP"}}));
    // A Type that is not a string answers false instead of throwing.
    EXPECT_FALSE(is_endpoint(json{{"Type", 1}}));
}

}  // namespace
}  // namespace quoravin::services::route53::health
