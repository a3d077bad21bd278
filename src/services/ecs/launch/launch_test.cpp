/*
 * Checks the planning functions on values built in memory, without an engine or stored state. The
 * helpers form a chain: container makes a minimal definition, revision wraps definitions in a
 * registered revision, planned runs plan on it, and spec_of plans and then builds the spec of the
 * first container. Most tests are tables of inputs and expected results, with the failing row
 * named in the message.
 */
#include "services/ecs/launch/launch.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quoravin::services::ecs::launch {
namespace {
namespace launch_cases {

using models::ecs::EnvVar;
using models::ecs::PortMapping;
using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Its region, eu-west-1, is what the log labels fall back to when the options name none.
constexpr const char* task_arn = "arn:aws:ecs:eu-west-1:000000000000:task/demo/0123abcd";

ContainerDefinition container(std::string name = "app") {
    ContainerDefinition c;
    c.name = std::move(name);
    c.image = "quoravin-test/http";
    return c;
}

TaskDefinition revision(std::vector<ContainerDefinition> containers,
                        std::optional<std::string> cpu = std::nullopt,
                        std::optional<std::string> memory = std::nullopt) {
    // The body is filled through this pointer first and handed to the revision last.
    auto body = std::make_shared<NewTaskDefinition>();
    body->family = "web";
    body->container_definitions = std::move(containers);
    body->cpu = std::move(cpu);
    body->memory = std::move(memory);
    TaskDefinition revision;
    revision.task_definition_arn = "arn:aws:ecs:eu-west-1:000000000000:task-definition/web:1";
    revision.revision = 1;
    revision.definition = std::move(body);
    return revision;
}

// Gives each container the ARN "container-" plus its index, so a test can see that ARNs are
// matched by position.
Task planned(const TaskDefinition& definition, const TaskRequest& request = {}) {
    TaskIdentity identity{"0123abcd", task_arn, "arn:aws:ecs:eu-west-1:000000000000:cluster/demo",
                          {}};
    for (std::size_t i = 0; i < definition.definition->container_definitions.size(); ++i)
        identity.container_arns.push_back("container-" + std::to_string(i));
    // A fixed creation time keeps the record the same from run to run.
    return plan(std::move(identity), definition, request, models::date_time::Instant{});
}

// Looks only at the first container, so a test of specs puts the container of interest there. The
// runtime name is taken from the planned record, which ties spec to what plan stored.
ContainerSpec spec_of(const TaskDefinition& definition, const ContainerOverride* override_ = nullptr) {
    const auto& c = definition.definition->container_definitions.front();
    auto task = planned(definition);
    return spec(task, definition, c, override_, task.containers.front().runtime_name);
}

TEST(EcsLaunchPlan, RecordsTheTaskProvisioningWithPendingContainers) {
    auto second = container("side");
    second.essential = false;
    auto definition = revision({container(), second}, "256", "512");
    TaskRequest request;
    request.started_by = "me";
    request.overrides = json{{"containerOverrides", json::array()}};
    auto task = planned(definition, request);

    EXPECT_EQ(task.task_arn, task_arn);
    EXPECT_EQ(task.family, "web");
    // No group was requested, so it is derived from the family.
    EXPECT_EQ(task.group, "family:web");
    EXPECT_EQ(task.last_status, "PROVISIONING");
    EXPECT_EQ(task.desired_status, "RUNNING");
    EXPECT_EQ(task.cpu, "256");
    EXPECT_EQ(task.memory, "512");
    EXPECT_EQ(task.started_by, "me");
    EXPECT_EQ(task.overrides, request.overrides);
    // The optionals are joined with "or", so a single one that is set fails the check.
    EXPECT_FALSE(task.started_at || task.stopped_at || task.stop_code || task.stopped_reason);
    ASSERT_EQ(task.containers.size(), 2u);
    // The second container has the second ARN, which shows that the order of the definitions is
    // kept.
    EXPECT_EQ(task.containers[1].container_arn, "container-1");
    EXPECT_EQ(task.containers[1].runtime_name, "quoravin-ecs-0123abcd-side");
    EXPECT_FALSE(task.containers[1].essential);
    for (const auto& c : task.containers) {
        EXPECT_EQ(c.last_status, "PENDING");
        EXPECT_FALSE(c.runtime_id || c.exit_code || c.reason || c.private_ipv4_address);
    }

    // A requested group is taken as it is, without the "family:" prefix.
    request.group = "batch";
    EXPECT_EQ(planned(definition, request).group, "batch");
}

TEST(EcsLaunchSpec, LabelsFollowTheLogConfiguration) {
    // Labels appear only for the awslogs driver with a group given as text. The rows that expect
    // none each break one of these conditions: no configuration, no group, another driver, or a
    // group that is a number.
    const struct {
        std::string name;
        json log;
        Pairs log_labels;
    } cases[] = {
        {"none", nullptr, {}},
        {"awslogs without group", {{"logDriver", "awslogs"}, {"options", {{"awslogs-region", "x"}}}}, {}},
        {"another driver", {{"logDriver", "json-file"}, {"options", {{"awslogs-group", "g"}}}}, {}},
        {"group only",
         {{"logDriver", "awslogs"}, {"options", {{"awslogs-group", "g"}}}},
         {{"quoravin.logs.group", "g"},
          {"quoravin.logs.stream", "ecs/app/0123abcd"},
          {"quoravin.logs.region", "eu-west-1"}}},
        {"prefix and region",
         {{"logDriver", "awslogs"},
          {"options",
           {{"awslogs-group", "g"}, {"awslogs-stream-prefix", "web"}, {"awslogs-region", "us-west-2"}}}},
         {{"quoravin.logs.group", "g"},
          {"quoravin.logs.stream", "web/app/0123abcd"},
          {"quoravin.logs.region", "us-west-2"}}},
        {"group not a text", {{"logDriver", "awslogs"}, {"options", {{"awslogs-group", 3}}}}, {}},
    };
    for (const auto& c : cases) {
        auto definition = container();
        // A null row leaves the member out altogether instead of storing a JSON null under its
        // name.
        if (!c.log.is_null()) definition.submitted["logConfiguration"] = c.log;
        auto spec = spec_of(revision({definition}));
        // The first label is not added by spec itself but is already there from
        // ContainerSpec::make.
        Pairs expected{{"managed-by", "quoravin"},
                       {"quoravin.ecs.task-arn", task_arn},
                       {"quoravin.ecs.container", "app"}};
        expected.insert(expected.end(), c.log_labels.begin(), c.log_labels.end());
        // Compares the whole list in order, so an extra log label in a row that expects none fails
        // too.
        EXPECT_EQ(spec.labels, expected) << c.name;
        EXPECT_EQ(spec.name, "quoravin-ecs-0123abcd-app") << c.name;
        EXPECT_TRUE(spec.ports.empty() && spec.published.empty()) << c.name;
        // The network is left for a later step, and a definition without a user sets none.
        EXPECT_FALSE(spec.network || spec.user) << c.name;
    }
}

TEST(EcsLaunchSpec, OverridesMergeEnvironmentAndReplaceCommand) {
    auto definition = container();
    definition.environment = {{"A", "1"}, {"B", "2"}};
    definition.command = {"8080"};
    definition.entry_point = {"/bin/busybox", "httpd"};

    ContainerOverride override_;
    override_.name = "app";
    // B is in both lists and C only in the override, which covers replacing and adding in one
    // merge.
    override_.environment = {{"B", "3"}, {"C", "4"}};
    auto merged = spec_of(revision({definition}), &override_);
    // A keeps its value, B has the override's 3 and not the definition's 2, and C comes last.
    EXPECT_EQ(merged.env, (Pairs{{"A", "1"}, {"B", "3"}, {"C", "4"}}));
    // This override has no command yet, so the definition's stays.
    EXPECT_EQ(merged.command, std::vector<std::string>{"8080"});
    EXPECT_EQ(merged.entrypoint, (std::vector<std::string>{"/bin/busybox", "httpd"}));

    // An empty list is a value, different from no command at all, and so it clears "8080".
    override_.command = std::vector<std::string>{};
    EXPECT_TRUE(spec_of(revision({definition}), &override_).command.empty());
    // The same definition without an override keeps its environment as written.
    EXPECT_EQ(spec_of(revision({definition})).env, (Pairs{{"A", "1"}, {"B", "2"}}));
}

TEST(EcsLaunchSpec, TheDefinitionsUserRunsTheContainer) {
    // Only a non-empty text is passed on, unchanged and with names allowed. The empty text and the
    // number 1000 are ignored rather than converted or refused.
    const struct {
        json user;  // null: no member
        std::optional<std::string> expected;
    } cases[] = {
        {nullptr, std::nullopt},
        {"1000:1000", "1000:1000"},
        {"1000", "1000"},
        {"nobody:nogroup", "nobody:nogroup"},
        {"", std::nullopt},
        {1000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto definition = container();
        if (!c.user.is_null()) definition.submitted["user"] = c.user;
        EXPECT_EQ(spec_of(revision({definition})).user, c.expected) << c.user.dump();
    }
}

TEST(EcsLaunchSpec, LimitsComeFromTheContainerThenTheTask) {
    // The first row has limits on both levels and the container's win: 256 / 1024 = 0.25 CPUs and
    // 64 MB. A cpu of 0 falls back to the task's "512", which is 0.5. "0.5 vCPU" does not parse,
    // so there is no CPU limit, and the reservation of 256 in that row does not turn into a memory
    // limit.
    const struct {
        std::optional<std::int64_t> cpu, memory, reservation;
        std::optional<std::string> task_cpu, task_memory;
        std::optional<float> cpus;
        std::optional<std::int64_t> memory_mb;
    } cases[] = {
        {256, 64, {}, "1024", "2048", 0.25f, 64},
        {0, {}, {}, "512", {}, 0.5f, {}},
        {0, {}, 256, "0.5 vCPU", {}, {}, {}},
        {{}, {}, {}, " 1024 ", "+512", 1.0f, 512},
        // Out of range memory reaches the adapter, which refuses it.
        {{}, 0, {}, {}, {}, {}, 0},
        {{}, std::int64_t{1} << 33, {}, {}, {}, {}, std::int64_t{1} << 33},
    };
    for (const auto& c : cases) {
        auto definition = container();
        definition.cpu = c.cpu;
        definition.memory = c.memory;
        definition.memory_reservation = c.reservation;
        auto spec = spec_of(revision({definition}, c.task_cpu, c.task_memory));
        // The floats can be compared exactly, since 0.25, 0.5 and 1 have exact binary forms.
        EXPECT_EQ(spec.cpus, c.cpus) << c.task_cpu.value_or("-");
        EXPECT_EQ(spec.memory_mb, c.memory_mb) << c.task_memory.value_or("-");
    }
}

TEST(EcsLaunchPortPlans, FollowTheNetworkMode) {
    auto definition = container();
    // One mapping of each kind: a fixed host port, none, another protocol, and a host port of 0.
    definition.port_mappings = {PortMapping{8080, 80, "tcp"}, PortMapping{9000, std::nullopt, "tcp"},
                                PortMapping{53, 53, "udp"}, PortMapping{7000, 0, "tcp"}};
    NewTaskDefinition body;
    body.container_definitions = {definition};
    // The udp mapping is missing from each result while the others keep their order. Only awsvpc
    // drops the fixed host port 80; no mode at all behaves as "bridge" does.
    const struct {
        std::optional<std::string> mode;
        std::vector<PortPlan> plans;
    } cases[] = {
        {std::nullopt, {{8080, 80}, {9000, std::nullopt}, {7000, std::nullopt}}},
        {"bridge", {{8080, 80}, {9000, std::nullopt}, {7000, std::nullopt}}},
        {"awsvpc", {{8080, std::nullopt}, {9000, std::nullopt}, {7000, std::nullopt}}},
    };
    for (const auto& c : cases) {
        body.network_mode = c.mode;
        EXPECT_EQ(port_plans(body, definition), c.plans) << c.mode.value_or("none");
    }
}

TEST(EcsLaunchParse, ReadsPositiveDecimalNumbersOnly) {
    // 9223372036854775807 is the largest value that fits, and one more overflows and gives
    // nothing. "-0" and "0" fail because the number must be above 0, "+-1" because a digit must
    // follow the sign, and "0x10" because reading stops at the x.
    const struct {
        std::optional<std::string> text;
        std::optional<std::int64_t> number;
    } cases[] = {
        {"1024", 1024},
        {"  512\t", 512},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1 vCPU", std::nullopt},
        {"0.5", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"0x10", std::nullopt},
    };
    // An absent text is printed as "(none)", which tells its row from the one with the empty text.
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.number) << c.text.value_or("(none)");
}

}  // namespace launch_cases
}  // namespace
}  // namespace quoravin::services::ecs::launch
