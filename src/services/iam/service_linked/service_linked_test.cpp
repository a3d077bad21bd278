#include "services/iam/service_linked/service_linked.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/iam/directory.hpp"
#include "services/iam/service_linked/service_policies.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/service_linked/component.hpp"

namespace quoravin::services::iam::directory {
namespace {

using catalog::IamState;
using models::iam::Role;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

constexpr const char* ecs_policy =
    "arn:aws:iam::aws:policy/aws-service-role/AmazonECSServiceRolePolicy";
constexpr const char* autoscaling_policy =
    "arn:aws:iam::aws:policy/aws-service-role/AutoScalingServiceRolePolicy";
constexpr const char* trust =
    R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"Service":"ec2.amazonaws.com"}}})";

// The same identifier every time, as a source whose draws collide.
class FixedIds final : public ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override {
        return std::string(prefix) + "-0000000000000000a";
    }
    std::string uuid() const override { return "00000000-0000-4000-8000-000000000000"; }
};

class ServiceLinkedTest : public ::testing::Test {
  protected:
    ~ServiceLinkedTest() override { background->discard_pending(); }

    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<Iam> iam = make(std::make_shared<ids::SequentialIds>());

    std::shared_ptr<Iam> make(ids::IdSourceHandle ids) {
        auto made = std::make_shared<Iam>("123456789012", std::move(ids), clock);
        made->with_background(background);
        return made;
    }

    json task(const std::string& id) const {
        return iam->catalog().read(
            [&](const IamState& state) { return service_linked::deletion_task(state, id); });
    }
    bool has_role(const std::string& name) const {
        return iam->catalog().read(
            [&](const IamState& state) { return state.roles.contains(name); });
    }
};

TEST_F(ServiceLinkedTest, CreationMakesTheRoleOfTheServiceWithItsPolicy) {
    const auto role = iam->service_linked().create_service_linked_role("ecs.amazonaws.com", std::nullopt, "ours");
    EXPECT_EQ(role.name, "AWSServiceRoleForECS");
    EXPECT_EQ(role.path, "/aws-service-role/ecs.amazonaws.com/");
    EXPECT_EQ(
        role.arn,
        "arn:aws:iam::123456789012:role/aws-service-role/ecs.amazonaws.com/AWSServiceRoleForECS");
    EXPECT_EQ(
        role.assume_role_policy,
        R"({"Statement":[{"Action":"sts:AssumeRole","Effect":"Allow","Principal":{"Service":"ecs.amazonaws.com"}}],"Version":"2012-10-17"})");
    EXPECT_EQ(role.attached, std::vector<std::string>{ecs_policy});
    EXPECT_EQ(role.description, std::optional<std::string>("ours"));
    EXPECT_EQ(role.max_session_duration, 3600);
    EXPECT_TRUE(role.tags.empty());
    EXPECT_EQ(iam->roles().role("AWSServiceRoleForECS"), role);
    EXPECT_EQ(iam->policies().policy(ecs_policy).document.size(), 6202u);
    EXPECT_EQ(iam->catalog().read([](const IamState& state) {
        return *state.role_metadata.find("AWSServiceRoleForECS");
    }),
              (json{{"service_linked", "ecs.amazonaws.com"}}));
    EXPECT_EQ(refusal_of([&] {
                  iam->service_linked().create_service_linked_role("ecs.amazonaws.com", std::nullopt, std::nullopt);
              }),
              (Refusal{"EntityAlreadyExists", "Role with name AWSServiceRoleForECS already exists.",
                       409}));

    // A second role of one service shares the policy record made with the first.
    iam->service_linked().create_service_linked_role("autoscaling.amazonaws.com", std::nullopt, std::nullopt);
    const auto first = iam->policies().policy(autoscaling_policy);
    clock->advance(std::chrono::hours(1));
    const auto web =
        iam->service_linked().create_service_linked_role("autoscaling.amazonaws.com", "web", std::nullopt);
    EXPECT_EQ(web.name, "AWSServiceRoleForAutoScaling_web");
    EXPECT_EQ(web.attached, std::vector<std::string>{autoscaling_policy});
    EXPECT_EQ(iam->policies().policy(autoscaling_policy), first);
    iam->service_linked().create_service_linked_role("autoscaling.amazonaws.com", std::string(35, 's'),
                                    std::nullopt);

    // The ordinary role operations leave it alone.
    const Refusal unmodifiable{"UnmodifiableEntity",
                               "Service-linked roles cannot be modified with this operation", 400};
    EXPECT_EQ(refusal_of([&] { iam->roles().delete_role("AWSServiceRoleForECS"); }), unmodifiable);
    EXPECT_EQ(refusal_of([&] {
                  iam->roles().put_role_policy(
                      "AWSServiceRoleForECS", "p",
                      R"({"Statement":{"Effect":"Allow","Action":"*","Resource":"*"}})");
              }),
              unmodifiable);
}

