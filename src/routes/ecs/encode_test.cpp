#include "routes/ecs/encode.hpp"

#include <gtest/gtest.h>

#include "routes/protocol/reply.hpp"

namespace quoravin::routes::ecs::encode {
namespace {

using nlohmann::json;
using models::ecs::Instant;

// 2024-01-02T03:04:05Z and a time 678,901 microseconds later.
const Instant whole{std::chrono::seconds(1704164645)};
const Instant fraction = whole + std::chrono::microseconds(678901);

// The body a reply carries.
std::string wire(const json& value) {
    return std::string(
        protocol::reply::JsonReply("application/x-amz-json-1.1").success("r", value).body.view());
}

TEST(EcsEncode, Epoch) {
    EXPECT_EQ(wire(epoch(fraction)), "1704164645.678");
    EXPECT_EQ(wire(epoch(whole)), "1704164645.0");
    EXPECT_EQ(wire(epoch(whole + std::chrono::nanoseconds(999'999))), "1704164645.0");
}

TEST(EcsEncode, Put) {
    EXPECT_EQ(put(json::object(), "a", std::optional<std::string>()), json::object());
    EXPECT_EQ(put(json::object(), "a", std::optional<std::string>("")), (json{{"a", ""}}));
    EXPECT_EQ(put(json::object(), "n", std::optional<std::int64_t>(-3)), (json{{"n", -3}}));
}

TEST(EcsEncode, ClusterGolden) {
    models::ecs::ClusterView view;
    view.cluster = {"demo", "arn:aws:ecs:us-east-1:000000000000:cluster/demo", {{"k", "v"}}};
    view.running_tasks_count = 2;
    EXPECT_EQ(wire(cluster(view)),
              R"({"activeServicesCount":0,"capacityProviders":[],)"
              R"("clusterArn":"arn:aws:ecs:us-east-1:000000000000:cluster/demo",)"
              R"("clusterName":"demo","defaultCapacityProviderStrategy":[],"pendingTasksCount":0,)"
              R"("registeredContainerInstancesCount":0,"runningTasksCount":2,"settings":[],)"
              R"("statistics":[],"status":"ACTIVE","tags":[{"key":"k","value":"v"}]})");
    EXPECT_EQ(wire(failure({"arn:x", "MISSING"})), R"({"arn":"arn:x","reason":"MISSING"})");
}

TEST(EcsEncode, TaskDefinitionGolden) {
    auto body = std::make_shared<models::ecs::NewTaskDefinition>();
    body->family = "web";
    models::ecs::ContainerDefinition app;
    app.name = "app";
    app.image = "img";
    app.memory = 64;
    app.port_mappings = {{8080, std::nullopt, "tcp"}};
    app.submitted = {{"name", "app"},
                     {"logConfiguration", {{"logDriver", "awslogs"}}},
                     {"memoryReservation", "kept"},
                     {"volumesFrom", json::array({"v"})}};
    body->container_definitions = {app};
    models::ecs::TaskDefinition definition;
    definition.task_definition_arn = "arn:aws:ecs:r:1:task-definition/web:1";
    definition.revision = 1;
    definition.definition = body;
    definition.registered_at = fraction;
    EXPECT_EQ(wire(task_definition(definition)),
              R"({"compatibilities":["EC2"],"containerDefinitions":[{"command":[],"cpu":0,)"
              R"("entryPoint":[],"environment":[],"essential":true,"image":"img",)"
              R"("logConfiguration":{"logDriver":"awslogs"},"memory":64,"memoryReservation":"kept",)"
              R"("mountPoints":[],"name":"app","portMappings":[{"containerPort":8080,"hostPort":0,)"
              R"("protocol":"tcp"}],"volumesFrom":["v"]}],"family":"web","placementConstraints":[],)"
              R"("registeredAt":1704164645.678,"requiresAttributes":[],"requiresCompatibilities":[],)"
              R"("revision":1,"status":"ACTIVE","taskDefinitionArn":"arn:aws:ecs:r:1:task-definition/web:1",)"
              R"("volumes":[]})");
    definition.status = "INACTIVE";
    definition.deregistered_at = whole;
    body->requires_compatibilities = {"FARGATE"};
    body->task_role_arn = "role";
    const auto again = task_definition(definition);
    EXPECT_EQ(wire(again.at("deregisteredAt")), "1704164645.0");
    EXPECT_EQ(again.at("compatibilities"), json::array({"FARGATE"}));
    EXPECT_EQ(again.at("taskRoleArn"), "role");
    EXPECT_FALSE(again.contains("executionRoleArn"));
}

TEST(EcsEncode, ServiceAndTask) {
    models::ecs::ServiceView view;
    view.service.service_name = "s";
    view.service.deployment_id = "abc";
    view.service.created_at = whole;
    view.service.updated_at = fraction;
    view.running_count = 1;
    const auto service_text = wire(service(view));
    EXPECT_LT(service_text.find("enableECSManagedTags"), service_text.find("enableExecuteCommand"));
    const auto form = service(view);
    EXPECT_FALSE(form.contains("networkConfiguration"));
    EXPECT_FALSE(form.contains("launchType"));
    ASSERT_EQ(form.at("deployments").size(), 1u);
    EXPECT_EQ(form.at("deployments")[0].at("id"), "ecs-svc/abc");
    EXPECT_EQ(form.at("deployments")[0].at("runningCount"), 1);
    view.service.network_configuration = {{"awsvpcConfiguration", json::object()}};
    EXPECT_EQ(service(view).at("networkConfiguration"), view.service.network_configuration);

    models::ecs::Task task;
    task.task_arn = "arn:task";
    task.last_status = "RUNNING";
    models::ecs::TaskContainer container;
    container.name = "app";
    container.network_bindings = {{80, 32768, "tcp"}};
    task.containers = {container};
    const auto running = encode::task(task);
    for (const auto* absent : {"stopCode", "stoppedReason", "stoppingAt", "stoppedAt", "startedAt"}) {
        EXPECT_FALSE(running.contains(absent)) << absent;
    }
    EXPECT_EQ(wire(running.at("containers")),
              R"([{"containerArn":"","image":"","lastStatus":"PENDING","name":"app",)"
              R"("networkBindings":[{"bindIP":"0.0.0.0","containerPort":80,"hostPort":32768,)"
              R"("protocol":"tcp"}],"networkInterfaces":[],"taskArn":"arn:task"}])");
    task.containers[0].private_ipv4_address = "127.0.0.2";
    task.stop_code = "UserInitiated";
    task.stopped_at = fraction;
    const auto stopped = encode::task(task);
    EXPECT_EQ(stopped.at("containers")[0].at("networkInterfaces"),
              json::parse(R"([{"privateIpv4Address":"127.0.0.2"}])"));
    EXPECT_EQ(stopped.at("stopCode"), "UserInitiated");
    EXPECT_EQ(wire(stopped.at("stoppedAt")), "1704164645.678");
}

}  // namespace
}  // namespace quoravin::routes::ecs::encode
