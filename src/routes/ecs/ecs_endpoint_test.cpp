#include "routes/ecs/ecs_endpoint.hpp"

#include <gtest/gtest.h>

#include "models/service_descriptor.hpp"
#include "routes/ecs/descriptor.hpp"
#include "services/ecs/service/ecs.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/json_calls.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/shipped_services.hpp"

namespace quoravin::routes::ecs {
namespace {

using nlohmann::json;

class EcsEndpointTest : public ::testing::Test {
  protected:
    AwsRequest request(std::optional<std::string> target, const std::string& body) const {
        auto out = test_support::target_call(std::move(target), body);
        out.service = models::request::ServiceName("ecs");
        return out;
    }
    // "status code message" of a refusal, or "200 " and the reply of a success.
    std::string call(std::optional<std::string> target, const std::string& body) const {
        const auto response = endpoint.respond(request(std::move(target), body));
        EXPECT_EQ(response.content_type, "application/x-amz-json-1.1");
        EXPECT_EQ(response.header("x-amzn-requestid"), "rid");
        return test_support::reply_line(response);
    }
    std::string ecs(const std::string& operation, const std::string& body) const {
        return call(std::string(target_prefix) + operation, body);
    }

    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::milliseconds(1'704'164'645'678)));
    std::shared_ptr<services::ecs::service::Ecs> service =
        std::make_shared<services::ecs::service::Ecs>(
            "123456789012", std::make_shared<test_support::FixedIds>(), clock,
            std::make_shared<test_support::QuietContainers>(), nullptr,
            std::make_shared<test_support::ManualBackground>());
    EcsEndpoint endpoint{service};
};

const std::string clusters = "arn:aws:ecs:us-east-1:123456789012:cluster/";