TEST_F(ServiceLinkedTest, BadInputIsRefusedInOrderAndChangesNothing) {
    models::iam::NewRole app{"app", "/", trust, {}, std::nullopt, 3600};
    iam->roles().create_role_with_boundary(app, std::nullopt);
    const auto before = iam->catalog().snapshot();
    const Refusal unsupported{"InvalidInput", "Unsupported service for service-linked roles", 400};
    const Refusal bad_name{"ValidationError", "Invalid IAM entity name", 400};
    const Refusal no_suffix{"InvalidInput", "This service does not support a custom suffix", 400};
    const std::string wide(1001, 'd');
    struct Case {
        const char* name;
        std::function<void()> call;
        Refusal refusal;
    };
    const auto create = [&](std::string service, std::optional<std::string> suffix,
                            std::optional<std::string> description = std::nullopt) {
        return [=, this] { iam->service_linked().create_service_linked_role(service, suffix, description); };
    };
    const std::vector<Case> cases = {
        {"lambda", create("lambda.amazonaws.com", std::nullopt), unsupported},
        {"other case with a bad description",
         create("Autoscaling.amazonaws.com", std::nullopt, wide), unsupported},
        {"a long description",
         create("ecs.amazonaws.com", std::nullopt, wide),
         {"ValidationError", "Invalid IAM description", 400}},
        {"a suffix for rds", create("rds.amazonaws.com", "x"), no_suffix},
        {"a suffix with a space for rds", create("rds.amazonaws.com", "a b"), bad_name},
        {"an empty suffix", create("autoscaling.amazonaws.com", ""), bad_name},
        {"a 36-byte suffix", create("autoscaling.amazonaws.com", std::string(36, 's')), bad_name},
        {"deleting an ordinary role",
         [&] { iam->service_linked().delete_service_linked_role("app"); },
         {"InvalidInput", "Role is not a service-linked role", 400}},
        {"deleting a missing role",
         [&] { iam->service_linked().delete_service_linked_role("ghost"); },
         {"NoSuchEntity", "The role with name ghost cannot be found.", 404}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.call), c.refusal);
    }
    EXPECT_EQ(*iam->catalog().snapshot(), *before);
    EXPECT_EQ(background->pending(), 0u);
}

