/*
 * Exercises target health probing at three levels: the separate steps (the state transition, the
 * choice of due probes, the request and its URL), whole passes of probe() over registered targets,
 * and the alias health derived from the states those passes leave. The fixture gives the world's
 * Elbv2 a forwarder that answers from a script, so an outcome is set by URL and each send can be
 * checked afterwards. Tests advance the world's clock between passes, because a target is probed
 * again only once its interval has elapsed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "clients/alb_http/alb_http.hpp"
#include "models/elbv2/target_calls.hpp"
#include "services/elbv2/alias_health.hpp"
#include "services/elbv2/probes.hpp"
#include "test_support/elbv2_world.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace probes_cases {

using namespace std::chrono_literals;
using clients::alb_http::SendFailure;
using clients::alb_http::SendResult;

// Answers each URL with the status scripted for it (no reply for 0), recording every call.
class ScriptedTargets final : public clients::alb_http::AlbHttp {
  public:
    SendResult send(std::string_view url, const AwsRequest& request,
                    std::chrono::milliseconds limit) const override {
        // The override is const yet records, hence the mutable members. The lock keeps the call
        // list whole when sends arrive from several threads.
        std::lock_guard lock(mutex_);
        calls.push_back(std::string(url) + " " + request.method + " " +
                        std::to_string(request.headers.size()) + " " +
                        std::to_string(limit.count()));
        // An unscripted URL answers 200, so a test scripts only the targets that are meant to
        // fail.
        const auto found = statuses.find(std::string(url));
        const auto status = found == statuses.end() ? 200 : found->second;
        if (status == 0) return SendFailure{false};
        return AwsResponse(static_cast<std::uint16_t>(status), "text/plain", "");
    }
    std::vector<std::string> taken() const {
        std::lock_guard lock(mutex_);
        // Sorting a copy makes the comparison independent of the order in which sends arrived,
        // while `calls` itself keeps that order.
        auto sorted = calls;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::map<std::string, int> statuses;
    mutable std::vector<std::string> calls;
    mutable std::mutex mutex_;
};

// The timeout is fixed at 2 seconds, which is where the 2000 in the recorded calls comes from.
// Only the interval and the two thresholds vary between tests.
HealthCheck check(std::uint32_t interval, std::uint32_t healthy, std::uint32_t unhealthy) {
    HealthCheck made;
    made.path = "/health";
    made.interval_seconds = interval;
    made.timeout_seconds = 2;
    made.healthy_threshold = healthy;
    made.unhealthy_threshold = unhealthy;
    return made;
}

class Elbv2Probes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scripted forwarder has to be in place before the first pass, otherwise that pass
        // would not be answered from the script or recorded.
        world.elbv2->with_forwarder(forwarder);
        // With thresholds of 2 and an interval of 5 seconds, a target settles after two passes
        // that are 5 seconds apart.
        api =
            world.elbv2->target_groups().create(world.east, "api", world.vpc, 8081, check(5, 2, 2));
    }
    Elbv2& elbv2() { return *world.elbv2; }
    std::map<std::string, std::string> states(const std::string& group_arn) {
        std::map<std::string, std::string> out;
        for (const auto& entry : elbv2().targets().health(world.east, group_arn, {})) {
            out[entry.target.id + ":" + std::to_string(entry.target.port)] =
                entry.state + (entry.reason.empty() ? "" : " " + entry.reason);
        }
        return out;
    }
    // One pass, then the clock moves on by `step`.
    void pass(std::chrono::seconds step = 5s) {
        // Probing comes before the advance, so with the default step the next call finds the same
        // targets due again.
        elbv2().probes().probe(world.east);
        world.clock->advance(step);
    }

    test_support::Elbv2World world;
    std::shared_ptr<ScriptedTargets> forwarder = std::make_shared<ScriptedTargets>();
    TargetGroup api;
};

// Feeds each row's outcomes through one entry and checks where it ends, with 3 successes needed
// for healthy and 2 failures for unhealthy.
TEST(Elbv2ProbeSteps, TransitionCountsConsecutiveOutcomes) {
    const auto thresholds = check(5, 3, 2);
    const struct {
        std::vector<const char*> outcomes;  // "" a success, else the failure reason
        std::string state;
        std::string reason;
        // The counters hold the current run only, because an outcome of the other kind resets
        // them. After three successes and one timeout they read 0 and 1, and the state stays
        // healthy until a second failure follows.
        std::uint32_t successes, failures;
    } cases[] = {
        {{"", ""}, "initial", "Elb.InitialHealthChecking", 2, 0},
        {{"", "", ""}, "healthy", "", 3, 0},
        {{"", "", "", "Target.Timeout"}, "healthy", "", 0, 1},
        {{"", "", "", "Target.Timeout", "Target.ResponseCodeMismatch"}, "unhealthy",
         "Target.ResponseCodeMismatch", 0, 2},
        {{"Target.FailedHealthChecks", "", "Target.FailedHealthChecks"}, "initial",
         "Elb.InitialHealthChecking", 0, 1},
        {{"Target.FailedHealthChecks", "Target.FailedHealthChecks", "", ""}, "unhealthy",
         "Target.FailedHealthChecks", 2, 0},
        {{"Target.FailedHealthChecks", "Target.FailedHealthChecks", "", "", ""}, "healthy", "",
         3, 0},
    };
    for (const auto& c : cases) {
        TargetHealth entry;
        entry.state = "initial";
        // Reason and description start out equal and are expected to stay equal, which is why the
        // row's one reason is compared with both.
        entry.reason = entry.description = "Elb.InitialHealthChecking";
        std::string trace;
        for (const auto* outcome : c.outcomes) {
            trace += std::string(*outcome ? outcome : "ok") + ",";
            // An empty optional stands for success, while a filled one carries the failure reason
            // that the entry takes over when it turns unhealthy.
            targets::transition(entry, thresholds,
                                *outcome ? targets::Outcome(outcome) : std::nullopt);
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.reason, c.reason);
        EXPECT_EQ(entry.description, c.reason);
        EXPECT_EQ(entry.successes, c.successes);
        EXPECT_EQ(entry.failures, c.failures);
    }
    TargetHealth worn;
    // The failure counter must stay at its maximum. Wrapping round to 0 would make a long-failing
    // target look as if its run of failures had just begun.
    worn.failures = std::numeric_limits<std::uint32_t>::max();
    targets::transition(worn, thresholds, targets::Outcome("Target.Timeout"));
    EXPECT_EQ(worn.failures, std::numeric_limits<std::uint32_t>::max());
}

// Calls due_probes directly with chosen instants, so the interval arithmetic is tested without a
// clock or any sending.
TEST(Elbv2ProbeSteps, DueProbesKeepTheIntervalFromEachStart) {
    TargetGroup group;
    group.arn = "arn:group";
    group.health_check = check(5, 2, 2);
    // This is the epoch, a valid probe time. Since `last_probe` is optional, a probe at this
    // instant still differs from never having been probed.
    const models::date_time::Instant start{};
    // The ids go in out of order, so the expected order must come from the map of targets and not
    // from insertion.
    for (const auto* id : {"127.0.0.2", "127.0.0.1", "10.0.1.4"}) {
        TargetHealth entry;
        entry.target = {id, 80};
        entry.probe_id = std::string("probe-") + id;
        group.health.emplace(entry.target, entry);
    }
    const auto ids = [](const std::vector<targets::Probe>& probes) {
        std::vector<std::string> out;
        for (const auto& p : probes) out.push_back(p.entry.probe_id + "@" + p.group_arn);
        return out;
    };
    // Never probed: every reachable entry, in target order; the 10.0.1.4 one never.
    EXPECT_EQ(ids(targets::due_probes(group, start)),
              (std::vector<std::string>{"probe-127.0.0.1@arn:group", "probe-127.0.0.2@arn:group"}));
    // due_probes stamps the start time itself while handing the probes out. Without that stamp a
    // second call would hand out the same targets again.
    EXPECT_EQ(group.health.at({"127.0.0.1", 80}).last_probe, start);
    EXPECT_FALSE(group.health.at({"10.0.1.4", 80}).last_probe);
    // 4.999 s later nothing is due (whole seconds, toward zero); at 5 s both are.
    EXPECT_TRUE(targets::due_probes(group, start + 4999ms).empty());
    group.health.at({"127.0.0.2", 80}).last_probe = start + 1s;
    EXPECT_EQ(ids(targets::due_probes(group, start + 5s)),
              (std::vector<std::string>{"probe-127.0.0.1@arn:group"}));
    EXPECT_EQ(ids(targets::due_probes(group, start + 6s)),
              (std::vector<std::string>{"probe-127.0.0.2@arn:group"}));
    // A Lambda group's function is probed although its id is no address.
    TargetGroup function;
    function.target_type = "lambda";
    function.health.emplace(Target{"arn:aws:lambda:us-east-1:123456789012:function:f", 0},
                            TargetHealth{});
    EXPECT_EQ(targets::due_probes(function, start).size(), 1u);
}

TEST(Elbv2ProbeSteps, ProbeRequestAndUrl) {
    // The request keeps the path as configured, space included; escaping is applied only when the
    // URL is built.
    const auto request = models::elbv2::probe_request(models::region::Region("us-west-2"), "/a b");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/a b");
    EXPECT_EQ(request.service, ServiceName("alb"));
    EXPECT_EQ(request.region, models::region::Region("us-west-2"));
    EXPECT_TRUE(request.query.empty());
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.view().empty());

    // The check's own port wins over the target's, so 9000 replaces 8081. A valid escape such as
    // %41 is kept, but a percent sign without two hex digits becomes %25, so "/%41%zz%" ends as
    // "/%41%25zz%25". A "#" is escaped too, since it would otherwise start a fragment.
    const struct {
        std::string path;
        std::optional<std::uint16_t> port;
        std::string url;
    } cases[] = {
        {"/health", std::nullopt, "http://127.0.0.1:8081/health"},
        {"/health", 9000, "http://127.0.0.1:9000/health"},
        {"/a b", std::nullopt, "http://127.0.0.1:8081/a%20b"},
        {"/x?y=1&z=a:b@c/d", std::nullopt, "http://127.0.0.1:8081/x?y=1&z=a:b@c/d"},
        {"/%41%zz%", std::nullopt, "http://127.0.0.1:8081/%41%25zz%25"},
        {"/\"<>\\^`{|}#\xc3\xa9", std::nullopt,
         "http://127.0.0.1:8081/%22%3C%3E%5C%5E%60%7B%7C%7D%23%C3%A9"},
    };
    for (const auto& c : cases) {
        HealthCheck health_check;
        health_check.path = c.path;
        health_check.port = c.port;
        EXPECT_EQ(targets::probe_url({"127.0.0.1", 8081}, health_check), c.url) << c.path;
    }
}

TEST_F(Elbv2Probes, PassesMoveTargetsByTheirReplies) {
    // Port 8081 is left out and so answers 200; 8082 replies with a status that doesn't match, and
    // 8083 gives no reply at all.
    forwarder->statuses = {{"http://127.0.0.1:8082/health", 404},
                           {"http://127.0.0.1:8083/health", 0}};
    elbv2().targets().change(
        world.east, api.arn,
        {{"127.0.0.1", 8081}, {"127.0.0.1", 8082}, {"127.0.0.1", 8083}, {"10.0.1.4", 80}}, true);
    elbv2().probes().probe(world.east);
    EXPECT_EQ(forwarder->taken(), (std::vector<std::string>{
                                      "http://127.0.0.1:8081/health GET 0 2000",
                                      "http://127.0.0.1:8082/health GET 0 2000",
                                      "http://127.0.0.1:8083/health GET 0 2000"}));
    // One success out of the two required leaves the target in its initial state.
    EXPECT_EQ(states(api.arn).at("127.0.0.1:8081"), "initial Elb.InitialHealthChecking");
    // Within the interval nothing is probed again.
    world.clock->advance(4s);
    elbv2().probes().probe(world.east);
    EXPECT_EQ(forwarder->calls.size(), 3u);
    // 4 s and 1 s add up to the interval of 5 s, so this pass delivers the second outcome and both
    // thresholds of 2 are met.
    world.clock->advance(1s);
    elbv2().probes().probe(world.east);
    EXPECT_EQ(states(api.arn), (std::map<std::string, std::string>{
                                   {"10.0.1.4:80", "unhealthy Target.IpUnusable"},
                                   {"127.0.0.1:8081", "healthy"},
                                   {"127.0.0.1:8082", "unhealthy Target.ResponseCodeMismatch"},
                                   {"127.0.0.1:8083", "unhealthy Target.FailedHealthChecks"}}));
    EXPECT_EQ(forwarder->calls.size(), 6u);
    EXPECT_EQ(elbv2().all_regions(), (std::vector<Region>{world.east}));
}

TEST_F(Elbv2Probes, ManyTargetsAreProbedInOnePass) {
    std::vector<Target> many;
    // Ports 9000 to 9019 make 20 targets, so two passes must produce 40 calls and bring each
    // target to its healthy threshold.
    for (std::uint16_t port = 9000; port < 9020; ++port) many.push_back({"127.0.0.1", port});
    elbv2().targets().change(world.east, api.arn, many, true);
    pass();
    pass();
    // Reading `calls` without the mutex relies on probe() having finished its sends before it
    // returned.
    EXPECT_EQ(forwarder->calls.size(), 40u);
    for (const auto& entry : states(api.arn)) EXPECT_EQ(entry.second, "healthy") << entry.first;
}

TEST_F(Elbv2Probes, AnOutcomeForAReplacedEntryIsDropped) {
    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8081}}, true);
    // Takes the due probe by hand, which holds it at the point between being handed out and being
    // sent, so the entry can be replaced in between.
    const auto taken = elbv2().with(world.east, [&](State& state) {
        return targets::due_probes(*state.group(api.arn), world.clock->now());
    });
    ASSERT_EQ(taken.size(), 1u);
    // Deregistered and registered again while the probe ran: a new entry with a new probe id.
    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8081}}, false);
    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8081}}, true);
    auto healthy_now = taken[0];
    // With a threshold of 1, a single applied success would turn the entry healthy. A state that
    // is still initial therefore proves the outcome was dropped and not merely counted.
    healthy_now.health_check.healthy_threshold = 1;
    elbv2().probes().probe_target(world.east, healthy_now);
    EXPECT_EQ(states(api.arn).at("127.0.0.1:8081"), "initial Elb.InitialHealthChecking");
    // The same outcome for the live entry applies; for a group gone it is dropped.
    healthy_now.entry.probe_id = elbv2().targets().health(world.east, api.arn, {})[0].probe_id;
    elbv2().probes().probe_target(world.east, healthy_now);
    EXPECT_EQ(states(api.arn).at("127.0.0.1:8081"), "healthy");
    healthy_now.group_arn = "arn:gone";
    EXPECT_NO_THROW(elbv2().probes().probe_target(world.east, healthy_now));
}

TEST_F(Elbv2Probes, AliasHealthOfABalancerNeedsAnEligibleTargetInEveryGroup) {
    const AliasHealth alias(world.elbv2);
    const auto web = world.balancer("web");
    const auto name = web.dns_name;
    // An unknown name gives no answer at all, which callers can tell apart from false, the answer
    // for a known balancer that isn't healthy.
    EXPECT_EQ(alias.healthy("nothing.elb.localhost"), std::nullopt);
    EXPECT_EQ(alias.healthy(name), false);  // no listener
    world.listener(web.arn, api.arn);
    EXPECT_EQ(alias.healthy(name), false);  // a group without targets
    elbv2().targets().change(world.east, api.arn, {{"127.0.0.1", 8081}}, true);
    EXPECT_EQ(alias.healthy(name), false);  // only "initial"
    pass();
    pass();
    EXPECT_EQ(alias.healthy(name), true);
    // The lookup has to ignore letter case and trailing dots, here two of them.
    std::string shouted = name + "..";
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    EXPECT_EQ(alias.healthy(shouted), true);

    // A rule's group counts too: a Lambda group without health checks is eligible as it stands.
    const auto listener_arn = elbv2().listeners().list(world.east, {}, web.arn)[0].arn;
    TargetGroup function;
    function.target_type = "lambda";
    function.arn = "arn:aws:elasticloadbalancing:us-east-1:123456789012:targetgroup/fn/1";
    function.name = "fn";
    function.health_check_enabled = false;
    // The group is written straight into the state, which lets the test choose its ARN and switch
    // health checks off.
    elbv2().with(world.east, [&](State& state) { state.put_group(function); });
    elbv2().listener_rules().create(world.east, listener_arn, 5, {{"path-pattern", {"/fn/*"}}},
                                    function.arn);
    // The first group is still healthy, but the rule's group has no targets yet, and one group
    // without an eligible target is enough for false.
    EXPECT_EQ(alias.healthy(name), false);
    const Target target{"arn:aws:lambda:us-east-1:123456789012:function:f", 0};
    elbv2().with(world.east, [&](State& state) {
        TargetHealth entry;
        entry.target = target;
        // "unavailable" counts as eligible here because the group's health checks are off, whereas
        // "initial" in the checked group above did not.
        entry.state = "unavailable";
        state.group(function.arn)->health.emplace(target, entry);
    });
    EXPECT_EQ(alias.healthy(name), true);

    // The alias holds only a weak pointer, so when the service is gone it reports no answer.
    const AliasHealth orphan(std::weak_ptr<const Elbv2>{});
    EXPECT_EQ(orphan.healthy(name), std::nullopt);
}

}  // namespace probes_cases
}  // namespace
}  // namespace quoravin::services::elbv2