TEST_F(EcsEndpointTest, TargetsBodiesAndDispatch) {
    const std::string prefix(target_prefix);
    const struct {
        std::optional<std::string> target;
        std::string body;
        std::string expected;
    } rows[] = {
        {std::nullopt, "x", "400 UnknownOperationException Unknown X-Amz-Target ''"},
        {"amazonec2containerservicev20141113.ListClusters", "{}",
         "400 UnknownOperationException Unknown X-Amz-Target "
         "'amazonec2containerservicev20141113.ListClusters'"},
        {"AmazonEC2ContainerServiceV20141113", "{}",
         "400 UnknownOperationException Unknown X-Amz-Target 'AmazonEC2ContainerServiceV20141113'"},
        {prefix, "{}", "400 InvalidAction The action  is not supported by ecs"},
        {prefix + "listClusters", "{}",
         "400 InvalidAction The action listClusters is not supported by ecs"},
        {prefix + "TagResource", "{}",
         "400 InvalidAction The action TagResource is not supported by ecs"},
        // The body is read before the name is judged.
        {prefix + "TagResource", "{",
         "400 SerializationException Malformed JSON: EOF while "
         "parsing an object at line 1 column 1"},
        {prefix + "ListClusters", "x",
         "400 SerializationException Malformed JSON: expected value at line 1 column 1"},
        {prefix + "ListClusters", "", R"(200 {"clusterArns":[]})"},
        {prefix + "ListClusters", "[1]", R"(200 {"clusterArns":[]})"},
        {prefix + "DeleteCluster", "{}", "400 InvalidParameterException cluster is required."},
        {prefix + "DescribeTaskDefinition", "{}",
         "400 InvalidParameterException taskDefinition is required."},
        {prefix + "DeregisterTaskDefinition", R"({"taskDefinition":"web"})",
         "400 InvalidParameterException TaskDefinition must be a family:revision or a full ARN."},
        {prefix + "RunTask", "{}", "400 InvalidParameterException taskDefinition is required."},
        {prefix + "StopTask", "{}", "400 InvalidParameterException task is required."},
        {prefix + "ListServices", "x",
         "400 SerializationException Malformed JSON: expected value at line 1 column 1"},
        {prefix + "DescribeServices", "{}", "400 ClusterNotFoundException Cluster not found."},
        {prefix + "CreateService", R"({"serviceName":"web","taskDefinition":"web"})",
         "400 InvalidParameterException desiredCount is required."},
        {prefix + "DeleteService", "{}", "400 InvalidParameterException service is required."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(call(row.target, row.body), row.expected)
            << row.target.value_or("(none)") << " " << row.body;
    }
}

TEST_F(EcsEndpointTest, ClustersAndDefinitions) {
    const auto created = json::parse(ecs("CreateCluster", R"({"clusterName":"demo"})").substr(4));
    EXPECT_EQ(created.at("cluster").at("clusterArn"), clusters + "demo");
    EXPECT_EQ(ecs("DescribeClusters", R"({"clusters":[1,"demo","nope"]})").substr(0, 4), "200 ");
    const auto described =
        json::parse(ecs("DescribeClusters", R"({"clusters":[1,"demo","nope"]})").substr(4));
    EXPECT_EQ(described.at("clusters").size(), 1u);
    EXPECT_EQ(described.at("failures"),
              json::parse(R"([{"arn":")" + clusters + R"(nope","reason":"MISSING"}])"));

    const std::string definition =
        R"({"family":"web","tags":[{"key":"k","value":"v"}],)"
        R"("containerDefinitions":[{"name":"app","image":"i","memory":64}]})";
    const auto registered = json::parse(ecs("RegisterTaskDefinition", definition).substr(4));
    EXPECT_EQ(registered.at("taskDefinition").at("registeredAt").dump(), "1704164645.678");
    EXPECT_EQ(registered.at("tags"), json::parse(R"([{"key":"k","value":"v"}])"));
    const auto untagged = json::parse(
        ecs("DescribeTaskDefinition", R"({"taskDefinition":"web","include":["tags"]})").substr(4));
    EXPECT_EQ(untagged.at("tags"), json::array());
    const auto tagged = json::parse(
        ecs("DescribeTaskDefinition", R"({"taskDefinition":"web","include":["TAGS"]})").substr(4));
    EXPECT_EQ(tagged.at("tags"), registered.at("tags"));
    ecs("RegisterTaskDefinition", definition);
    const std::string arn = "arn:aws:ecs:us-east-1:123456789012:task-definition/web:";
    const auto ascending = json{{"taskDefinitionArns", {arn + "1", arn + "2"}}};
    const auto descending = json{{"taskDefinitionArns", {arn + "2", arn + "1"}}};
    EXPECT_EQ(ecs("ListTaskDefinitions", R"({"sort":"desc"})"), "200 " + ascending.dump());
    EXPECT_EQ(ecs("ListTaskDefinitions", R"({"sort":"DESC"})"), "200 " + descending.dump());
}

TEST_F(EcsEndpointTest, PermissionTargetsAddTheNamedDefinitionsRoles) {
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    ecs("RegisterTaskDefinition",
        R"({"family":"roled","taskRoleArn":"arn:aws:iam::123456789012:role/task",)"
        R"("executionRoleArn":"arn:aws:iam::123456789012:role/exec",)"
        R"("containerDefinitions":[{"name":"app","image":"i","memory":64}]})");
    using Targets = std::vector<models::endpoint::PermissionTarget>;
    const Targets roles{{"iam:PassRole", "arn:aws:iam::123456789012:role/task"},
                        {"iam:PassRole", "arn:aws:iam::123456789012:role/exec"}};
    const struct {
        std::string operation;
        std::string body;
        std::optional<Targets> expected;
    } rows[] = {
        {"RunTask", R"({"taskDefinition":"roled"})",
         Targets{{"ecs:RunTask", "*"}, roles[0], roles[1]}},
        {"UpdateService", R"({"service":"s","taskDefinition":"roled:1"})",
         Targets{{"ecs:UpdateService", "*"}, roles[0], roles[1]}},
        {"RunTask", R"({"taskDefinition":"missing"})", Targets{{"ecs:RunTask", "*"}}},
        {"UpdateService", R"({"service":"s"})", Targets{{"ecs:UpdateService", "*"}}},
        {"DescribeTaskDefinition", R"({"taskDefinition":"roled"})",
         Targets{{"ecs:DescribeTaskDefinition", "*"}}},
        {"TagResource", "{}", std::nullopt},
    };
    for (const auto& row : rows) {
        auto call = request(std::string(target_prefix) + row.operation, row.body);
        EXPECT_EQ(endpoint.permission_targets(call), row.expected) << row.operation;
    }
    models::service::make_known(before);
}

TEST_F(EcsEndpointTest, TaskOperationsAnswerTheRecordedTasks) {
    ecs("CreateCluster", R"({"clusterName":"demo"})");
    ecs("RegisterTaskDefinition",
        R"({"family":"idle","containerDefinitions":[{"name":"app","image":"i","memory":64}]})");
    const auto run = ecs("RunTask", R"({"cluster":"demo","taskDefinition":"idle","group":7})");
    ASSERT_EQ(run.substr(0, 4), "200 ") << run;
    const auto launched = json::parse(run.substr(4));
    EXPECT_EQ(launched.at("failures"), json::array());
    ASSERT_EQ(launched.at("tasks").size(), 1u);
    const auto& task = launched.at("tasks")[0];
    EXPECT_EQ(task.at("lastStatus"), "PROVISIONING");
    EXPECT_EQ(task.at("group"), "family:idle");
    const std::string arn = task.at("taskArn");

    EXPECT_EQ(ecs("ListTasks", R"({"cluster":"demo","maxResults":1})"),
              "200 " + json({{"taskArns", json::array({arn})}}).dump());
    EXPECT_EQ(ecs("ListTasks", "{}"), "400 ClusterNotFoundException Cluster not found.");
    const auto described = json::parse(
        ecs("DescribeTasks", R"({"cluster":"demo","tasks":[")" + arn + R"(",5,"bogus"]})")
            .substr(4));
    EXPECT_EQ(described.at("tasks"), json::array({task}));
    EXPECT_EQ(described.at("failures"), json::parse(R"([{"arn":"bogus","reason":"MISSING"}])"));

    const auto stopped = json::parse(
        ecs("StopTask", R"({"cluster":"demo","task":")" + arn + R"(","reason":3})").substr(4));
    EXPECT_EQ(stopped.at("task").at("desiredStatus"), "STOPPED");
    EXPECT_EQ(stopped.at("task").at("stoppedReason"), "Task stopped by user");
    EXPECT_EQ(ecs("StopTask", R"({"cluster":"demo","task":"bogus"})"),
              "400 InvalidParameterException The referenced task was not found.");
}

TEST_F(EcsEndpointTest, RunTaskPassesTheLaunchedRevisionsRolesOrLaunchesNothing) {
    // Unverified callers may pass no role under enforcement.
    endpoint.with_role_access(RoleAccess(nullptr, models::config::IamEnforcement::All));
    ecs("RegisterTaskDefinition",
        R"({"family":"plain","containerDefinitions":[{"name":"app","image":"i","memory":64}]})");
    ecs("RegisterTaskDefinition",
        R"({"family":"roled","taskRoleArn":"arn:aws:iam::123456789012:role/task",)"
        R"("containerDefinitions":[{"name":"app","image":"i","memory":64}]})");
    // The service's own checks come first.
    EXPECT_EQ(ecs("RunTask", R"({"taskDefinition":"roled"})"),
              "400 ClusterNotFoundException Cluster not found.");
    ecs("CreateCluster", "{}");
    EXPECT_EQ(ecs("RunTask", R"({"taskDefinition":"roled"})"),
              "403 AccessDenied Caller is not authorized to perform this operation");
    EXPECT_EQ(ecs("ListTasks", "{}"), R"(200 {"taskArns":[]})");
    EXPECT_EQ(ecs("RunTask", R"({"taskDefinition":"plain"})").substr(0, 4), "200 ");
}

}  // namespace
}  // namespace quoravin::routes::ecs