// What keeps a service-linked role from being deleted is planted straight into the state: the
// ordinary operations refuse to add it.
TEST_F(ServiceLinkedTest, CompletionDeletesOnlyAnUnusedRoleItRecorded) {
    const std::string name = "AWSServiceRoleForRDS";
    struct Case {
        const char* name;
        std::function<void(IamState&)> plant;  // before the task completes
        bool second_task;
        std::string status;
        bool role_stays;
    };
    const std::vector<Case> cases = {
        {"unused", [](IamState&) {}, false, "SUCCEEDED", false},
        {"in a profile",
         [&](IamState& state) {
             state.instance_profiles.put("web", json{{"name", "web"}, {"roles", {name}}});
         },
         false, "FAILED", true},
        {"with an inline policy",
         [&](IamState& state) { state.roles.edit(name)->inline_policies["p"] = "{}"; }, false,
         "FAILED", true},
        {"with a customer policy attached",
         [&](IamState& state) {
             state.roles.edit(name)->attached.push_back("arn:aws:iam::123456789012:policy/p");
         },
         false, "FAILED", true},
        {"deleted and made again",
         [&](IamState& state) { state.roles.edit(name)->id = "AROAREMADE"; }, false, "SUCCEEDED",
         true},
        {"two tasks for one role", [](IamState&) {}, true, "SUCCEEDED", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iam = make(std::make_shared<ids::SequentialIds>());
        iam->service_linked().create_service_linked_role("rds.amazonaws.com", std::nullopt, std::nullopt);
        const auto id = iam->service_linked().delete_service_linked_role(name);
        EXPECT_TRUE(id.starts_with("task/aws-service-role/AWSServiceRoleForRDS/"));
        EXPECT_EQ(task(id)["status"], "IN_PROGRESS");
        std::optional<std::string> second;
        if (c.second_task) second = iam->service_linked().delete_service_linked_role(name);
        iam->catalog().transact([&](IamState& state) { c.plant(state); });
        background->run_all();

        json expected{{"role", name}, {"role_id", task(id)["role_id"]}, {"status", c.status}};
        if (c.status == "FAILED") expected["reason"] = service_linked::still_in_use;
        EXPECT_EQ(task(id), expected);
        if (second) {
            EXPECT_NE(*second, id);
            EXPECT_EQ(task(*second)["status"], "SUCCEEDED");
        }
        EXPECT_EQ(has_role(name), c.role_stays);
        EXPECT_EQ(iam->catalog().read(
                      [&](const IamState& state) { return state.role_metadata.contains(name); }),
                  c.role_stays);
        EXPECT_NO_THROW(
            iam->policies().policy("arn:aws:iam::aws:policy/aws-service-role/AmazonRDSServiceRolePolicy"));
    }
    EXPECT_EQ(refusal_of([&] { iam->service_linked().delete_service_linked_role(name); }).code, "NoSuchEntity");
}

TEST_F(ServiceLinkedTest, WithoutARunnerTheTaskIsCompleteOnReturn) {
    iam = std::make_shared<Iam>("123456789012", std::make_shared<ids::SequentialIds>(), clock);
    iam->service_linked().create_service_linked_role("elasticloadbalancing.amazonaws.com", std::nullopt,
                                    std::nullopt);
    const auto id = iam->service_linked().delete_service_linked_role("AWSServiceRoleForElasticLoadBalancing");
    EXPECT_EQ(task(id)["status"], "SUCCEEDED");
    EXPECT_FALSE(has_role("AWSServiceRoleForElasticLoadBalancing"));
}

TEST_F(ServiceLinkedTest, ACollidingTaskIdIsDrawnAFewTimesOnly) {
    iam = make(std::make_shared<FixedIds>());
    iam->service_linked().create_service_linked_role("ecs.amazonaws.com", std::nullopt, std::nullopt);
    EXPECT_EQ(iam->service_linked().delete_service_linked_role("AWSServiceRoleForECS"),
              "task/aws-service-role/AWSServiceRoleForECS/0000000000000000A");
    const auto before = iam->catalog().snapshot();
    EXPECT_EQ(
        refusal_of([&] { iam->service_linked().delete_service_linked_role("AWSServiceRoleForECS"); }),
        (Refusal{"InternalFailure", "Service-linked deletion task identifier unavailable", 500}));
    EXPECT_EQ(*iam->catalog().snapshot(), *before);
    EXPECT_EQ(background->pending(), 1u);
}

TEST_F(ServiceLinkedTest, StartUpCompletesTheTasksLeftInProgressOnly) {
    iam->service_linked().create_service_linked_role("ecs.amazonaws.com", std::nullopt, std::nullopt);
    const auto role_id = iam->roles().role("AWSServiceRoleForECS").id;
    const std::string prefix = "task/aws-service-role/AWSServiceRoleForECS/";
    iam->catalog().transact([&](IamState& state) {
        const auto put = [&](std::string id, json record) {
            state.account_settings.put(prefix + id, std::move(record));
        };
        put("1", {{"role", "AWSServiceRoleForECS"}, {"role_id", "AROAOLD"}, {"status", "FAILED"}});
        put("2", {{"role", "AWSServiceRoleForECS"}, {"status", "IN_PROGRESS"}});
        put("3",
            {{"role", "AWSServiceRoleForECS"}, {"role_id", role_id}, {"status", "IN_PROGRESS"}});
        state.account_settings.put("alias", json("in-progress"));
    });
    iam->service_linked().resume_service_linked_deletions();
    EXPECT_EQ(background->pending(), 1u);
    background->run_all();
    EXPECT_EQ(task(prefix + "3")["status"], "SUCCEEDED");
    EXPECT_EQ(task(prefix + "1")["status"], "FAILED");
    EXPECT_FALSE(has_role("AWSServiceRoleForECS"));

    // The status query reads deletion tasks only.
    const Refusal missing2{"NoSuchEntity",
                           "The deletion task with name " + prefix + "2 cannot be found.", 404};
    EXPECT_EQ(refusal_of([&] { task(prefix + "2"); }), missing2);
    EXPECT_EQ(refusal_of([&] { task("alias"); }),
              (Refusal{"NoSuchEntity", "The deletion task with name alias cannot be found.", 404}));
    for (const auto& id : {std::string(), std::string(1001, 't')}) {
        EXPECT_EQ(refusal_of([&] { task(id); }),
                  (Refusal{"ValidationError", "Invalid service-linked deletion task ID", 400}));
    }

    // A task that does not exist is logged, not thrown.
    test_support::CapturedLog log;
    const auto before = iam->catalog().snapshot();
    iam->service_linked().finish_service_linked_deletion(prefix + "9");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"error Service-linked role deletion could not be persisted "
                                       "code=NoSuchEntity"});
    EXPECT_EQ(*iam->catalog().snapshot(), *before);
}

TEST(ServicePolicies, TheFourDocumentsAreKeptByteForByte) {
    struct Case {
        const char* name;
        const char* id;
        std::size_t length;
        std::size_t statements;
    };
    const std::vector<Case> cases = {
        {"AutoScalingServiceRolePolicy", "ANPAAWSAUTOSCALINGSER", 2975, 10},
        {"AmazonRDSServiceRolePolicy", "ANPAAWSAMAZONRDSSERVI", 4407, 9},
        {"AmazonECSServiceRolePolicy", "ANPAAWSAMAZONECSSERVI", 6202, 19},
        {"AWSElasticLoadBalancingServiceRolePolicy", "ANPAAWSAWSELASTICLOAD", 1460, 1},
    };
    ASSERT_EQ(service_policies::all().size(), cases.size());
    const models::date_time::Instant created{std::chrono::seconds(1700000000)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto policy = service_policies::service_policy(c.name, created);
        EXPECT_EQ(policy.id, c.id);
        EXPECT_EQ(policy.arn, std::string("arn:aws:iam::aws:policy/aws-service-role/") + c.name);
        EXPECT_EQ(policy.path, "/aws-service-role/");
        EXPECT_EQ(policy.created, created);
        EXPECT_FALSE(policy.description);
        EXPECT_TRUE(policy.tags.empty());
        EXPECT_EQ(policy.document.size(), c.length);
        const auto parsed = nlohmann::ordered_json::parse(policy.document);
        EXPECT_EQ(parsed["Statement"].size(), c.statements);
        EXPECT_EQ(parsed.dump(2) + "\n", policy.document);
    }
    const auto rds = nlohmann::ordered_json::parse(
        service_policies::service_policy("AmazonRDSServiceRolePolicy", created).document);
    EXPECT_TRUE(rds["Statement"][8]["Action"].is_string());
    EXPECT_FALSE(
        nlohmann::ordered_json::parse(
            service_policies::service_policy("AWSElasticLoadBalancingServiceRolePolicy", created)
                .document)["Statement"][0]
            .contains("Sid"));
}

}  // namespace
}  // namespace quoravin::services::iam::directory
